// The parallel directory walk: its sharing of work among threads, and its answers on real trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "filescout_treesize.h"
#include "platform/dirsize.h"
#include "platform/portable/treewalk.h"
#include "platform/portable/vanished.h"
#include "platform/sysname.h"
#include "support/devread.h"
#include "support/tempdir.h"

#ifndef _WIN32
#include <sched.h>
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;

bool onWindows() { return platform::SystemName() == "windows"; }

std::string utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// ---- The shared walk, on a tree that exists only as numbers -------------------------------------------

// A complete tree of `nodes` directories, each with `fanout` subdirectories and `files` files of a size
// that depends on the directory. Records which threads listed; can fail at one listing; can hold up one
// listing until a second thread has listed, so that threads surely overlap.
struct NumberTree {
    uint32_t nodes = 0, fanout = 0, files = 0;
    std::optional<uint32_t> failAtListing;
    std::optional<uint32_t> awaitSecondThreadAt;
    uint32_t refuseLeavesEvery = 0;  // every such leaf directory is refused to the walk (0: none)
    int64_t largeFiles = 0;          // where not 0, every file has this size
    std::chrono::microseconds firstListingTakes{0};  // as a directory read from the device does
    std::string deviceFile;  // read from the device by the first listing, where not empty
    mutable bool readFromDevice = false;  // the first listing's read was counted as the device's
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    mutable std::set<std::thread::id> threads;
    mutable std::atomic<uint32_t> listings{0};

    int64_t fileSize(uint32_t n) const { return largeFiles ? largeFiles : n % 7 + 1; }
    bool isLeaf(uint32_t n) const { return uint64_t{n} * fanout + 1 >= nodes; }
    bool refused(uint32_t n) const { return refuseLeavesEvery && isLeaf(n) && n % refuseLeavesEvery == 0; }
    uint64_t Refused() const {
        uint64_t count = 0;
        for (uint32_t n = 0; n < nodes; ++n) count += refused(n);
        return count;
    }
    int64_t Expected() const {
        int64_t total = 0;
        for (uint32_t n = 0; n < nodes; ++n) {
            if (!refused(n)) total += fileSize(n) * files;
        }
        return total;
    }
};

class numberLister {
public:
    using Dir = uint32_t;
    explicit numberLister(const NumberTree& t) : t_(t) {}
    common::Status List(uint32_t n, std::vector<uint32_t>& subdirs, platform::portable::Listed& listed,
                        const std::atomic<bool>&) {
        uint32_t listing = ++t_.listings;
        if (listing == 1) {
            if (!t_.deviceFile.empty()) t_.readFromDevice = testsupport::ReadFromTheDevice(t_.deviceFile);
            std::this_thread::sleep_for(t_.firstListingTakes);
        }
        {
            std::unique_lock lock(t_.mu);
            t_.threads.insert(std::this_thread::get_id());
            t_.cv.notify_all();
            // A walk that never starts a thread waits here in vain, and the test says so.
            if (t_.awaitSecondThreadAt == listing) {
                t_.cv.wait_for(lock, std::chrono::seconds(10), [&] { return t_.threads.size() > 1; });
            }
        }
        if (t_.failAtListing == listing) return common::Fail("listing failed");
        if (t_.refused(n)) {
            listed.LeaveOut([&] { return common::Error("refused " + std::to_string(n)); });
            return {};
        }
        for (uint32_t c = n * t_.fanout + 1; c <= n * t_.fanout + t_.fanout && c < t_.nodes; ++c) subdirs.push_back(c);
        listed.size = t_.fileSize(n) * t_.files;
        listed.entries = t_.files + subdirs.size();
        return {};
    }

private:
    const NumberTree& t_;
};

common::Result<platform::TreeTotal> walkNumbers(const NumberTree& t, unsigned processors) {
    return platform::portable::WalkTree<numberLister>(0u, t, processors);
}

