// Why an entry that a directory listing named could not be looked at, judged by the error of the call that
// followed the listing: one that has gone since adds nothing and the walk goes on; one refused for lack of
// access adds nothing, the walk goes on and the caller is told; any other error ends the walk.
#pragma once

#include <cerrno>
#include <cstdint>

namespace platform::portable {

enum class WalkMiss {
    Ends,      // any other error (an I/O error, descriptors exhausted): the walk ends with it
    Vanished,  // gone since it was listed
    Denied,    // there, and refused to this process
};

// POSIX: the status of a listed entry, the open of a listed subdirectory or the listing of an open one
// failed with errno err. ENOENT: removed (an open directory that was removed lists as ENOENT too);
// ENOTDIR: a listed subdirectory, or a directory on the way to it, is now a file; ELOOP: one on the way is
// now a link (the walk's opens follow no link, and a path opened at once past the held ancestors says so
// with ELOOP rather than ENOTDIR); ESRCH: the process whose procfs entry it was has exited. EACCES and
// EPERM: no permission, or a security module's refusal.
inline WalkMiss WalkMissPosix(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ESRCH:
        return WalkMiss::Vanished;
    case EACCES:
    case EPERM:
        return WalkMiss::Denied;
    default:
        return WalkMiss::Ends;
    }
}

// POSIX: the listing of an open directory failed with errno err, the directory being on procfs or not. On
// procfs a directory of a process that exited after it was opened may list as EINVAL (its network
// directory does): gone with the process. Elsewhere EINVAL is a fault of its own.
inline WalkMiss ListingMissPosix(int err, bool onProcfs) {
    if (err == EINVAL && onProcfs) return WalkMiss::Vanished;
    return WalkMissPosix(err);
}

// Windows error and NT status values, spelled out here because no portable header may include <windows.h>.
inline constexpr uint32_t WinFileNotFound = 2;      // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t WinPathNotFound = 3;      // ERROR_PATH_NOT_FOUND
inline constexpr uint32_t WinAccessDenied = 5;      // ERROR_ACCESS_DENIED
inline constexpr uint32_t WinSharingViolation = 32; // ERROR_SHARING_VIOLATION
inline constexpr uint32_t WinDirectory = 267;       // ERROR_DIRECTORY: a listed directory is now a file
inline constexpr uint32_t NtDeletePending = 0xC0000056;  // STATUS_DELETE_PENDING

// Windows: the same calls failed with error err, the thread's last NT status being ntStatus. A file whose
// deletion waits for another process to close it reports access denied; only the NT status tells it from
// a file the program may not read. A folder another process holds open without sharing is refused as well.
inline WalkMiss WalkMissWin32(uint32_t err, uint32_t ntStatus) {
    switch (err) {
    case WinFileNotFound:
    case WinPathNotFound:
    case WinDirectory:
        return WalkMiss::Vanished;
    case WinAccessDenied:
        return ntStatus == NtDeletePending ? WalkMiss::Vanished : WalkMiss::Denied;
    case WinSharingViolation:
        return WalkMiss::Denied;
    default:
        return WalkMiss::Ends;
    }
}

}  // namespace platform::portable
