// Environment lookup on Windows (names compare without regard to case, as the system does).
#include "platform/env.h"

#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

namespace platform {

std::optional<std::string> LookupEnv(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    std::wstring wname = win32::Widen(name);
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(got < n ? got : 0);
    return win32::Narrow(value);
}

}  // namespace platform