TEST(FilescoutTreeWalk, EveryThreadCountGivesTheSameTotal) {
    for (unsigned processors : {1u, 2u, 8u}) {
        SCOPED_TRACE(processors);
        NumberTree t;
        t.nodes = 3000;
        t.fanout = 5;
        t.files = 4;
        // By then the walk has seen far more entries than it lists alone.
        if (processors > 1) t.awaitSecondThreadAt = 300;
        EXPECT_EQ(filescouttest::SizeOrFailed(walkNumbers(t, processors)), t.Expected());
        EXPECT_EQ(t.listings, t.nodes);
        // More threads than processors only for threads seen waiting: the one held up here, or one that the
        // machine's load kept from running.
        EXPECT_LE(t.threads.size(), platform::portable::MostThreads);
        if (processors > 1) {
            EXPECT_GT(t.threads.size(), 1u);
        }
    }
}

TEST(FilescoutTreeWalk, SmallTreesStayOnTheCallersThread) {
    struct Case {
        uint32_t nodes, fanout, files;
    };
    // One directory; a few with a few files each; a chain much deeper than any stack would allow.
    for (Case c : {Case{1, 0, 0}, Case{40, 3, 5}, Case{200000, 1, 0}}) {
        SCOPED_TRACE(c.nodes);
        // Also on a busy machine: a walk that the scheduler keeps from running is slow, but not waiting for
        // the device.
        NumberTree t;
        t.nodes = c.nodes;
        t.fanout = c.fanout;
        t.files = c.files;
        EXPECT_EQ(filescouttest::SizeOrFailed(walkNumbers(t, 8)), t.Expected());
        EXPECT_EQ(t.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
}

TEST(FilescoutTreeWalk, AnErrorEndsTheWalkForAllThreads) {
    for (unsigned maxThreads : {1u, 8u}) {
        // At the root, before any thread is started; and later, with several threads at work.
        for (uint32_t failAt : {1u, 600u}) {
            SCOPED_TRACE(std::to_string(maxThreads) + " threads, failing at listing " + std::to_string(failAt));
            NumberTree t;
            t.nodes = 20000;
            t.fanout = 4;
            t.files = 3;
            t.failAtListing = failAt;
            if (maxThreads > 1 && failAt > 300) t.awaitSecondThreadAt = 300;
            auto total = walkNumbers(t, maxThreads);
            ASSERT_FALSE(total);
            EXPECT_EQ(total.error().Message(), "listing failed");
            // The others stop at once; only what was under way when the error came is still listed.
            EXPECT_LT(t.listings, t.nodes / 2);
            if (t.awaitSecondThreadAt) {
                EXPECT_GT(t.threads.size(), 1u);
            }
        }
    }
}

// Directories refused to the walk add nothing and are counted, whichever thread met them; the walk goes on.
// A sum past the largest signed 64-bit count stays there instead of wrapping round to a negative size.
TEST(FilescoutTreeWalk, RefusedDirectoriesAreLeftOutAndLargeSumsStayAtTheLargestSize) {
    for (unsigned processors : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(processors) + " processors");
        NumberTree t;
        t.nodes = 3000;
        t.fanout = 3;
        t.files = 2;
        t.refuseLeavesEvery = 10;
        if (processors > 1) t.awaitSecondThreadAt = 300;
        auto total = walkNumbers(t, processors);
        ASSERT_TRUE(total) << total.error().Message();
        EXPECT_EQ(total->size, t.Expected());
        EXPECT_EQ(total->leftOut, t.Refused());
        ASSERT_GT(t.Refused(), 100u);
        ASSERT_TRUE(total->firstLeftOut);
        EXPECT_TRUE(total->firstLeftOut->Message().starts_with("refused ")) << total->firstLeftOut->Message();
        EXPECT_EQ(t.listings, t.nodes);

        NumberTree large;
        large.nodes = 400;
        large.fanout = 3;
        large.files = 1;
        large.largeFiles = INT64_MAX / 3;
        EXPECT_EQ(filescouttest::SizeOrFailed(walkNumbers(large, processors)), INT64_MAX);
    }
    using platform::portable::AddSizes;
    EXPECT_EQ(AddSizes(INT64_MAX - 1, 1), INT64_MAX);
    EXPECT_EQ(AddSizes(INT64_MAX - 1, 2), INT64_MAX);
    EXPECT_EQ(AddSizes(INT64_MAX, INT64_MAX), INT64_MAX);
    EXPECT_EQ(AddSizes(40, 2), 42);
}

TEST(FilescoutTreeWalk, ThreadsAsProcessorsAllowPlusThoseWaitingForTheDevice) {
    using platform::portable::WalkLoad;
    using std::chrono::microseconds;
    struct Case {
        const char* what;
        WalkLoad load;
        size_t wanted, start;
    };
    constexpr size_t large = 100000;  // entries that pay for every processor
    const microseconds warm{large};   // a microsecond an entry
    //                                               processors most threads busy waiting pending seen elapsed [slow before]
    const Case cases[] = {
        {"the caller alone at the start", {8, 32, 1, 0, 0, 1, 20, microseconds(200)}, 1, 0},
        {"nothing pending, nothing waiting", {8, 32, 1, 0, 0, 0, 20, microseconds(200)}, 1, 0},
        {"an entry short of a second thread", {8, 32, 1, 0, 0, 5, 511, microseconds(2000)}, 1, 0},
        {"a second thread earned", {8, 32, 1, 0, 0, 5, 512, microseconds(2000)}, 2, 1},
        {"a tree large enough for all processors", {8, 32, 1, 0, 0, 20, large, warm}, 8, 7},
        {"idle threads take the pending directories first", {8, 32, 8, 5, 0, 2, large, warm}, 8, 0},
        {"threads waiting for the device free their processors", {8, 32, 8, 8, 3, 10, large, warm}, 11, 3},
        {"as many extra threads as pending directories", {8, 32, 8, 8, 8, 2, large, warm}, 16, 2},
        {"waiting threads and nothing pending", {8, 32, 8, 8, 8, 0, large, warm}, 16, 0},
        {"never more than the most", {8, 32, 30, 30, 28, 10, large, warm}, 32, 2},
        {"the system gave no more threads", {8, 5, 5, 5, 5, 10, large, warm}, 5, 0},
        {"two processors, both waiting", {2, 32, 2, 2, 2, 40, large, warm}, 4, 2},
        {"one processor, waiting", {1, 32, 1, 1, 1, 40, large, warm}, 2, 1},
        {"the waiting threads got their data: no more are started", {2, 32, 6, 6, 0, 40, large, warm}, 2, 0},
        {"a cold first listing: a thread for every pending directory", {8, 32, 1, 0, 0, 20, 30, microseconds(3000)}, 32, 19},
        {"slow from the start, on one processor", {1, 32, 1, 0, 0, 40, 30, microseconds(3000)}, 32, 31},
        {"slow from the start, the system gave no more threads", {8, 5, 5, 5, 0, 40, 30, microseconds(3000)}, 5, 0},
        {"slow, with nothing left to list", {8, 32, 1, 0, 0, 0, 0, microseconds(3000)}, 32, 0},
        {"entries as fast as warm ones, never slow", {8, 32, 20, 20, 0, 40, 5000, microseconds(3000)}, 8, 0},
        {"as fast now, but slow at the start", {8, 32, 20, 20, 0, 40, 5000, microseconds(3000), true}, 32, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::portable::WantedThreads(c.load), c.wanted);
        EXPECT_EQ(platform::portable::ThreadsToStart(c.load), c.start);
    }
}

// Listings block, as reads of a slow device do, until enough of them are under way at once: a walk that
// lists on no more threads than processors never gets there, and the test says so.
struct GatedTree : NumberTree {
    uint32_t gateFrom = 0;  // listings from this one on wait at the gate
    size_t gateOpensAt = 0;  // listings under way that open it for good
    mutable size_t inFlight = 0, mostInFlight = 0;
    mutable bool opened = false, gaveUp = false;
};

class gatedLister {
public:
    using Dir = uint32_t;
    explicit gatedLister(const GatedTree& t) : t_(t), inner_(t) {}
    common::Status List(uint32_t n, std::vector<uint32_t>& subdirs, platform::portable::Listed& listed,
                        const std::atomic<bool>& stop) {
        {
            std::unique_lock lock(t_.mu);
            t_.mostInFlight = std::max(t_.mostInFlight, ++t_.inFlight);
            if (t_.inFlight >= t_.gateOpensAt) t_.opened = true;
            t_.cv.notify_all();
            // Waiting in vain opens the gate too, so that a walk without enough threads ends soon.
            if (t_.listings >= t_.gateFrom && !t_.cv.wait_for(lock, std::chrono::seconds(5), [&] { return t_.opened; })) {
                t_.gaveUp = t_.opened = true;
            }
        }
        common::Status status = inner_.List(n, subdirs, listed, stop);
        std::lock_guard lock(t_.mu);
        --t_.inFlight;
        return status;
    }

private:
    const GatedTree& t_;
    numberLister inner_;
};

TEST(FilescoutTreeWalk, ThreadsWaitingForTheDeviceLetMoreDirectoriesBeRead) {
    for (unsigned processors : {1u, 2u}) {
        SCOPED_TRACE(processors);
        GatedTree t;
        t.nodes = 3000;
        t.fanout = 5;
        t.files = 4;
        t.gateFrom = 300;  // by then the walk has seen enough entries for a second thread
        t.gateOpensAt = 6;
        auto total = platform::portable::WalkTree<gatedLister>(0u, t, processors);
        EXPECT_EQ(filescouttest::SizeOrFailed(total), t.Expected());
        EXPECT_EQ(t.listings, t.nodes);
        EXPECT_FALSE(t.gaveUp);
        EXPECT_GE(t.mostInFlight, t.gateOpensAt);
        EXPECT_LE(t.threads.size(), platform::portable::MostThreads);
    }
}

TEST(FilescoutTreeWalk, ASmallWalkSlowFromItsFirstListingListsItsSubdirectoriesTogether) {
    for (unsigned processors : {1u, 8u}) {
        SCOPED_TRACE(processors);
        GatedTree t;
        t.nodes = 7;  // the root and its six subdirectories: far fewer entries than pay for a thread warm
        t.fanout = 6;
        t.files = 2;
        t.firstListingTakes = std::chrono::milliseconds(5);
        // Where the system counts a thread's reads from the device, a slow listing that read nothing from it
        // was kept from running, not waiting for the device: the first listing reads from it for real.
        testsupport::TempDir tmp;
        t.deviceFile = (tmp.path() / "on-the-device").string();
        std::ofstream(t.deviceFile, std::ios::binary) << std::string(65536, 'd');
        t.gateFrom = 1;  // every listing after the root's waits until all six are under way
        t.gateOpensAt = 6;
        auto total = platform::portable::WalkTree<gatedLister>(0u, t, processors);
        if (!onWindows() && !t.readFromDevice) GTEST_SKIP() << "no read from the device could be counted here";
        EXPECT_EQ(filescouttest::SizeOrFailed(total), t.Expected());
        EXPECT_FALSE(t.gaveUp);
        EXPECT_EQ(t.mostInFlight, 6u);
    }
}

// ---- Real trees -------------------------------------------------------------------------------------------

void writeFile(const fs::path& p, size_t size) { std::ofstream(p, std::ios::binary) << std::string(size, 'x'); }

// A generated tree of some hundred directories with files of varied sizes, a directory of many names (more
// than one listing call returns on POSIX; fewer under Wine, where making files is slow), empty directories,
// hidden names and names that begin with two or three dots, symbolic links (to a directory above, to a file,
// to nothing) and hard links. The expected total is counted as the tree is made.
struct GeneratedTree {
    testsupport::TempDir tmp;
    fs::path root = tmp.path() / "root";
    int64_t expected = 0;
    int links = 0, hardLinks = 0;
    int wideFiles = onWindows() ? 300 : 2500;

    GeneratedTree() {
        uint64_t state = 12345;
        auto next = [&] { return state = state * 6364136223846793005ull + 1442695040888963407ull, state >> 33; };
        std::vector<fs::path> files;
        for (int a = 0; a < 5; ++a) {
            for (int b = 0; b < 8; ++b) {
                for (int c = 0; c < 6; ++c) {
                    fs::path dir = root / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / ("c" + std::to_string(c));
                    fs::create_directories(dir);
                    for (uint64_t f = 0, n = next() % 9; f < n; ++f) {
                        fs::path file = dir / ((f % 4 == 0 ? "." : "f") + std::to_string(f));
                        size_t size = next() % 5000;
                        writeFile(file, size);
                        expected += static_cast<int64_t>(size);
                        files.push_back(file);
                    }
                }
            }
        }
        fs::create_directories(root / "empty" / "emptier");
        // Names that begin like "." and ".." and are neither.
        fs::create_directories(root / "...d");
        writeFile(root / "...d" / "inner", 17);
        writeFile(root / "..a", 29);
        expected += 17 + 29;
        fs::path wide = root / "wide";
        fs::create_directories(wide);
        for (int f = 0; f < wideFiles; ++f) {
            writeFile(wide / ("a-rather-long-file-name-to-fill-the-buffer-" + std::to_string(f)), 3);
            expected += 3;
        }
        addLink(root / "a1" / "up", root, true);
        addLink(root / "a2" / "b2" / "file-link", files.front(), false);
        addLink(root / "a3" / "nowhere", root / "missing", false);
        for (int i = 0; i < 4; ++i) {
            std::error_code ec;
            fs::path second = root / "a4" / ("hard" + std::to_string(i));
            fs::create_hard_link(files[static_cast<size_t>(i) * 31], second, ec);
            if (ec) continue;
            expected += static_cast<int64_t>(fs::file_size(second));  // a second name counts again
            ++hardLinks;
        }
    }

    // A link adds its own size: the length of its target text on POSIX, nothing on Windows.
    void addLink(const fs::path& link, const fs::path& target, bool directory) {
        std::error_code ec;
        if (directory) fs::create_directory_symlink(target, link, ec); else fs::create_symlink(target, link, ec);
        if (ec) return;
        ++links;
        if (!onWindows()) expected += static_cast<int64_t>(target.native().size());
    }
};

TEST(FilescoutTreeSize, ParallelWalkMatchesAnIndependentCount) {
    GeneratedTree t;
    if (!onWindows()) {
        EXPECT_EQ(t.links, 3);
        EXPECT_EQ(t.hardLinks, 4);
    }
    // Repeated: a race between the threads would show as a total that differs now and then.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        auto total = platform::TreeSize(utf8(t.root));
        ASSERT_TRUE(total) << total.error().Message();
        EXPECT_EQ(total->size, t.expected);
    }
    // Started below, the walk counts that part alone.
    auto wide = platform::TreeSize(utf8(t.root / "wide"));
    EXPECT_EQ(filescouttest::SizeOrFailed(wide), t.wideFiles * 3);
}

