// File status on POSIX through statx, with times converted to the Windows FILETIME scale.
#include "platform/filestat.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "platform/posix/filetime.h"
#include "platform/posix/patherror.h"

namespace platform {

common::Result<FileStatus> Stat(std::string_view path) {
    if (IsNulDevice(path)) return NulDeviceStatus();
    if (path.find('\0') != std::string_view::npos) return common::Fail(posix::PathError("stat", path, EINVAL));
    std::string p(path);
    struct statx sx {};
    if (::statx(AT_FDCWD, p.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        if (errno != ENOSYS) return common::Fail(posix::PathError("stat", path, errno));
        // Kernels (and sandboxes) without statx: the classic call, which knows no birth time.
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return common::Fail(posix::PathError("stat", path, errno));
        FileStatus s;
        s.isDirectory = S_ISDIR(st.st_mode);
        s.kind = portable::KindOfMode(st.st_mode);
        s.size = st.st_size;
        s.lastAccessTime = posix::ToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
        s.lastWriteTime = posix::ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        return s;
    }
    FileStatus s;
    s.isDirectory = S_ISDIR(sx.stx_mode);
    s.kind = portable::KindOfMode(sx.stx_mode);
    s.size = static_cast<int64_t>(std::min<uint64_t>(sx.stx_size, std::numeric_limits<int64_t>::max()));
    // Some file systems (network and host-shared ones) claim a birth time but always give 0: that is none.
    bool hasBirth = (sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0);
    if (hasBirth) s.creationTime = posix::ToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    s.lastAccessTime = posix::ToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    s.lastWriteTime = posix::ToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return s;
}

}  // namespace platform
