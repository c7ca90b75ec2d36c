// Total size of a directory tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace platform {

// What a walk could sum, and what it had to leave out.
struct TreeTotal {
    int64_t size = 0;  // at most INT64_MAX: a larger sum stays there
    // Folders that could not be listed and entries whose status could not be taken, for lack of access (on
    // Windows also held open by another process without sharing): each adds nothing.
    uint64_t leftOut = 0;
    std::optional<common::Error> firstLeftOut;  // the error of the first one met
};

// Sums the sizes of path and of every entry below it that is not a directory. Links are never followed:
// a symbolic link or junction adds its own size. Natively a directory that is one of its own ancestors (the
// same device and inode as a directory on the way down to it: a tree mounted into itself) is not entered;
// any other directory adds its entries under each name it is met by, as a bind mount elsewhere in the tree
// shows it; on Windows mounted folders are never entered. A file with several names adds its size for each.
// Directories are listed by several threads once the tree proves large. An entry refused for lack of
// access is left out and counted; the first other error of the walk (a status or a listing that fails, or
// the path itself that cannot be listed) ends it for every thread and is returned. Where several entries
// would fail, which one's error comes first may differ from run to run.
common::Result<TreeTotal> TreeSize(std::string_view path);

}  // namespace platform