// Nested directories, each holding a file "f" of fileSize bytes. With siblings, each level also holds an
// empty directory that the walk lists before the way down (so, taking the last listed first, it opens it
// after the whole way down): the walk still has a directory to open below every level it has left. On
// POSIX they are made by moving the working directory down, so that depth is not limited by how long a
// path the system accepts; on Windows, where the working directory is limited, by extended-length paths.
struct Chain {
    struct Shape {
        int depth;
        std::string name = "d";
        size_t fileSize = 1;
        bool siblings = false;  // POSIX only
    };
    testsupport::TempDir tmp;
    fs::path root = tmp.path() / "root";
    Shape shape;
    std::vector<std::string> way;  // the name taken down at each level

    explicit Chain(Shape shape) : shape(std::move(shape)) {
        fs::create_directory(root);
        if (onWindows()) {
            fs::path dir = extended(root);
            for (int i = 0; i < this->shape.depth; ++i) {
                writeFile(dir / "f", this->shape.fileSize);
                dir /= this->shape.name;
                fs::create_directory(dir);
            }
            return;
        }
        fs::path home = fs::current_path();
        fs::current_path(root);
        for (int i = 0; i < this->shape.depth; ++i) {
            writeFile("f", this->shape.fileSize);
            way.push_back(this->shape.name);
            fs::create_directory(way.back());
            if (this->shape.siblings) {
                std::string other = this->shape.name + "s";
                fs::create_directory(other);
                // The listing's order is the system's: go down by whichever of the two comes last.
                for (const auto& e : fs::directory_iterator(".")) {
                    std::string n = e.path().filename().string();
                    if (n == this->shape.name || n == other) way.back() = n;
                }
            }
            fs::current_path(way.back());
        }
        fs::current_path(home);
    }
    ~Chain() {
        std::error_code ec;
        if (onWindows()) {
            fs::remove_all(extended(root), ec);
            return;
        }
        // Taken down from the bottom, where every path used is short.
        fs::path home = fs::current_path();
        fs::current_path(root, ec);
        for (size_t i = 0; i < way.size() && !ec; ++i) fs::current_path(way[i], ec);
        for (size_t i = way.size(); i-- > 0 && !ec;) {
            fs::current_path("..", ec);
            fs::remove_all(way[i], ec);
        }
        fs::current_path(home, ec);
    }

