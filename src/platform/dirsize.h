// Total size of a directory tree.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace platform {

// Sums the sizes of path and of every entry below it that is not a directory. Links are never followed:
// a symbolic link or junction adds its own size. Directories are listed by several threads once the tree
// proves large. The first error of the walk (a status or a listing that fails) ends it for every thread
// and is returned; nothing is skipped. Where several entries would fail, which one's error comes first
// may differ from run to run.
common::Result<int64_t> TreeSize(std::string_view path);

}  // namespace platform
