// A regular file opened for reading at any offset, with what tells whether it changed since it was opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace platform {

// Size, last-write time and change time: equal stamps before and after a read mean the bytes read belong
// together. The change time (the inode's on POSIX, ChangeTime on Windows) moves with every write and cannot be
// set back, so a file rewritten in place with its size and last-write time restored still shows.
struct FileStamp {
    int64_t size = 0;
    int64_t lastWriteTime = 0;  // in the system's own units; only compared
    int64_t changeTime = 0;     // likewise
    bool operator==(const FileStamp&) const = default;
};

// What differs between two stamps, first of size, last-write time and change time: "size 70 bytes, now 83",
// "last-write time differs", "change time differs"; empty when they are equal.
std::string StampDifference(const FileStamp& before, const FileStamp& now);

class InputFile {
public:
    // Opens path without waiting on it (a FIFO or device neither blocks nor is accepted): anything but a
    // regular file fails with "PATH: not a regular file". Other errors read "PATH: reason".
    static common::Result<InputFile> Open(const std::string& path);


    // Up to n bytes from offset; fewer only at the end of the file. Errors read "read PATH: reason".
    common::Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) const;
    // The file's stamp now. Errors read "stat PATH: reason".
    common::Result<FileStamp> Stamp() const;
    const std::string& Path() const { return path_; }

private:
    struct Handle;  // the system's handle, closed by the deleter that Open gives it
    using HandlePtr = std::unique_ptr<Handle, void (*)(Handle*)>;
    InputFile(std::string path, HandlePtr handle) : path_(std::move(path)), handle_(std::move(handle)) {}

    std::string path_;
    HandlePtr handle_;
};

}  // namespace platform