    int64_t Expected() const { return static_cast<int64_t>(shape.depth) * static_cast<int64_t>(shape.fileSize); }

    static fs::path extended(const fs::path& p) {
        std::string s = utf8(fs::absolute(p));
        std::replace(s.begin(), s.end(), '/', '\\');
        return fs::path(std::u8string(u8"\\\\?\\") + std::u8string(s.begin(), s.end()));
    }
};

#ifndef _WIN32
// Runs f with the process allowed `extra` descriptors beyond those it has open now, and on one processor,
// so that the walk lists on few threads.
template <class F>
auto withFewDescriptors(int extra, F f) {
    // New descriptors take the lowest free numbers: the limit leaves `extra` of them free, however high the
    // numbers of those inherited.
    int open = static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
    rlimit old{};
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(open + extra);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    cpu_set_t all, one;
    EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    }
    sched_setaffinity(0, sizeof one, &one);
    auto result = f();
    sched_setaffinity(0, sizeof all, &all);
    setrlimit(RLIMIT_NOFILE, &old);
    return result;
}
#endif

TEST(FilescoutTreeSize, ADeepChainIsSummedWithoutHoldingEveryLevel) {
    // Under Wine each step down costs a lookup per level above it; 150 levels pass MAX_PATH well enough.
    Chain chain({onWindows() ? 150 : 1500});
#ifndef _WIN32
    // A walk that kept the directories above open would need one descriptor per level.
    auto total = withFewDescriptors(64, [&] { return platform::TreeSize(utf8(chain.root)); });
#else
    auto total = platform::TreeSize(utf8(chain.root));
#endif
    ASSERT_TRUE(total) << total.error().Message();
    EXPECT_EQ(total->size, chain.Expected());
}

