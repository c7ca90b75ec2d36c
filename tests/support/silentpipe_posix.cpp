// A FIFO nobody writes to.
#include "support/silentpipe.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace testsupport {

// Makes a FIFO in the given folder and keeps the reason as text when that fails, as when the name
// exists.
SilentPipe::SilentPipe(const TempDir& dir) : path_((dir.path() / "silent.fifo").string()) {
    if (::mkfifo(path_.c_str(), 0600) != 0) error_ = std::string("mkfifo: ") + std::strerror(errno);
}

std::string NullDevice() { return "/dev/null"; }

}  // namespace testsupport
