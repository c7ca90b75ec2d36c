// Process environment lookup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The variable's value, or none when it is not set (a variable set to empty text is set).
// Names compare as the operating system compares them (without regard to case on Windows).
std::optional<std::string> LookupEnv(std::string_view name);

}  // namespace platform
