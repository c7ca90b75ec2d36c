// File operations of the log writer: the append-only log file, its rotated copies and its directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace platform {

// An open log file. Each Write is one system write appended at the end of the file, on disk when it returns.
class AppendFile : public common::Writer {
public:
    // The file's current size in bytes, read from the open file (not by name).
    virtual common::Result<int64_t> Size() const = 0;
    // Closes the file; later writes fail.
    virtual common::Status Close() = 0;
};

// Opens path for reading and appending with synchronous writes, creating it (0644) when missing.
// An existing file keeps its content. Others may read, write, rename and delete it while it is open.
common::Result<std::unique_ptr<AppendFile>> OpenAppendFile(const std::string& path);

// Opens an existing file for reading; the file stays open for writers and deleters.
common::Result<std::unique_ptr<common::Reader>> OpenForReading(const std::string& path);

// Creates path for writing (0666). Never opens an existing file: when the name is taken the result is null.
common::Result<std::unique_ptr<common::Writer>> CreateNewFile(const std::string& path);

// Cuts the file named path to zero length.
common::Status TruncateFile(const std::string& path);

// The names of every entry of a directory (files and directories alike), without "." and "..".
common::Result<std::vector<std::string>> ListDirectory(const std::string& path);

common::Status RemoveFile(const std::string& path);

enum class PathKind { Missing, Directory, NotDirectory };

// What path names; Missing when it does not exist. Other failures (access denied, ...) are errors.
common::Result<PathKind> StatPath(const std::string& path);

// Creates path and every missing ancestor, owner-only (0700) where the system has such permissions.
common::Status CreateDirectories(const std::string& path);

}  // namespace platform