// Depth costs the walk nothing but time: each directory is opened from its parent, never by a path that
// the system could refuse as too long. Under Wine every call still maps the whole path to a host path,
// which the host limits to 4096 bytes, so the tree there is as deep as that allows (past MAX_PATH).
TEST(FilescoutTreeSize, ATreeDeeperThanAPathCanNameIsSummedWhole) {
    // 400 levels natively: paths of 24,000 characters.
    Chain chain({onWindows() ? 40 : 400, std::string(60, 'n'), 10});
    auto total = platform::TreeSize(utf8(chain.root));
    ASSERT_TRUE(total) << total.error().Message().substr(0, 300);
    EXPECT_EQ(total->size, chain.Expected());
}

#ifndef _WIN32
// A deep tree with a directory still to be listed below every level: a walk that held every such level
// open would run out of descriptors. It holds a fixed number and opens the rest from the nearest held one.
TEST(FilescoutTreeSize, ADeepBushyTreeHoldsABoundedNumberOfDirectoriesOpen) {
    Chain chain({800, "d", 3, true});
    // Many empty files at the top keep the walk from looking slow (and so from starting threads, which would
    // take the waiting directories early) however long the system takes for its first listing.
    for (int i = 0; i < 3000; ++i) writeFile(chain.root / ("e" + std::to_string(i)), 0);
    // The bound, and three for each thread that may list meanwhile (its directory and two on the way to it).
    auto total = withFewDescriptors(256 + 3 * 32 + 16, [&] { return platform::TreeSize(utf8(chain.root)); });
    ASSERT_TRUE(total) << total.error().Message().substr(0, 300);
    EXPECT_EQ(total->size, chain.Expected());
}
#endif

