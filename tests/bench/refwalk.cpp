// A plain parallel tree walk with a fixed number of threads, as a yardstick for the directory-size request:
// prints the link-status size of every entry below the root that is not a directory, as maketree counts.
//   refwalk THREADS DIR
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex mu;
std::condition_variable cv;
std::vector<std::string> pending;
int busy = 0;
std::atomic<int64_t> total{0};

void fail(const std::string& what) {
    std::fprintf(stderr, "refwalk: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Lists one directory: sizes of its other entries, paths of its subdirectories.
int64_t list(const std::string& dir, std::vector<std::string>& subdirs) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail(dir);
    DIR* d = ::fdopendir(fd);
    if (!d) fail(dir);
    int64_t size = 0;
    while (const dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (e->d_type != DT_DIR) {
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) fail(dir + "/" + name);
            if (!S_ISDIR(st.st_mode)) {
                size += st.st_size;
                continue;
            }
        }
        subdirs.push_back(dir + "/" + name);
    }
    ::closedir(d);
    return size;
}

void work() {
    std::vector<std::string> found;
    int64_t sum = 0;
    std::unique_lock lock(mu);
    for (;;) {
        cv.wait(lock, [] { return !pending.empty() || busy == 0; });
        if (pending.empty()) break;
        std::string dir = std::move(pending.back());
        pending.pop_back();
        ++busy;
        lock.unlock();
        found.clear();
        sum += list(dir, found);
        lock.lock();
        --busy;
        for (std::string& s : found) pending.push_back(std::move(s));
        cv.notify_all();
    }
    total += sum;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = argc == 3 ? std::atoi(argv[1]) : 0;
    if (threads < 1) {
        std::fprintf(stderr, "usage: refwalk THREADS DIR\n");
        return 2;
    }
    pending.push_back(argv[2]);
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    std::printf("%lld\n", static_cast<long long>(total.load()));
    return 0;
}
