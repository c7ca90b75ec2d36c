// Reading a whole file by name.
#pragma once

#include <string>

#include "base/error.h"

namespace platform {

// The file's bytes. Errors read "open PATH: reason" or "read PATH: reason" in the system's words.
common::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace platform
