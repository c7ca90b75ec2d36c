// Reading the files a program reads at start-up (its configuration, a registry export or hive) by name.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"

namespace platform {

// Opens path for reading, refusing at once anything but a regular file: a FIFO or named pipe, a device, a
// socket or a directory. Opening never waits on what the path names (a FIFO without a writer, a busy
// pipe), so start-up cannot hang on a wrong name. Errors read "PATH: reason" in the system's words;
// read errors "read PATH: reason".
common::Result<std::unique_ptr<common::Reader>> OpenRegularFile(const std::string& path);

// The bytes of the regular file at path. Errors read "open PATH: reason" or "read PATH: reason".
common::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace platform
