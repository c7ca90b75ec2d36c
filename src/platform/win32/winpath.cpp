// Long-path and error-text helpers for Win32 file calls.
#include "platform/win32/winpath.h"

#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

namespace platform::win32 {
namespace {

std::wstring fullPath(const std::wstring& path) {
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
        if (n == 0) return {};
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n);
    }
}

bool isDriveAbsolute(std::wstring_view p) {
    return p.size() >= 3 && ((p[0] | 0x20) >= L'a' && (p[0] | 0x20) <= L'z') && p[1] == L':' && p[2] == L'\\';
}

}  // namespace

common::Result<std::wstring> ToWin32Path(std::string_view path, std::string_view op, bool extended) {
    if (path.find('\0') != std::string_view::npos) return common::Fail(PathError(op, path, ERROR_INVALID_NAME));
    std::wstring w = Widen(path);
    if (w.starts_with(L"\\\\?\\") || w.starts_with(L"\\\\.\\")) return w;
    std::wstring full = fullPath(w);
    if (full.empty() || (!extended && full.size() < MAX_PATH)) return w;
    if (isDriveAbsolute(full)) return L"\\\\?\\" + full;
    if (full.starts_with(L"\\\\") && !full.starts_with(L"\\\\.\\") && !full.starts_with(L"\\\\?\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return full;
}

std::string DisplayPath(std::wstring_view path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + Narrow(path.substr(8));
    if (path.starts_with(L"\\\\?\\")) return Narrow(path.substr(4));
    return Narrow(path);
}

common::Error PathError(std::string_view op, std::string_view path, unsigned long code) {
    std::string shown;
    for (char c : path) {
        if (c == '\0') shown += "\\x00"; else shown.push_back(c);
    }
    return common::Error(std::string(op) + " " + shown + ": " + ErrorText(code));
}

}  // namespace platform::win32
