// Directory tree size on POSIX: directories listed in parallel with getdents64, each opened relative to an
// open ancestor (mostly its parent), links never followed, no directory entered below itself.
#include "platform/dirsize.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cpus.h"
#include "platform/portable/ancestors.h"
#include "platform/portable/treewalk.h"
#include "platform/portable/vanished.h"
#include "platform/posix/fd.h"
#include "platform/posix/patherror.h"
#include "platform/workhelper.h"

namespace platform {
namespace {

constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Directories the walk holds open at once for the pending directories below them to be opened from. With
// the walk's threads listing one directory each, the walk stays far below the usual limit of 1024
// descriptors. A deep, bushy tree that needs more opens a directory by its path from the nearest one held.
constexpr size_t mostHeld = 256;

// A directory of the walk: its name and its parent, so that the system is never handed a path longer than
// one name, however deep the tree, and what the directories below it need to tell whether they are one of
// their own ancestors. The root's name is its path as asked.
struct node {
    node(std::shared_ptr<const node> parent, std::string name, portable::WayDown way)
        : parent(std::move(parent)), name(std::move(name)), way(std::move(way)) {}
    node(const node&) = delete;
    node& operator=(const node&) = delete;
    ~node() {
        // Lets go of the ancestors that only this one kept, one at a time: releasing a chain as deep as the
        // tree by recursion could run out of stack.
        std::shared_ptr<const node> up = std::move(parent);
        while (up && up.use_count() == 1) up = std::move(up->parent);
    }

    mutable std::shared_ptr<const node> parent;  // mutable for the destructor alone
    std::string name;
    portable::WayDown way;
};

// A directory held open while directories below it wait to be opened from it; closed with the last of them.
struct heldDir {
    heldDir(std::shared_ptr<const node> dir, posix::Fd fd, std::atomic<size_t>& count)
        : dir(std::move(dir)), fd(std::move(fd)), count(count) {}
    ~heldDir() { count.fetch_sub(1, std::memory_order_relaxed); }
    heldDir(const heldDir&) = delete;
    heldDir& operator=(const heldDir&) = delete;

    std::shared_ptr<const node> dir;
    posix::Fd fd;
    std::atomic<size_t>& count;
};

// A directory waiting to be listed, and the nearest directory above it that is held open (none: the root).
struct pendingDir {
    std::shared_ptr<const node> dir;
    std::shared_ptr<const heldDir> from;
};

// The walk's fixed start: the root directory held open for the whole walk, and the count of those held.
struct rootDir {
    std::shared_ptr<const node> dir;
    posix::Fd fd;
    mutable std::atomic<size_t> held{0};
    mutable std::atomic<bool> noOpenat2{false};
    portable::DirId id;  // of the root directory
};

// The path of a directory or of a name in it, for error texts alone.
std::string pathOf(const node& dir, std::string_view name = {}) {
    std::vector<std::string_view> names;
    if (!name.empty()) names.push_back(name);
    for (const node* n = &dir; n; n = n->parent.get()) names.push_back(n->name);
    std::string out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!out.empty() && out.back() != '/') out.push_back('/');
        out += *it;
    }
    return out;
}

// The end of a directory's path, for the note of where the walk waits: at most 64 names, so that noting
// each directory of a deep chain costs no more than a few steps.
std::string noteOf(const node& dir) {
    constexpr int mostNames = 64;
    std::vector<std::string_view> names;
    const node* n = &dir;
    for (; n && names.size() < mostNames; n = n->parent.get()) names.push_back(n->name);
    std::string out = n ? "…" : "";
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!out.empty() && out.back() != '/') out.push_back('/');
        out += *it;
    }
    return out;
}

