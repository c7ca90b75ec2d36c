// Log file operations on POSIX: O_APPEND|O_SYNC descriptors, exclusive creation, opendir and mkdir.
#include "platform/logfile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// err is a parameter, not read from errno here, so that a caller can save it before a clean-up
// call, as ListDirectory does.
common::Error errnoError(const char* op, const std::string& path, int err) {
    return common::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

// Returns -1 with errno still set by the last open, which the callers read at once. mode counts
// only when flags hold O_CREAT.
int openRetry(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Writes all of data with as few write calls as the system allows (one, unless it stops short).
common::Status writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes taken by earlier rounds stay in the file, so a failure can leave a cut record
            // behind.
            return common::Fail(errnoError("write", path, errno));
        }
        // Only the unwritten tail is left: if 60 of 100 bytes were taken, the next call gets the
        // other 40.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

class fdAppendFile final : public AppendFile {
public:
    fdAppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // After an explicit Close, fd_ is -1 and this does nothing; otherwise the error from closing
    // is dropped, as a destructor cannot return it.
    ~fdAppendFile() override { (void)Close(); }

    common::Status Write(std::string_view data) override {
        if (fd_ < 0) return common::Fail(errnoError("write", path_, EBADF));
        return writeAll(fd_, data, path_);
    }
    common::Result<int64_t> Size() const override {
        struct stat st {};
        // fstat runs only on an open descriptor, so errno is used only when fstat itself has set
        // it.
        if (fd_ < 0 || ::fstat(fd_, &st) != 0) return common::Fail(errnoError("stat", path_, fd_ < 0 ? EBADF : errno));
        return static_cast<int64_t>(st.st_size);
    }
    common::Status Close() override {
        if (fd_ < 0) return {};
        int rc = ::close(fd_);
        // Cleared before the result is looked at: Linux frees the number even when close fails,
        // and a second close could hit a file opened since.
        fd_ = -1;
        if (rc != 0) return common::Fail(errnoError("close", path_, errno));
        return {};
    }

private:
    int fd_;
    std::string path_;
};

class fdReader final : public common::Reader {
public:
    fdReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~fdReader() override { ::close(fd_); }
    common::Result<size_t> Read(std::span<char> buf) override {
        for (;;) {
            ssize_t n = ::read(fd_, buf.data(), buf.size());
            // 0 for a non-empty buf means end of file and is returned as a success.
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return common::Fail(errnoError("read", path_, errno));
        }
    }

private:
    int fd_;
    std::string path_;
};

class fdWriter final : public common::Writer {
public:
    fdWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~fdWriter() override { ::close(fd_); }
    common::Status Write(std::string_view data) override { return writeAll(fd_, data, path_); }

private:
    int fd_;
    std::string path_;
};

}  // namespace

common::Result<std::unique_ptr<AppendFile>> OpenAppendFile(const std::string& path) {
    // Without O_TRUNC an existing log keeps its content. O_APPEND moves each write to the current
    // end, also after another descriptor has added to the file or TruncateFile has emptied it.
    int fd = openRetry(path, O_RDWR | O_CREAT | O_APPEND | O_SYNC, 0644);
    if (fd < 0) return common::Fail(errnoError("open", path, errno));
    return std::make_unique<fdAppendFile>(fd, path);
}

common::Result<std::unique_ptr<common::Reader>> OpenForReading(const std::string& path) {
    int fd = openRetry(path, O_RDONLY, 0);
    if (fd < 0) return common::Fail(errnoError("open", path, errno));
    return std::make_unique<fdReader>(fd, path);
}

common::Result<std::unique_ptr<common::Writer>> CreateNewFile(const std::string& path) {
    int fd = openRetry(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        // An existing file is not an error but a success holding a null pointer, which the caller
        // must test for. O_EXCL makes the check and the creation one step, so two processes cannot
        // both create the file.
        if (errno == EEXIST) return std::unique_ptr<common::Writer>();
        return common::Fail(errnoError("open", path, errno));
    }
    return std::make_unique<fdWriter>(fd, path);
}

common::Status TruncateFile(const std::string& path) {
    if (::truncate(path.c_str(), 0) != 0) return common::Fail(errnoError("truncate", path, errno));
    return {};
}

common::Result<std::vector<std::string>> ListDirectory(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return common::Fail(errnoError("open", path, errno));
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) break;
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    // Saved first, since closedir may change errno.
    int err = errno;
    ::closedir(dir);
    if (err != 0) return common::Fail(errnoError("readdirent", path, err));
    return names;
}

common::Status RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return common::Fail(errnoError("remove", path, errno));
    return {};
}

common::Result<PathKind> StatPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // stat follows symbolic links, so a link whose target is gone counts as missing too.
        if (errno == ENOENT) return PathKind::Missing;
        return common::Fail(errnoError("stat", path, errno));
    }
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::NotDirectory;
}

common::Status CreateDirectories(const std::string& path) {
    // Every ancestor first; those that exist already fail with EEXIST, which is what we want.
    for (size_t i = 1; i < path.size(); ++i) {
        // "/a//b/c" makes "/a" and "/a//b" here, the second slash of a pair being skipped, and the
        // whole path below. Other failures are ignored as well: an ancestor that could not be made
        // lets the last mkdir fail.
        if (path[i] == '/' && path[i - 1] != '/') ::mkdir(path.substr(0, i).c_str(), 0700);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return common::Fail(errnoError("mkdir", path, errno));
    // EEXIST also comes back when a plain file has this name, so the kind decides.
    auto kind = StatPath(path);
    if (!kind) return common::Fail(kind.error());
    if (*kind != PathKind::Directory) return common::Fail(errnoError("mkdir", path, ENOTDIR));
    return {};
}

}  // namespace platform
