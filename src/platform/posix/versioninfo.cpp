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

std::optional<std::vector<uint8_t>> GetFileVersionInfo(std::string_view path) {
    if (IsNulDevice(path) || path.find('\0') != std::string_view::npos) return std::nullopt;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files are read.
    posix::Fd fd(::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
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