// Opens a directory below `base` by a relative path of at most PATH_MAX - 1 bytes, following no link on
// the way: one that took a directory's place since it was listed fails the open, it is never entered.
int openBelow(const rootDir& root, int base, const char* relative) {
    if (!root.noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = dirFlags;
        how.resolve = RESOLVE_NO_SYMLINKS;
        long fd = ::syscall(SYS_openat2, base, relative, &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        // A kernel before 5.6, or a filter that forbids the call: one name at a time instead.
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

// Opens a directory of the walk from `anchor`, open at `base`: an ancestor of it (mostly its parent) or
// itself. A path from a distant ancestor goes in as few calls as the system's path limit allows.
// Gives -1 with errno set on failure.
int openFrom(const rootDir& root, int base, const node* anchor, const node& dir) {
    // Only the root is its own anchor, and it is listed once: a second descriptor of the one held will do
    // (opening "." again needs search permission, which a folder that may only be listed lacks).
    if (&dir == anchor) return ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    if (dir.parent.get() == anchor) return ::openat(base, dir.name.c_str(), dirFlags);
    std::vector<const std::string*> names;
    for (const node* n = &dir; n != anchor; n = n->parent.get()) names.push_back(&n->name);
    posix::Fd at;
    std::string relative;
    auto openPart = [&] {
        int next = openBelow(root, at ? at.get() : base, relative.c_str());
        int err = errno;
        at.reset(next);
        errno = err;
        relative.clear();
        return next >= 0;
    };
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!relative.empty() && relative.size() + 1 + (*it)->size() >= PATH_MAX && !openPart()) return -1;
        if (!relative.empty()) relative.push_back('/');
        relative += **it;
    }
    return openPart() ? at.release() : -1;
}

// Lists directories for one thread of the walk, with a buffer of its own. It steps its progress before
// each call that may read the device, so that the walk sees which calls wait. An entry that was listed
// and is gone when it is looked at adds nothing; the root itself is not such an entry.
class lister {
public:
    using Dir = pendingDir;
    lister(const rootDir& root, portable::Progress& progress)
        : root_(root), progress_(progress), buf_(std::make_unique<char[]>(bufSize)) {}

    common::Status List(const pendingDir& pending, std::vector<pendingDir>& subdirs, portable::Listed& listed,
                        const std::atomic<bool>& stop) {
        const node& dir = *pending.dir;
        const bool isRoot = !dir.parent;
        WhereNote where(noteOf(dir));
        posix::Fd fd(pending.from ? openFrom(root_, pending.from->fd.get(), pending.from->dir.get(), dir)
                                  : openFrom(root_, root_.fd.get(), root_.dir.get(), dir));
        if (!fd) return missedDir("open", dir, errno, listed);
        std::vector<std::string> names;  // of the subdirectories, made into pending directories at the end
        std::optional<portable::DirKey> key;  // known once the listing's first part is in
        std::optional<portable::DirId> id;    // where it had to be taken
        if (isRoot) id = root_.id;
        for (;;) {
            progress_.Step();
            ssize_t n = ::getdents64(fd.get(), buf_.get(), bufSize);
            if (n == 0) break;
            if (n < 0) {
                const int err = errno;
                if (err == EINTR) continue;
                // Removed (or refused) while it was listed: what was listed before counts, the rest has gone.
                portable::WalkMiss miss =
                    isRoot ? portable::WalkMiss::Ends : portable::ListingMissPosix(err, err == EINVAL && onProcfs(fd.get()));
                if (miss == portable::WalkMiss::Vanished) break;
                if (miss == portable::WalkMiss::Denied) {
                    listed.LeaveOut([&] { return posix::PathError("readdirent", pathOf(dir), err); });
                    break;
                }
                return common::Fail(posix::PathError("readdirent", pathOf(dir), err));
            }
            if (!key) {
                bool enter = false;
                common::Status status = mayEnter(dir, fd.get(), n, key, id, listed, enter);
                if (!status || !enter) return status;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const dirent64*>(buf_.get() + at);
                at += e->d_reclen;
                const char* name = e->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                if (stop.load(std::memory_order_relaxed)) return {};
                ++listed.entries;
                if (e->d_type != DT_DIR) {
                    struct stat st;
                    progress_.Step();
                    if (::fstatat(fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                        const int err = errno;
                        portable::WalkMiss miss = portable::WalkMissPosix(err);
                        if (miss == portable::WalkMiss::Vanished) continue;
                        if (miss == portable::WalkMiss::Denied) {
                            listed.LeaveOut([&] { return posix::PathError("lstat", pathOf(dir, name), err); });
                            continue;
                        }
                        return common::Fail(posix::PathError("lstat", pathOf(dir, name), err));
                    }
                    if (!S_ISDIR(st.st_mode)) {
                        listed.Add(st.st_size);
                        continue;
                    }
                }
                names.emplace_back(name);
            }
        }
        if (names.empty()) return {};
        std::shared_ptr<const heldDir> from = hold(pending, std::move(fd));
        const portable::WayDown way = portable::WayBelow(dir, *key, id);
        for (std::string& name : names) subdirs.push_back({std::make_shared<const node>(pending.dir, std::move(name), way), from});
        return {};
    }

private:
    // Whether the directory open at fd, whose listing began with the n bytes in the buffer, is to be entered:
    // not when it is one of its own ancestors (a tree mounted into itself), which would be met again at every
    // level below it. Any other is listed under each name it is met by, as a bind mount elsewhere in the tree
    // shows it: two directories may share a device and inode and still be two. Sets the directory's key,
    // and its DirId where that had to be taken: for most directories the first part of the listing tells
    // without a system call more.
    common::Status mayEnter(const node& dir, int fd, ssize_t n, std::optional<portable::DirKey>& key,
                            std::optional<portable::DirId>& id, portable::Listed& listed, bool& enter) const {
        for (ssize_t at = 0; at < n && !key;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf_.get() + at);
            at += e->d_reclen;
            if (e->d_name[0] == '.' && e->d_name[1] == '\0') key = e->d_ino;
        }
        // A listing whose first part has no "." (some FUSE file systems leave it out) is known by its inode.
        if (!key || portable::KeyAbove(dir, *key)) {
            if (!id) {
                id = idOf(fd);
                if (!id) return missedDir("fstat", dir, errno, listed);
            }
            if (!key) key = id->inode;
            auto reopened = [this](const node& above) -> std::optional<portable::DirId> {
                if (!above.parent) return root_.id;
                posix::Fd again(openFrom(root_, root_.fd.get(), root_.dir.get(), above));
                return again ? idOf(again.get()) : std::nullopt;
            };
            if (portable::IsAncestor(dir, *key, *id, reopened)) return {};
        }
        enter = true;
        return {};
    }

    static std::optional<portable::DirId> idOf(int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0) return std::nullopt;
        return portable::DirId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }

    // A directory that could not be opened, or whose status could not be taken: gone since it was listed,
    // left out, or the end of the walk (always for the root).
    static common::Status missedDir(const char* op, const node& dir, int err, portable::Listed& listed) {
        switch (dir.parent ? portable::WalkMissPosix(err) : portable::WalkMiss::Ends) {
        case portable::WalkMiss::Vanished: return {};
        case portable::WalkMiss::Denied:
            listed.LeaveOut([&] { return posix::PathError(op, pathOf(dir), err); });
            return {};
        case portable::WalkMiss::Ends: break;
        }
        return common::Fail(posix::PathError(op, pathOf(dir), err));
    }

    // Whether the directory open at fd is on procfs, whose listings fail in ways of their own.
    static bool onProcfs(int fd) {
        struct statfs fsInfo;
        return ::fstatfs(fd, &fsInfo) == 0 && fsInfo.f_type == PROC_SUPER_MAGIC;
    }

    // The directory the subdirectories of `pending` are to be opened from: itself, held open, while the walk
    // holds fewer than mostHeld; else the one it was opened from.
    std::shared_ptr<const heldDir> hold(const pendingDir& pending, posix::Fd fd) {
        if (!pending.dir->parent) return nullptr;  // the root is held for the whole walk anyway
        if (root_.held.fetch_add(1, std::memory_order_relaxed) >= mostHeld) {
            root_.held.fetch_sub(1, std::memory_order_relaxed);
            return pending.from;
        }
        return std::make_shared<const heldDir>(pending.dir, std::move(fd), root_.held);
    }

    // Room for several hundred entries: most directories come in one call.
    static constexpr size_t bufSize = 64 * 1024;
    const rootDir& root_;
    portable::Progress& progress_;
    std::unique_ptr<char[]> buf_;
};

}  // namespace

common::Result<TreeTotal> TreeSize(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return common::Fail(posix::PathError("lstat", path, EINVAL));
    rootDir root;
    root.dir = std::make_shared<const node>(nullptr, std::string(path), portable::WayDown{});
    struct stat st {};
    if (::lstat(root.dir->name.c_str(), &st) != 0) return common::Fail(posix::PathError("lstat", path, errno));
    if (!S_ISDIR(st.st_mode)) {
        TreeTotal own;
        own.size = static_cast<int64_t>(st.st_size);
        return own;
    }

    root.fd = posix::Fd(::open(root.dir->name.c_str(), dirFlags));
    if (!root.fd) return common::Fail(posix::PathError("open", path, errno));
    if (::fstat(root.fd.get(), &st) != 0) return common::Fail(posix::PathError("fstat", path, errno));
    root.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return portable::WalkTree<lister>(pendingDir{root.dir, nullptr}, root, UsableProcessors());
}

}  // namespace platform
