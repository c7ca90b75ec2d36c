// The FUSE file system of chosen inode numbers, served through libfuse's path-based interface on a thread.
#define FUSE_USE_VERSION 31
#include "support/fuse_idtree.h"

#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

// Answers requests by working out the entry from the path alone: idLookup walks the path and folds
// each way back into the directory it repeats, idPlain gives the entry at what is left, and idStat
// turns that into attributes. No tree is stored, and the callbacks keep no state between requests.
// IdTreeMount mounts first, then runs the library's loop on its own thread; its destructor must
// end the mount before it joins that thread, and frees the library's object last.
constexpr size_t deepLevels = 150, backAt = 100, backTo = 3, twinAt = 120;

struct idEntry {
    bool dir = false;
    ino_t ino = 0;
    off_t size = 0;
    std::vector<std::string> names;  // a directory's, without "." and ".."
};

idEntry idDir(ino_t ino, std::vector<std::string> names) { return {true, ino, 0, std::move(names)}; }
// File numbers lie above 1,000,000, clear of the directories' 1 to 250. Files of equal size share
// one, so top.bin and the f.bin files of 1 byte under /deep are all 1000001.
idEntry idFile(off_t size) { return {false, static_cast<ino_t>(1000000 + size), size, {}}; }

// The entry at a path of the tree without its ways back.
std::optional<idEntry> idPlain(const std::vector<std::string>& at) {
    using v = std::vector<std::string>;
    if (at.empty()) return idDir(1, {"top.bin", "x", "y", "loop", "deep"});
    if (at == v{"top.bin"}) return idFile(1);
    if (at == v{"x"}) return idDir(7, {"f.bin"});
    if (at == v{"x", "f.bin"}) return idFile(1000);
    if (at == v{"y"}) return idDir(7, {"f.bin", "z"});
    if (at == v{"y", "f.bin"}) return idFile(20);
    if (at == v{"y", "z"}) return idDir(9, {"f.bin"});
    if (at == v{"y", "z", "f.bin"}) return idFile(300);
    if (at == v{"loop"}) return idDir(5, {"l.bin", "back"});
    if (at == v{"loop", "l.bin"}) return idFile(4000);
    if (at[0] != "deep") return std::nullopt;
    // k counts the c levels: deep, c, c gives k = 2 and the number 102. What follows them is left
    // in rest, so one branch serves all 151 directories from k = 0 to 150.
    size_t k = 0;
    while (1 + k < at.size() && at[1 + k] == "c") ++k;
    if (k > deepLevels) return std::nullopt;
    const v rest(at.begin() + static_cast<std::ptrdiff_t>(1 + k), at.end());
    if (rest.empty()) {
        v names{"f.bin"};
        if (k < deepLevels) names.push_back("c");
        if (k == backAt) names.push_back("back");
        if (k == twinAt) names.push_back("twin");
        return idDir(static_cast<ino_t>(100 + k), names);
    }
    if (rest == v{"f.bin"}) return idFile(1);
    if (k == twinAt && rest == v{"twin"}) return idDir(7, {"t.bin"});
    if (k == twinAt && rest == v{"twin", "t.bin"}) return idFile(50000);
    return std::nullopt;
}

// The entry at a path, each way back taken to the directory it repeats.
std::optional<idEntry> idLookup(std::string_view path) {
    std::vector<std::string> at;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string part(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        // The leading slash gives an empty part, so the path / ends with at empty, the root.
        if (part.empty()) continue;
        std::optional<idEntry> here = idPlain(at);
        // A step must be a name its directory lists, so past this check back can occur just in
        // /loop and at k = 100.
        if (!here || !here->dir || std::find(here->names.begin(), here->names.end(), part) == here->names.end()) {
            return std::nullopt;
        }
        if (part != "back") {
            at.push_back(part);
        } else if (at.size() == 1) {
            at.clear();  // /loop/back: the root
        } else {
            // Cuts at from 101 parts to 4, deep and three c, which is number 103. Since at never
            // holds back itself, it stays short however often a path goes round.
            at.resize(1 + backTo);  // /deep/c x100/back: /deep/c/c/c
        }
    }
    return idPlain(at);
}

struct stat idStat(const idEntry& e) {
    struct stat st {};
    st.st_ino = e.ino;
    st.st_mode = e.dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    st.st_nlink = e.dir ? 2 : 1;
    st.st_size = e.size;
    return st;
}

void* idInit(fuse_conn_info*, fuse_config* cfg) {
    cfg->use_ino = 1;  // the numbers above, not the library's own
    return nullptr;
}

int idGetattr(const char* path, struct stat* st, fuse_file_info*) {
    std::optional<idEntry> e = idLookup(path);
    if (!e) return -ENOENT;
    *st = idStat(*e);
    return 0;
}

int idReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    std::optional<idEntry> e = idLookup(path);
    if (!e) return -ENOENT;
    if (!e->dir) return -ENOTDIR;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    std::string base(path);
    if (base.back() != '/') base.push_back('/');
    for (const std::string& name : e->names) {
        // Each name that idPlain lists resolves, so the result is used unchecked. For back it is
        // the ancestor's entry, so the listing shows the same number as idGetattr.
        struct stat st = idStat(*idLookup(base + name));
        fill(buf, name.c_str(), &st, 0, fuse_fill_dir_flags{});
    }
    return 0;
}

int idOpen(const char* path, fuse_file_info*) { return idLookup(path) ? 0 : -ENOENT; }

// Path and offset do not matter, because the files are the one byte i throughout; how long a file
// is comes from the size idGetattr reports.
int idRead(const char*, char* buf, size_t size, off_t, fuse_file_info*) {
    std::memset(buf, 'i', size);
    return static_cast<int>(size);
}

fuse_operations idOperations() {
    fuse_operations ops{};
    ops.init = idInit;
    ops.getattr = idGetattr;
    ops.readdir = idReaddir;
    ops.open = idOpen;
    ops.read = idRead;
    return ops;
}

}  // namespace

struct IdTreeMount::served {
    fuse* f = nullptr;
    std::string mountPoint;
    std::thread loop;
};

IdTreeMount::IdTreeMount(const std::string& mountPoint) {
    static const fuse_operations ops = idOperations();
    char name[] = "scout-idtree";
    char* argv[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    auto s = std::make_unique<served>();
    s->f = fuse_new(&args, &ops, sizeof ops, nullptr);
    fuse_opt_free_args(&args);
    if (!s->f) {
        error_ = "libfuse could not make a file system";
        return;
    }
    if (fuse_mount(s->f, mountPoint.c_str()) != 0) {
        fuse_destroy(s->f);
        error_ = "a FUSE file system cannot be mounted here (no /dev/fuse, or no right to mount)";
        return;
    }
    s->mountPoint = mountPoint;
    // The pointer is captured by value, since s is moved into served_ while the thread may already
    // be running.
    s->loop = std::thread([f = s->f] { fuse_loop(f); });
    served_ = std::move(s);
}

IdTreeMount::~IdTreeMount() {
    // served_ is set only once the mount and the thread exist, so a failed constructor leaves
    // nothing to undo here.
    if (!served_) return;
    // Unmounted from outside, the file system's connection ends and with it the loop's wait for the next
    // request; only then does the library close the connection's descriptor, which the loop reads.
    if (::umount2(served_->mountPoint.c_str(), 0) != 0) ::umount2(served_->mountPoint.c_str(), MNT_DETACH);
    served_->loop.join();
    fuse_unmount(served_->f);
    fuse_destroy(served_->f);
}

}  // namespace testsupport
