// Directory tree size on POSIX: an iterative walk over directory descriptors, links never followed.
#include "platform/dirsize.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/fd.h"
#include "platform/posix/patherror.h"

namespace platform {
namespace {

std::string join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

struct Name {
    std::string name;
    unsigned char type;
};

// The names in one directory (without "." and ".."), sorted by bytes so that the walk is repeatable.
common::Result<std::vector<Name>> list(int dirfd, const std::string& path) {
    // fdopendir takes over the descriptor it is given, so it gets a duplicate of ours.
    int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return common::Fail(posix::PathError("open", path, errno));
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        int err = errno;
        ::close(dup);
        return common::Fail(posix::PathError("open", path, err));
    }
    std::vector<Name> names;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            int err = errno;
            ::closedir(dir);
            if (err != 0) return common::Fail(posix::PathError("readdirent", path, err));
            break;
        }
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.push_back({std::string(n), e->d_type});
    }
    std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.name < b.name; });
    return names;
}

}  // namespace

common::Result<int64_t> TreeSize(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return common::Fail(posix::PathError("lstat", path, EINVAL));
    std::string start(path);
    struct stat st {};
    if (::lstat(start.c_str(), &st) != 0) return common::Fail(posix::PathError("lstat", path, errno));
    if (!S_ISDIR(st.st_mode)) return static_cast<int64_t>(st.st_size);

    int64_t total = 0;
    // Directories still to list. Each is listed on its own, so the work can later be shared among threads.
    std::vector<std::string> pending{start};
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        // O_NOFOLLOW: a directory swapped for a link after it was seen is an error, never followed.
        posix::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return common::Fail(posix::PathError("open", dir, errno));
        std::vector<Name> names = TRY(list(fd.get(), dir));
        size_t firstSubdirectory = pending.size();
        for (const Name& n : names) {
            bool isDirectory = n.type == DT_DIR;
            if (n.type != DT_DIR) {
                struct stat es {};
                if (::fstatat(fd.get(), n.name.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) {
                    return common::Fail(posix::PathError("lstat", join(dir, n.name), errno));
                }
                isDirectory = S_ISDIR(es.st_mode);
                if (!isDirectory) total += es.st_size;
            }
            if (isDirectory) pending.push_back(join(dir, n.name));
        }
        // Last pushed is listed first: reverse so subdirectories are visited in ascending name order.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstSubdirectory), pending.end());
    }
    return total;
}

}  // namespace platform
