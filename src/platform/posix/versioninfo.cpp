// Version resources on POSIX: the portable PE reader over the file's bytes.
#include "platform/versioninfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/filestat.h"
#include "platform/portable/pe_version.h"
#include "platform/posix/fd.h"

namespace platform {
namespace {

// Opens path for reading without moving its last-access time, where the system lets this process do so
// (the file's owner, or a process with CAP_FOWNER); otherwise as any reader would, which may move it.
posix::Fd openUnnoticed(const std::string& path) {
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    posix::Fd fd(::open(path.c_str(), flags | O_NOATIME));
    if (!fd && errno == EPERM) fd.reset(::open(path.c_str(), flags));
    return fd;
}

}  // namespace

std::optional<std::vector<uint8_t>> GetFileVersionInfo(std::string_view path) {
    if (IsNulDevice(path) || path.find('\0') != std::string_view::npos) return std::nullopt;
    // The caller asks only for what its status says is a regular file; the path may name something else
    // by now. O_NONBLOCK: a FIFO swapped in does not wait for a writer; O_NOCTTY: a terminal swapped in does
    // not become the process's; either is refused below, unread.
    posix::Fd fd = openUnnoticed(std::string(path));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    portable::ReadAt read = [&fd](uint64_t offset, std::span<uint8_t> buf) {
        size_t done = 0;
        while (done < buf.size()) {
            ssize_t n = ::pread(fd.get(), buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    };
    return portable::FindVersionResource(read, static_cast<uint64_t>(st.st_size));
}

bool VerQueryValue(std::span<const uint8_t> block, std::string_view subBlock, const void** value, uint32_t* length) {
    return portable::QueryVersionValue(block, subBlock, value, length);
}

}  // namespace platform
