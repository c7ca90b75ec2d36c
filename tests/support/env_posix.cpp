// Environment changes for tests on POSIX.
#include "support/env.h"

#include <cstdlib>

namespace testsupport {

// Changes and reads the process environment, keeping an unset variable (nullopt) distinct from one
// set to empty text, so saved values restore exactly.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
}

std::optional<std::string> GetEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace testsupport
