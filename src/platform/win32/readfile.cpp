// Whole-file reads on Windows.
#include "platform/readfile.h"

#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

namespace platform {

common::Result<std::string> ReadWholeFile(const std::string& path) {
    if (path.find('\0') != std::string::npos) return common::Fail("open " + path + ": invalid argument");
    HANDLE h = CreateFileW(win32::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return common::Fail("open " + path + ": " + win32::ErrorText(GetLastError()));
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            DWORD err = GetLastError();
            CloseHandle(h);
            return common::Fail("read " + path + ": " + win32::ErrorText(err));
        }
        if (n == 0) break;
        out.append(buf, n);
    }
    CloseHandle(h);
    return out;
}

}  // namespace platform
