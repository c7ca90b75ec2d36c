// The stalling FUSE file system: libfuse's high-level interface, served by a forked process with a thread
// per request, so that a request held for ever holds only its own thread.
#define FUSE_USE_VERSION 35
#include "support/stallfs.h"

#include <fcntl.h>
#include <fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace testsupport {
namespace {

// Mount forks a server process that mounts a small tree on a new folder and answers requests from
// a fixed table, at once, late or never, depending on the path. Pipes join the two processes: the
// server reports whether mounting worked, sends a byte for each request it holds, and confirms
// when the hive is armed. These globals are filled in the server after the fork, so the parent's
// copies keep their initial values. The destructor releases held requests before it ends the
// server, and also cleans up after a Mount that failed half-way.
int stuckEvents = -1;  // in the server: where it tells of a request it holds
std::string hiveBytes;  // in the server: the content of "hive"
// Atomic because the control thread sets it while request threads read it.
std::atomic<bool> hiveArmed{false};

struct node {
    bool dir;
    std::string content;
};

// The hive is not in this table, as its bytes come from Mount; the callbacks treat it apart, and a
// listing of the root does not show it.
const std::map<std::string, node>& tree() {
    static const std::map<std::string, node> t = {
        {"/", {true, ""}},
        {"/ok", {true, ""}},
        {"/ok/a.txt", {false, std::string(10, 'a')}},
        {"/ok/sub", {true, ""}},
        {"/ok/sub/b.txt", {false, std::string(20, 'b')}},
        {"/slow", {true, ""}},
        {"/slow/c.txt", {false, std::string(7, 'c')}},
        {"/stuck", {true, ""}},
        {"/deep", {true, ""}},
        {"/deep/d.txt", {false, std::string(3, 'd')}},
        {"/deep/stuck", {true, ""}},
        {"/dead", {false, ""}},
    };
    return t;
}

// The added slash keeps a sibling such as "/slower" from counting as part of "/slow".
bool under(const std::string& path, const std::string& dir) { return path == dir || path.starts_with(dir + "/"); }

// Tells the parent first, which is what WaitStuck waits for, then parks this thread. The loop is
// needed because pause returns after a handled signal.
[[noreturn]] void holdForEver() {
    (void)!::write(stuckEvents, "s", 1);
    for (;;) ::pause();
}

void delayIfSlow(const std::string& path) {
    if (under(path, "/slow")) std::this_thread::sleep_for(StallFs::SlowDelay);
}

int getattrOp(const char* p, struct stat* st, fuse_file_info*) {
    const std::string path = p;
    // The table still has an entry for /dead, so the root's listing shows it although its status
    // is never answered.
    if (path == "/dead") holdForEver();
    delayIfSlow(path);
    // Without bytes from Mount this is skipped, and the lookup below answers that no such file
    // exists.
    if (path == "/hive" && !hiveBytes.empty()) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(hiveBytes.size());
        st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = StallFs::StallFsTime;
        return 0;
    }
    auto it = tree().find(path);
    if (it == tree().end()) return -ENOENT;
    std::memset(st, 0, sizeof *st);
    st->st_mode = it->second.dir ? S_IFDIR | 0755 : S_IFREG | 0644;
    st->st_nlink = it->second.dir ? 2 : 1;
    st->st_size = static_cast<off_t>(it->second.dir ? 4096 : it->second.content.size());
    st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = StallFs::StallFsTime;
    return 0;
}

