// Whether an entry that a directory listing named has since gone, judged by the error of the call that
// followed the listing: such an entry adds nothing to a walk, which goes on; any other error ends it.
#pragma once

#include <cerrno>
#include <cstdint>

namespace platform::portable {

// POSIX: the status of a listed entry, the open of a listed subdirectory or the listing of an open one
// failed with errno err. ENOENT: removed (an open directory that was removed lists as ENOENT too);
// ENOTDIR: a listed subdirectory, or a directory on the way to it, is now a file.
inline bool VanishedPosix(int err) { return err == ENOENT || err == ENOTDIR; }

// Windows error and NT status values, spelled out here because no portable header may include <windows.h>.
inline constexpr uint32_t WinFileNotFound = 2;      // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t WinPathNotFound = 3;      // ERROR_PATH_NOT_FOUND
inline constexpr uint32_t WinAccessDenied = 5;      // ERROR_ACCESS_DENIED
inline constexpr uint32_t WinDirectory = 267;       // ERROR_DIRECTORY: a listed directory is now a file
inline constexpr uint32_t NtDeletePending = 0xC0000056;  // STATUS_DELETE_PENDING

// Windows: the same calls failed with error err, the thread's last NT status being ntStatus. A file whose
// deletion waits for another process to close it reports access denied; only the NT status tells it from
// a file the program may not read.
inline bool VanishedWin32(uint32_t err, uint32_t ntStatus) {
    switch (err) {
    case WinFileNotFound:
    case WinPathNotFound:
    case WinDirectory:
        return true;
    case WinAccessDenied:
        return ntStatus == NtDeletePending;
    default:
        return false;
    }
}

}  // namespace platform::portable
