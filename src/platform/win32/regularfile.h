// Opening a file that is read by name: never waiting on what the name stands for, and only a disk file.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

// The disk file at path, open for reading, others free to write, replace or delete it. A pipe (busy or not),
// console or other device is refused at once. Errors read "PATH: reason".
common::Result<FileHandle> OpenRegular(const std::string& path);

}  // namespace platform::win32
