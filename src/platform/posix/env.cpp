// Environment lookup on POSIX.
#include "platform/env.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> LookupEnv(std::string_view name) {
    // getenv stops at the first NUL, so without this check "A\0B" would return the value of "A".
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace platform
