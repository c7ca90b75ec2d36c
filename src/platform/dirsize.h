// Total size of a directory tree.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/base/error.h"

namespace platform {

// Sums the sizes of path and of every entry below it that is not a directory. Links are never followed:
// a symbolic link or junction adds its own size. The first error of the walk (a status or a listing that
// fails) ends it and is returned; nothing is skipped.
common::Result<int64_t> TreeSize(std::string_view path);

}  // namespace platform
