// Long-path, Sysnative and error-text helpers for Win32 file calls.
#include "platform/win32/winpath.h"

#include <optional>

#include "platform/portable/sysnative.h"
#include "platform/registry.h"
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

// The shared Windows directory (not a per-user one of a terminal server) and whether this process runs under
// WOW64: both fixed for the life of the process.
struct sysnativeContext {
    std::wstring windowsDir;
    bool underWow64 = false;
};

const sysnativeContext& sysnative() {
    static const sysnativeContext c = [] {
        sysnativeContext r;
        r.underWow64 = registry::IsWow64();
        if (!r.underWow64) return r;
        wchar_t dir[MAX_PATH];
        UINT n = ::GetSystemWindowsDirectoryW(dir, MAX_PATH);
        if (n > 0 && n < MAX_PATH) r.windowsDir.assign(dir, n); else r.underWow64 = false;
        return r;
    }();
    return c;
}

// The path through System32 for one through the Sysnative alias, which this program, with redirection off,
// cannot rely on; none for any other path.
std::optional<std::wstring> throughSystem32(std::wstring_view path) {
    const sysnativeContext& c = sysnative();
    return portable::SysnativeToSystem32(path, c.windowsDir, c.underWow64);
}

bool isDriveAbsolute(std::wstring_view p) {
    return p.size() >= 3 && ((p[0] | 0x20) >= L'a' && (p[0] | 0x20) <= L'z') && p[1] == L':' && p[2] == L'\\';
}

}  // namespace

common::Result<std::wstring> ToWin32Path(std::string_view path, std::string_view op, bool extended) {
    if (path.find('\0') != std::string_view::npos) return common::Fail(PathError(op, path, ERROR_INVALID_NAME));
    std::wstring w = Widen(path);
    if (w.starts_with(L"\\\\?\\") || w.starts_with(L"\\\\.\\")) {
        return throughSystem32(w).value_or(std::move(w));
    }
    std::wstring full = fullPath(w);
    // Compared in full form, so that relative paths and "." or ".." elements reach the alias too.
    if (std::optional<std::wstring> real = throughSystem32(full)) w = full = std::move(*real);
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
