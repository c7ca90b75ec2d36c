// Deep trees on POSIX: mkdirat/openat from the previous level, so no call ever sees the whole path.
#include "support/fault_deeptree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace testsupport {
namespace {

std::string sysError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Unlinks every entry of the directory at fd except the subdirectory `keep`.
std::string clearFiles(int fd, const std::string& keep) {
    DIR* dir = fdopendir(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!dir) return sysError("fdopendir");
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != keep) names.push_back(n);
    }
    closedir(dir);
    for (const auto& n : names) {
        if (unlinkat(fd, n.c_str(), 0) != 0) return sysError("unlinkat");
    }
    return {};
}

// Writes content to the file `name` in the directory at fd.
std::string writeAt(int fd, const char* name, const std::string& content) {
    int file = openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return sysError("openat");
    bool written = write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(file);
    return written ? std::string() : sysError("write");
}

}  // namespace

std::string MakeDeepTree(const std::string& root, int levels, const std::string& bottomContent,
                         const std::string& name, const std::string& levelContent) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sysError("open");
    for (int i = 0; i < levels; ++i) {
        if (mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            close(fd);
            return sysError("mkdirat");
        }
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        if (next < 0) return sysError("openat");
        fd = next;
        std::string err = levelContent.empty() ? std::string() : writeAt(fd, "level.bin", levelContent);
        if (!err.empty()) {
            close(fd);
            return err;
        }
    }
    std::string err = writeAt(fd, "bottom.bin", bottomContent);
    close(fd);
    return err;
}

std::string RemoveDeepTree(const std::string& root, const std::string& name) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sysError("open");
    // Down to the deepest level, one open step at a time, then up through "..", emptying and removing each
    // level on the way: no call sees a long path, and no more than two directories are open at once.
    int levels = 0;
    for (;;) {
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) break;
        close(fd);
        fd = next;
        ++levels;
    }
    for (; levels > 0; --levels) {
        std::string err = clearFiles(fd, name);
        int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        if (up < 0) return sysError("openat ..");
        fd = up;
        if (err.empty() && unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) err = sysError("unlinkat");
        if (!err.empty()) {
            close(fd);
            return err;
        }
    }
    close(fd);
    return {};
}

}  // namespace testsupport
