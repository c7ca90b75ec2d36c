// Opening a file that is read by name: never waiting on what the name stands for, and only a regular file.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/posix/fd.h"

namespace platform::posix {

// The regular file at path, open for blocking reads. A FIFO, device, socket or directory is refused at once,
// without waiting for a writer. Errors read "PATH: reason".
common::Result<Fd> OpenRegular(const std::string& path);

}  // namespace platform::posix
