// A file or folder held open with no sharing at all, as the system holds its paging file.
#pragma once

#include <string>

namespace testsupport {

class ExclusiveFile {
public:
    // Creates path with content and keeps it open, denying every other open, until the object goes.
    ExclusiveFile(const std::string& path, const std::string& content);
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    // Empty when the file is held; else why not ("unsupported" where the system has no share modes).
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// An existing folder held open with no sharing at all, so that listing it fails with a sharing violation.
class ExclusiveFolder {
public:
    explicit ExclusiveFolder(const std::string& path);
    ~ExclusiveFolder();
    ExclusiveFolder(const ExclusiveFolder&) = delete;
    ExclusiveFolder& operator=(const ExclusiveFolder&) = delete;
    // Empty when the folder is held; else why not ("unsupported" where the system has no share modes).
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace testsupport
