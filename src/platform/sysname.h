// The name of the operating system as the answers report it.
#pragma once

#include <string>

namespace platform {

// "windows" on Windows; elsewhere the kernel's system name in lower case (for example "linux").
std::string SystemName();

}  // namespace platform