// What an entry listed and then not looked at has become: gone (it adds nothing and the walk goes on),
// refused (it adds nothing, the walk goes on and is told) or an error that ends the walk. Wine cannot make a
// file whose deletion is pending, nor refuse access, so those cases rest on this table.
TEST(FilescoutTreeSize, AListedEntryThatFailsHasGoneIsRefusedOrEndsTheWalk) {
    using namespace platform::portable;
    // A status or an open fails as a listing off procfs does; only a listing on procfs reads EINVAL as gone.
    struct PosixCase {
        int err;
        WalkMiss miss, procfsListing;
    };
    const PosixCase posixCases[] = {
        {ENOENT, WalkMiss::Vanished, WalkMiss::Vanished}, {ENOTDIR, WalkMiss::Vanished, WalkMiss::Vanished},
        // A directory on a path opened past the held ancestors with no links allowed has become a link.
        {ELOOP, WalkMiss::Vanished, WalkMiss::Vanished},
        // The process of a procfs entry has exited: its status and its open say so.
        {ESRCH, WalkMiss::Vanished, WalkMiss::Vanished},
        // The network directory of a process that exited after it was opened.
        {EINVAL, WalkMiss::Ends, WalkMiss::Vanished},
        {EACCES, WalkMiss::Denied, WalkMiss::Denied}, {EPERM, WalkMiss::Denied, WalkMiss::Denied},
        {ENAMETOOLONG, WalkMiss::Ends, WalkMiss::Ends}, {EMFILE, WalkMiss::Ends, WalkMiss::Ends},
        {ENFILE, WalkMiss::Ends, WalkMiss::Ends}, {EIO, WalkMiss::Ends, WalkMiss::Ends},
        {ENOMEM, WalkMiss::Ends, WalkMiss::Ends}, {0, WalkMiss::Ends, WalkMiss::Ends},
    };
    for (PosixCase c : posixCases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(WalkMissPosix(c.err), c.miss);
        EXPECT_EQ(ListingMissPosix(c.err, false), c.miss);
        EXPECT_EQ(ListingMissPosix(c.err, true), c.procfsListing);
    }
    struct WinCase {
        const char* what;
        uint32_t err, ntStatus;
        WalkMiss miss;
    };
    constexpr uint32_t invalidName = 123, noMoreFiles = 18, notReady = 21, crc = 23;
    constexpr uint32_t ntAccessDenied = 0xC0000022, ntObjectNameNotFound = 0xC0000034, ntSharing = 0xC0000043;
    const WinCase cases[] = {
        {"file not found", WinFileNotFound, ntObjectNameNotFound, WalkMiss::Vanished},
        {"path not found: a directory on the way has gone", WinPathNotFound, 0xC000003A, WalkMiss::Vanished},
        {"a listed directory is now a file", WinDirectory, 0xC0000103, WalkMiss::Vanished},
        {"deletion pending", WinAccessDenied, NtDeletePending, WalkMiss::Vanished},
        {"access denied", WinAccessDenied, ntAccessDenied, WalkMiss::Denied},
        {"access denied, no NT status known", WinAccessDenied, 0, WalkMiss::Denied},
        {"sharing violation: held open without sharing", WinSharingViolation, ntSharing, WalkMiss::Denied},
        {"delete-pending status left from an earlier call", WinSharingViolation, NtDeletePending, WalkMiss::Denied},
        {"invalid name", invalidName, 0xC0000033, WalkMiss::Ends},
        {"device not ready", notReady, 0xC00000A3, WalkMiss::Ends},
        {"data error (an I/O error)", crc, 0xC000003F, WalkMiss::Ends},
        {"no more files is no entry at all", noMoreFiles, 0x80000006, WalkMiss::Ends},
    };
    for (const WinCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WalkMissWin32(c.err, c.ntStatus), c.miss);
    }
}

}  // namespace
