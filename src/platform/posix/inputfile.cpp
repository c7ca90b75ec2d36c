// Positional reads of a regular file on POSIX.
#include "platform/inputfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/fd.h"
#include "platform/posix/patherror.h"
#include "platform/posix/regularfile.h"

namespace platform {

struct InputFile::Handle {
    posix::Fd fd;
};

common::Result<InputFile> InputFile::Open(const std::string& path) {
    posix::Fd fd = TRY(posix::OpenRegular(path));
    // The deleter is given here because Handle is complete only in this file.
    return InputFile(path, HandlePtr(new Handle{std::move(fd)}, [](Handle* h) { delete h; }));
}

// Gives fewer than n bytes only when the file ends first, and 0 at or past the end. pread leaves
// the descriptor's own position alone, so calls need no order.
common::Result<size_t> InputFile::ReadAt(uint64_t offset, char* buf, size_t n) const {
    size_t got = 0;
    while (got < n) {
        // After a short read the rest is asked for: with n = 100 and 60 bytes got, 40 more from
        // offset + 60.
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
    auto nanos = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    // The change time moves even when a program sets the modification time back.
    return FileStamp{static_cast<int64_t>(st.st_size), nanos(st.st_mtim), nanos(st.st_ctim)};
}

}  // namespace platform
