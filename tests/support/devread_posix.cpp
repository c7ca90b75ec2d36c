// Reads from the device on Linux: the file's clean pages dropped from the page cache, then read again.
#include <fcntl.h>
#include <unistd.h>

#include "platform/threadcpu.h"
#include "support/devread.h"

namespace testsupport {

bool ReadFromTheDevice(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    bool counted = false;
    // Written pages must reach the device before the cache lets them go.
    if (::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0) {
        platform::ThreadTimes before = platform::ThisThreadTimes();
        ssize_t n = ::pread(fd, buf, sizeof buf, 0);
        platform::ThreadTimes after = platform::ThisThreadTimes();
        counted = n > 0 && before.deviceReads && after.deviceReads && *after.deviceReads > *before.deviceReads;
    }
    ::close(fd);
    return counted;
}

}  // namespace testsupport