int readdirOp(const char* p, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    const std::string path = p;
    // Matches both /stuck and /deep/stuck. Only the listing is held; getattrOp answers their
    // status from the table.
    if (path.ends_with("/stuck")) holdForEver();
    delayIfSlow(path);
    auto it = tree().find(path);
    if (it == tree().end() || !it->second.dir) return -ENOTDIR;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    // The root already ends in a slash; adding another would match nothing.
    const std::string prefix = path == "/" ? "/" : path + "/";
    for (const auto& [name, n] : tree()) {
        if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
        std::string rest = name.substr(prefix.size());
        // Only direct children are listed: for "/ok/", "/ok/a.txt" leaves "a.txt", while
        // "/ok/sub/b.txt" leaves "sub/b.txt" and is passed over.
        if (rest.find('/') == std::string::npos) fill(buf, rest.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int openOp(const char* p, fuse_file_info* fi) {
    delayIfSlow(p);
    if (std::string(p) == "/hive" && !hiveBytes.empty()) {
        fi->direct_io = 1;  // every read comes here, at its own offset: none is answered from a cache
        return 0;
    }
    return tree().contains(p) ? 0 : -ENOENT;
}

int readOp(const char* p, char* buf, size_t size, off_t offset, fuse_file_info*) {
    const bool hive = std::string(p) == "/hive" && !hiveBytes.empty();
    // Checked before the offset, so that once armed even a read past the end is held.
    if (hive && hiveArmed.load()) holdForEver();
    auto it = tree().find(p);
    if (!hive && it == tree().end()) return -ENOENT;
    // For the hive the iterator is the end of the table and must not be followed; the hive case is
    // chosen first.
    const std::string& c = hive ? hiveBytes : it->second.content;
    if (offset >= static_cast<off_t>(c.size())) return 0;
    // Reading 4096 bytes of the 20-byte file at offset 15 gives min(4096, 5), so 5 bytes.
    size_t n = std::min(size, c.size() - static_cast<size_t>(offset));
    std::memcpy(buf, c.data() + offset, n);
    return static_cast<int>(n);
}

[[noreturn]] void serve(const std::string& mount, int ready, int events, int control, int armed) {
    stuckEvents = events;
    // Waits for the parent's single byte. The flag is set before the confirmation is written, so a
    // read that begins after the confirmation finds it set.
    std::thread([control, armed] {
        char c;
        if (::read(control, &c, 1) == 1) {
            hiveArmed = true;
            (void)!::write(armed, "a", 1);
        }
    }).detach();
    static fuse_operations ops{};
    ops.getattr = getattrOp;
    ops.readdir = readdirOp;
    ops.open = openOp;
    ops.read = readOp;
    char name[] = "stallfs";
    char* argv[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    fuse* f = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!f || fuse_mount(f, mount.c_str()) != 0) {
        (void)!::write(ready, "F", 1);
        ::_exit(1);
    }
    (void)!::write(ready, "M", 1);
    fuse_loop_config* config = fuse_loop_cfg_create();
    // Each held request keeps its thread for good, so this limit also bounds how many can be held
    // while others are still answered.
    fuse_loop_cfg_set_max_threads(config, 64);
    fuse_loop_mt(f, config);
    ::_exit(0);
}

// Waits for one byte on fd for up to timeout: the byte, or 0.
char readByte(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return 0;
    char c = 0;
    // A closed pipe wakes poll and reads as 0 bytes, so a server that dies before reporting fails
    // Mount at once instead of after the full wait.
    return ::read(fd, &c, 1) == 1 ? c : 0;
}

}  // namespace

std::unique_ptr<StallFs> StallFs::Mount(std::string& why, std::string hive) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why = std::string("/dev/fuse cannot be opened here: ") + std::strerror(errno);
        return nullptr;
    }
    // Owned from here on, so each early return runs the destructor, which copes with members not
    // yet set.
    std::unique_ptr<StallFs> fs(new StallFs);
    char dir[] = "/tmp/scout-stallfs-XXXXXX";
    if (!::mkdtemp(dir)) {
        why = std::string("mkdtemp: ") + std::strerror(errno);
        return nullptr;
    }
    fs->mount_ = dir;
    int ready[2], events[2], control[2], armed[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(events, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0 ||
        ::pipe2(armed, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(events[0]);
        ::close(control[1]);
        ::close(armed[0]);
        hiveBytes = std::move(hive);
        // serve never returns, which keeps the child from running on as a second copy of the test
        // program.
        serve(fs->mount_, ready[1], events[1], control[0], armed[1]);
    }
    ::close(ready[1]);
    ::close(events[1]);
    ::close(control[0]);
    ::close(armed[1]);
    fs->control_ = control[1];
    fs->armed_ = armed[0];
    fs->server_ = pid;
    fs->events_ = events[0];
    char got = readByte(ready[0], std::chrono::seconds(20));
    ::close(ready[0]);
    if (got != 'M') {
        why = "the FUSE file system could not be mounted here (no right to mount?)";
        return nullptr;  // the destructor ends the server
    }
    return fs;
}

StallFs::~StallFs() {
    struct stat st {};
    // This asks the server itself for the root's status, so it must come before the kill.
    if (server_ > 0 && ::stat(mount_.c_str(), &st) == 0) {
        // The connection's number is the minor device number of the mount.
        std::ofstream abort("/sys/fs/fuse/connections/" + std::to_string(minor(st.st_dev)) + "/abort");
        if (abort) abort << "1" << std::flush;
    }
    ::umount2(mount_.c_str(), MNT_DETACH);
    // The check matters: with the initial -1, kill would signal every process this user may
    // signal.
    if (server_ > 0) {
        // Closing the server's device aborts the connection too, where no control folder is mounted.
        ::kill(static_cast<pid_t>(server_), SIGKILL);
        ::waitpid(static_cast<pid_t>(server_), nullptr, 0);
    }
    for (int fd : {events_, control_, armed_}) {
        if (fd >= 0) ::close(fd);
    }
    // Works only after the unmount above, because a mount point cannot be removed.
    if (!mount_.empty()) ::rmdir(mount_.c_str());
}

// Each call uses up one byte, so a second call waits for another held request.
bool StallFs::WaitStuck(std::chrono::milliseconds timeout) { return readByte(events_, timeout) == 's'; }

void StallFs::Arm() {
    (void)!::write(control_, "a", 1);
    readByte(armed_, std::chrono::seconds(20));
}

}  // namespace testsupport
