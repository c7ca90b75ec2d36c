// Start-up files on POSIX: opened without blocking, checked by fstat, then read with blocking reads.
#include "platform/readfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/portable/filekind.h"
#include "platform/posix/fd.h"
#include "platform/posix/patherror.h"
#include "platform/posix/regularfile.h"

namespace platform {
namespace {

static_assert(S_IFMT == portable::ModeTypeMask && S_IFREG == portable::ModeRegular && S_IFDIR == portable::ModeDirectory &&
              S_IFIFO == portable::ModeFifo && S_IFCHR == portable::ModeCharDevice &&
              S_IFBLK == portable::ModeBlockDevice && S_IFSOCK == portable::ModeSocket);

common::Error failure(const std::string& path, const char* reason) {
    return common::Error(posix::PrintablePath(path) + ": " + reason);
}

class fdReader final : public common::Reader {
public:
    fdReader(posix::Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    common::Result<size_t> Read(std::span<char> buf) override {
        for (;;) {
            ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return common::Fail(posix::PathError("read", path_, errno));
        }
    }

private:
    posix::Fd fd_;
    std::string path_;
};

}  // namespace

namespace posix {

common::Result<Fd> OpenRegular(const std::string& path) {
    if (path.find('\0') != std::string::npos) return common::Fail(failure(path, std::strerror(EINVAL)));
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. O_NOCTTY: a terminal named
    // here must not become the process's controlling terminal.
    Fd fd;
    do {
        fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    } while (!fd && errno == EINTR);
    if (!fd) return common::Fail(failure(path, std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return common::Fail(failure(path, std::strerror(errno)));
    if (const char* refused = portable::RefusalOf(portable::KindOfMode(st.st_mode)))
        return common::Fail(failure(path, refused));
    // A regular file never blocks, but reads are plain blocking reads from here on, as for any file.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return common::Fail(failure(path, std::strerror(errno)));
    return fd;
}

}  // namespace posix

common::Result<std::unique_ptr<common::Reader>> OpenRegularFile(const std::string& path) {
    return std::make_unique<fdReader>(TRY(posix::OpenRegular(path)), path);
}

}  // namespace platform
