// Registry access through RegOpenKeyExW / RegQueryValueExW, every handle closed on every way out.
#include "platform/registry.h"

#include <cstdint>

#include "platform/win32/sysdll.h"
#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

namespace platform::registry {
namespace {

// Values larger than this are not read: a bound against a value that keeps growing or lies about its size.
constexpr size_t maxValueBytes = 64u << 20;
constexpr size_t firstBufferBytes = 256;

HKEY rootHandle(uint32_t root) {
    // Predefined handles are sign-extended 32-bit values, as the system headers define them.
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(root)));
}

HKEY handleOf(const Key& key) { return static_cast<HKEY>(key.get()); }

common::Error systemError(LONG code) { return common::Error(win32::ErrorText(static_cast<unsigned long>(code))); }

using GetCurrentProcessFn = HANDLE(WINAPI*)();
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);

// The lazy bindings: Kernel32.dll from the system directory only (never found by a search that could pick up
// a planted copy), loaded and its procedures looked up on the first call; kept for the life of the process.
struct Kernel32 {
    HMODULE module = win32::LoadSystemLibrary(L"Kernel32.dll");
    GetCurrentProcessFn getCurrentProcess = win32::GetProc<GetCurrentProcessFn>(module, "GetCurrentProcess");
    IsWow64ProcessFn isWow64Process = win32::GetProc<IsWow64ProcessFn>(module, "IsWow64Process");
};

const Kernel32& kernel32() {
    static const Kernel32 bindings;
    return bindings;
}

}  // namespace

bool Available() { return true; }

void Key::reset(void* handle) {
    if (handle_) RegCloseKey(static_cast<HKEY>(handle_));
    handle_ = handle;
}

common::Result<Key> OpenKey(uint32_t root, std::string_view path, uint32_t mask) {
    if (path.find('\0') != std::string_view::npos) return common::Fail(systemError(ERROR_FILE_NOT_FOUND));
    std::wstring wpath = win32::Widen(path);
    Key key;
    LONG rc = RegOpenKeyExW(rootHandle(root), wpath.c_str(), 0, static_cast<REGSAM>(mask),
                            reinterpret_cast<HKEY*>(key.put()));
    if (rc != ERROR_SUCCESS) return common::Fail(systemError(rc));
    return key;
}

common::Result<ValueInfo> QueryValueInfo(const Key& key, std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return common::Fail(systemError(ERROR_FILE_NOT_FOUND));
    std::wstring wname = win32::Widen(name);
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(handleOf(key), wname.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return common::Fail(systemError(rc));
    return ValueInfo{static_cast<uint32_t>(type), static_cast<uint32_t>(size)};
}

common::Result<ValueData> ReadValue(const Key& key, std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return common::Fail(systemError(ERROR_FILE_NOT_FOUND));
    std::wstring wname = win32::Widen(name);
    std::string buf(firstBufferBytes, '\0');
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(buf.size());
        LONG rc = RegQueryValueExW(handleOf(key), wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                                   &size);
        if (rc == ERROR_SUCCESS) {
            buf.resize(size <= buf.size() ? size : buf.size());
            return ValueData{static_cast<uint32_t>(type), std::move(buf)};
        }
        if (rc != ERROR_MORE_DATA) return common::Fail(systemError(rc));
        // Some keys (performance data) answer ERROR_MORE_DATA without a usable size: grow by doubling then.
        size_t next = size > buf.size() ? size : buf.size() * 2;
        if (next > maxValueBytes) return common::Fail("registry value larger than " + std::to_string(maxValueBytes) + " bytes");
        buf.assign(next, '\0');
    }
}

bool IsWow64() {
    const Kernel32& k = kernel32();
    if (!k.getCurrentProcess || !k.isWow64Process) return false;
    BOOL wow64 = FALSE;
    if (!k.isWow64Process(k.getCurrentProcess(), &wow64)) return false;
    return wow64 != FALSE;
}

bool Is64BitWindows() {
    // A 64-bit program only runs on 64-bit Windows, where it is never under WOW64; the question is only open
    // for the 32-bit build.
    if constexpr (sizeof(void*) == 8) return true;
    return IsWow64();
}

}  // namespace platform::registry
