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

// Unlinks every entry of the directory at fd except the subdirectory "d".
std::string clearFiles(int fd) {
    DIR* dir = fdopendir(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!dir) return sysError("fdopendir");
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != "d") names.push_back(n);
    }
    closedir(dir);
    for (const auto& n : names) {
        if (unlinkat(fd, n.c_str(), 0) != 0) return sysError("unlinkat");
    }
    return {};
}

}  // namespace

std::string MakeDeepTree(const std::string& root, int levels, const std::string& bottomContent) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sysError("open");
    for (int i = 0; i < levels; ++i) {
        if (mkdirat(fd, "d", 0755) != 0 && errno != EEXIST) {
            close(fd);
            return sysError("mkdirat");
        }
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        if (next < 0) return sysError("openat");
        fd = next;
    }
    int file = openat(fd, "bottom.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    close(fd);
    if (file < 0) return sysError("openat bottom.bin");
    bool written = write(file, bottomContent.data(), bottomContent.size()) == static_cast<ssize_t>(bottomContent.size());
    close(file);
    return written ? std::string() : sysError("write");
}

std::string RemoveDeepTree(const std::string& root) {
    int top = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return sysError("open");
    // Each round lifts root/d/d up to root/next, empties and removes root/d, and renames next to d.
    for (;;) {
        int d = openat(top, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (d < 0) break;
        bool deeper = renameat(d, "d", top, "next") == 0;
        std::string err = clearFiles(d);
        close(d);
        if (!err.empty() || unlinkat(top, "d", AT_REMOVEDIR) != 0) {
            close(top);
            return err.empty() ? sysError("unlinkat") : err;
        }
        if (!deeper) break;
        if (renameat(top, "next", top, "d") != 0) {
            close(top);
            return sysError("renameat");
        }
    }
    close(top);
    return {};
}

}  // namespace testsupport
