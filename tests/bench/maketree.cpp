// Builds the deterministic benchmark tree and prints its expected total: the link-status size of every
// entry below the root that is not a directory, counted once per name.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

uint64_t state = 0x5eed;
uint64_t next() {  // splitmix64: the same tree on every machine
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}
uint64_t between(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo + 1); }

void fail(const std::string& what) {
    std::fprintf(stderr, "maketree: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

int64_t total = 0;
long files = 0, dirs = 0, links = 0, hardlinks = 0;
std::vector<std::string> somefiles;

void makeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) fail(path);
    off_t size = static_cast<off_t>(between(0, 64 * 1024));
    if (ftruncate(fd, size) != 0) fail(path);  // sparse: quick to make, still counts its full size
    ::close(fd);
    total += size;
    ++files;
    if (somefiles.size() < 64 && next() % 4096 == 0) somefiles.push_back(path);
}

void makeLink(const std::string& path, const std::string& target) {
    if (symlink(target.c_str(), path.c_str()) != 0) fail(path);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) fail(path);
    total += st.st_size;
    ++links;
}

void fill(const std::string& dir, int depth) {
    if (mkdir(dir.c_str(), 0755) != 0) fail(dir);
    ++dirs;
    // Three levels of directories (a few leaves go one level further); files sit in the deepest ones.
    bool inner = depth < 3 || (depth == 3 && next() % 64 == 0);
    int subdirs = inner ? (depth < 2 ? 20 : depth == 2 ? 18 : 2) : 0;
    int entries = inner ? static_cast<int>(between(20, 24)) : static_cast<int>(between(20, 60));
    for (int i = 0; i < subdirs; ++i) fill(dir + "/d" + std::to_string(i), depth + 1);
    for (int i = subdirs; i < entries; ++i) {
        std::string name = dir + "/f" + std::to_string(i) + (i % 7 == 0 ? ".dat" : ".txt");
        if (next() % 3000 == 0) makeLink(name + ".lnk", next() % 2 ? "../d0" : "f0.txt");
        else makeFile(name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: maketree DIR (DIR must not exist)\n");
        return 2;
    }
    std::string root = argv[1];
    fill(root, 0);
    // A few hard links: a second name for a file counts again, as it does for a per-name walk.
    for (size_t i = 0; i < somefiles.size() && i < 8; ++i) {
        std::string name = root + "/hard" + std::to_string(i);
        if (link(somefiles[i].c_str(), name.c_str()) != 0) fail(name);
        struct stat st;
        if (lstat(name.c_str(), &st) != 0) fail(name);
        total += st.st_size;
        ++hardlinks;
    }
    std::printf("%lld\n", static_cast<long long>(total));
    std::fprintf(stderr, "maketree: %ld files, %ld directories, %ld symlinks, %ld hard links\n", files, dirs, links,
                 hardlinks);
    return 0;
}
