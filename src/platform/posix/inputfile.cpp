// Positional reads of a regular file on POSIX.
#include "platform/inputfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/fd.h"
#include "platform/posix/patherror.h"

namespace platform {

struct InputFile::Handle {
    posix::Fd fd;
};

common::Result<InputFile> InputFile::Open(const std::string& path) {
    auto failed = [&](int err) { return common::Fail(posix::PrintablePath(path) + ": " + std::strerror(err)); };
    if (path.find('\0') != std::string::npos) return failed(EINVAL);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    posix::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return failed(errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return common::Fail(posix::PathError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return common::Fail(path + ": not a regular file");
    return InputFile(path, HandlePtr(new Handle{std::move(fd)}, [](Handle* h) { delete h; }));
}

common::Result<size_t> InputFile::ReadAt(uint64_t offset, char* buf, size_t n) const {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(handle_->fd.get(), buf + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return common::Fail(posix::PathError("read", path_, errno));
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

common::Result<FileStamp> InputFile::Stamp() const {
    struct stat st{};
    if (::fstat(handle_->fd.get(), &st) != 0) return common::Fail(posix::PathError("stat", path_, errno));
    return FileStamp{static_cast<int64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace platform
