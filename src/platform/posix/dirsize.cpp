// Directory tree size on POSIX: directories listed in parallel with getdents64, links never followed.
#include "platform/dirsize.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/cpus.h"
#include "platform/portable/treewalk.h"
#include "platform/posix/fd.h"
#include "platform/posix/patherror.h"

namespace platform {
namespace {

constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The walk's fixed start: the root directory held open, so that every directory below is opened
// relative to it, and the length of the root's path with its separator.
struct rootDir {
    std::string path;
    size_t prefix = 0;  // where a path below the root leaves its relative part
    posix::Fd fd;
    mutable std::atomic<bool> noOpenat2{false};
};

size_t joinedLength(const std::string& dir, size_t nameLength) {
    return dir.size() + (!dir.empty() && dir.back() == '/' ? 0 : 1) + nameLength;
}

std::string join(const std::string& dir, const char* name) {
    std::string out;
    size_t n = std::strlen(name);
    out.reserve(joinedLength(dir, n));
    out = dir;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name, n);
    return out;
}

// Opens a directory below `base` by its relative path without following a link on the way: one that took
// a directory's place since it was listed fails the open, it is never entered.
int openBelow(const rootDir& root, int base, const char* relative) {
    if (!root.noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = dirFlags;
        how.resolve = RESOLVE_NO_SYMLINKS;
        long fd = ::syscall(SYS_openat2, base, relative, &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        // A kernel before 5.6, or a filter that forbids the call: one component at a time instead.
        root.noOpenat2.store(true, std::memory_order_relaxed);
    }
    posix::Fd at(::openat(base, ".", dirFlags));
    std::string_view rest = relative;
    while (at && !rest.empty()) {
        size_t slash = rest.find('/');
        std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        int next = ::openat(at.get(), name.c_str(), dirFlags);
        int err = errno;
        at.reset(next);
        errno = err;
    }
    return at.release();
}

// Lists directories for one thread of the walk, with a buffer of its own. It steps its progress before
// each call that may read the device, so that the walk sees which calls wait.
class lister {
public:
    using Dir = std::string;
    lister(const rootDir& root, portable::Progress& progress)
        : root_(root), progress_(progress), buf_(std::make_unique<char[]>(bufSize)) {}

    common::Status List(const std::string& dir, std::vector<std::string>& subdirs, portable::Listed& listed,
                        const std::atomic<bool>& stop) {
        posix::Fd fd(open(dir));
        if (!fd) return common::Fail(posix::PathError("open", dir, errno));
        size_t before = subdirs.size();
        for (;;) {
            progress_.Step();
            ssize_t n = ::getdents64(fd.get(), buf_.get(), bufSize);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                return common::Fail(posix::PathError("readdirent", dir, errno));
            }
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const dirent64*>(buf_.get() + at);
                at += e->d_reclen;
                const char* name = e->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                if (stop.load(std::memory_order_relaxed)) return {};
                ++listed.entries;
                // Each entry counts as reached by its joined path, so a path the system would refuse as too
                // long is the walk's error here too, although the entry is reached relative to its directory.
                if (joinedLength(dir, std::strlen(name)) >= PATH_MAX) {
                    return common::Fail(posix::PathError("lstat", join(dir, name), ENAMETOOLONG));
                }
                if (e->d_type != DT_DIR) {
                    struct stat st;
                    progress_.Step();
                    if (::fstatat(fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                        return common::Fail(posix::PathError("lstat", join(dir, name), errno));
                    }
                    if (!S_ISDIR(st.st_mode)) {
                        listed.size += st.st_size;
                        continue;
                    }
                }
                subdirs.push_back(join(dir, name));
            }
        }
        if (subdirs.size() > before) hold(dir, std::move(fd));
        return {};
    }

private:
    struct heldDir {
        std::string path;
        posix::Fd fd;
    };

    // Opens dir from the nearest directory this thread still holds above it (mostly its parent: the walk
    // goes deep first), else from the root, so that a deep tree does not cost a lookup per level for each
    // directory. Held directories that are not above dir are done with on this thread and let go.
    int open(const std::string& dir) {
        for (size_t i = held_.size(); i-- > 0;) {
            const std::string& p = held_[i].path;
            if (dir.size() > p.size() + 1 && dir[p.size()] == '/' && dir.compare(0, p.size(), p) == 0) {
                held_.resize(i + 1);
                return openBelow(root_, held_[i].fd.get(), dir.c_str() + p.size() + 1);
            }
        }
        held_.clear();
        return openBelow(root_, root_.fd.get(), dir.size() > root_.prefix ? dir.c_str() + root_.prefix : ".");
    }

    void hold(const std::string& dir, posix::Fd fd) {
        if (dir.size() <= root_.prefix) return;  // the root is held for the whole walk anyway
        if (held_.size() == maxHeld) held_.erase(held_.begin());
        held_.push_back({dir, std::move(fd)});
    }

    // Room for several hundred entries: most directories come in one call.
    static constexpr size_t bufSize = 64 * 1024;
    // Descriptors one thread keeps: enough for the levels the walk comes back to soon, few for the process.
    static constexpr size_t maxHeld = 8;
    const rootDir& root_;
    portable::Progress& progress_;
    std::unique_ptr<char[]> buf_;
    std::vector<heldDir> held_;  // outermost first
};

}  // namespace

common::Result<int64_t> TreeSize(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return common::Fail(posix::PathError("lstat", path, EINVAL));
    rootDir root;
    root.path = std::string(path);
    struct stat st {};
    if (::lstat(root.path.c_str(), &st) != 0) return common::Fail(posix::PathError("lstat", path, errno));
    if (!S_ISDIR(st.st_mode)) return static_cast<int64_t>(st.st_size);

    root.fd = posix::Fd(::open(root.path.c_str(), dirFlags));
    if (!root.fd) return common::Fail(posix::PathError("open", path, errno));
    root.prefix = joinedLength(root.path, 0);
    return portable::WalkTree<lister>(root.path, root, UsableProcessors());
}

}  // namespace platform
