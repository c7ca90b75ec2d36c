// Environment changes for tests on Windows (through the Win32 environment the program reads).
#include "support/env.h"

#include "platform/env.h"
#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

namespace testsupport {

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    std::wstring n = platform::win32::Widen(name);
    if (value) SetEnvironmentVariableW(n.c_str(), platform::win32::Widen(*value).c_str());
    else SetEnvironmentVariableW(n.c_str(), nullptr);
}

std::optional<std::string> GetEnv(const std::string& name) { return platform::LookupEnv(name); }

}  // namespace testsupport
