// System libraries by their full path in the system directory, never through the default search order.
#include "platform/win32/sysdll.h"

#include <string>

namespace platform::win32 {

HMODULE LoadSystemLibrary(const wchar_t* name) {
    // A full path rather than a bare name with a search flag: a module of the same name that something
    // else already brought into the process (a planted copy) is then not handed back in its place.
    wchar_t dir[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    std::wstring full = std::wstring(dir, n) + L"\\" + name;
    // The flag keeps the library's own dependencies to the system directory too.
    HMODULE h = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (h || ::GetLastError() != ERROR_INVALID_PARAMETER) return h;
    // Systems that predate the restricted search flags.
    return ::LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace platform::win32
