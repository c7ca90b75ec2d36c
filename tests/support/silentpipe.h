// Names that are not regular files, for the start-up checks: a pipe nobody writes to, and the null device.
#pragma once

#include <memory>
#include <string>

#include "support/tempdir.h"

namespace testsupport {

// A FIFO in dir (POSIX) or a named pipe whose server never writes (Windows), kept until the object goes.
// Reading from it would wait for ever; so would opening the FIFO without O_NONBLOCK.
class SilentPipe {
public:
    explicit SilentPipe(const TempDir& dir);
    SilentPipe(const SilentPipe&) = delete;
    SilentPipe& operator=(const SilentPipe&) = delete;

    const std::string& path() const { return path_; }
    // Empty when the pipe exists; else why not.
    const std::string& error() const { return error_; }

private:
    std::string path_;
    std::string error_;
    std::shared_ptr<void> server_;  // the pipe's server end on Windows
};

// /dev/null, or NUL on Windows: a device that every system has.
std::string NullDevice();

}  // namespace testsupport
