// File status that follows links: kind, size and the Windows-style file times.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/portable/filekind.h"

namespace platform {

// What a file status tells. Times are counts of 100-ns intervals since 1601-01-01T00:00:00Z (the Windows
// FILETIME scale), whatever the system.
struct FileStatus {
    bool isDirectory = false;
    // A regular file, a directory, or what else the path names (a FIFO, a device, a socket).
    portable::FileKind kind = portable::FileKind::Other;
    int64_t size = 0;
    // Absent where the file system records no creation (birth) time.
    std::optional<int64_t> creationTime;
    int64_t lastAccessTime = 0;
    int64_t lastWriteTime = 0;
    // The data is not on this disk (Windows: offline, or recalled from elsewhere on open or on access), so
    // reading the content, its version resource included, would fetch it. Never set on POSIX.
    bool dataNotLocal = false;
};

// The status of path, following symbolic links and junctions to their target; other reparse points (cloud
// files, deduplicated files) give their own status, taken without opening them. A path holding a NUL
// character fails. Errors read "OPERATION PATH: reason" in the system's words.
common::Result<FileStatus> Stat(std::string_view path);

// "NUL" in any letter case: the null device, which every target reports as an existing, empty,
// non-directory file with all three times 0.
inline bool IsNulDevice(std::string_view path) {
    return path.size() == 3 && (path[0] | 0x20) == 'n' && (path[1] | 0x20) == 'u' && (path[2] | 0x20) == 'l';
}
inline FileStatus NulDeviceStatus() {
    FileStatus s;
    s.kind = portable::FileKind::Device;
    s.creationTime = 0;
    return s;
}

}  // namespace platform
