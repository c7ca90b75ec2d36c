// filescout's directory walk on live trees: a tree that changes while it is walked (the answer is the tree's
// size, not the directory's own size with an error line), folders it may not read, sums past the largest
// size, and bind mounts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "e2e/agentrun.h"
#include "support/fault_lockedfile.h"
#include "support/fault_user.h"
#include "support/fuse_idtree.h"

namespace {

namespace fs = std::filesystem;
using namespace e2e;

void writeFile(const fs::path& p, size_t size) { std::ofstream(p, std::ios::binary) << std::string(size, 'x'); }

// Creates and removes small files, and a directory holding an empty file, in a loop, until stopped. At most
// five files of 50 bytes are there at any moment: the churning folder adds 0 to 250 bytes to a walk.
class Churn {
public:
    explicit Churn(fs::path dir) : dir_(std::move(dir)) {
        fs::create_directories(dir_);
        thread_ = std::thread([this] { run(); });
    }
    ~Churn() {
        stop_ = true;
        thread_.join();
    }
    long rounds() const { return rounds_; }

private:
    void run() {
        std::error_code ec;
        for (long i = 0; !stop_; ++i, ++rounds_) {
            writeFile(dir_ / ("c" + std::to_string(i % 8)), 50);
            fs::remove(dir_ / ("c" + std::to_string((i + 4) % 8)), ec);
            fs::path sub = dir_ / ("sub" + std::to_string(i % 2)), other = dir_ / ("sub" + std::to_string((i + 1) % 2));
            fs::create_directory(sub, ec);
            writeFile(sub / "z", 0);
            fs::remove(other / "z", ec);
            fs::remove(other, ec);
        }
    }

    fs::path dir_;
    std::atomic<bool> stop_{false};
    std::atomic<long> rounds_{0};
    std::thread thread_;
};

// 3,000 files of 1,000 bytes in 30 folders, one of which also holds a folder whose small files come and go
// all the time. Every answer gives the tree's size, within what the churning folder may add. A second path,
// a folder created and removed in a loop, gets an answer every time: not there, or there with its size, or
// the size of the folder itself with an error line when it went while it was walked.
TEST(WalkLive, FilesVanishingDuringTheWalkAddNothing) {
    constexpr int64_t base = 3000000, most = base + 400;
    TempDir dir;
    const fs::path root = dir.path() / "tree", gone = dir.path() / "comes-and-goes";
    for (int d = 0; d < 30; ++d) {
        fs::path sub = root / ("d" + std::to_string(d));
        fs::create_directories(sub);
        for (int f = 0; f < 100; ++f) writeFile(sub / ("f" + std::to_string(f)), 1000);
    }
    Churn churn(root / "d7" / "churn");
    std::atomic<bool> stop{false};
    std::thread flicker([&] {
        std::error_code ec;
        while (!stop) {
            fs::create_directory(gone, ec);
            writeFile(gone / "seven", 7);
            fs::remove_all(gone, ec);
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            t.join();
        }
    } join{stop, flicker};

    // Each request is a process; under Wine one costs a good part of a second.
    const int requests = onWindows() ? 12 : 60;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int done = 0, goneSeen = 0;
    for (; done < requests && std::chrono::steady_clock::now() < deadline; ++done) {
        SCOPED_TRACE("request " + std::to_string(done));
        RunOptions o;
        o.input = post(filescout, json::array({root.string(), gone.string()}).dump());
        RunResult r = run(filescout, dir, R"({"requestTimeout":"20s"})", o);
        ASSERT_FALSE(r.timedOut);
        ASSERT_EQ(r.exitCode, 0);
        Answer a = answerOf(r);
        ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out.substr(0, 2000) << r.err.substr(0, 2000);
        ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 2) << a.body;
        EXPECT_EQ(count(r.err, "gathering size for directory: " + root.string() + ","), 0u) << r.err.substr(0, 2000);
        int64_t size = a.doc[0]["attributes"].value("sizeInBytes", int64_t{-1});
        EXPECT_GE(size, base);
        EXPECT_LE(size, most);

        const json& g = a.doc[1];
        if (g["exists"] != true) {
            ++goneSeen;
            EXPECT_FALSE(g.contains("attributes")) << g.dump();
        } else if (count(r.err, "gathering size for directory: " + gone.string() + ",") == 0) {
            int64_t s = g["attributes"].value("sizeInBytes", int64_t{-1});
            EXPECT_TRUE(s == 0 || s == 7) << g.dump();
        }
    }
    EXPECT_GE(done, onWindows() ? 3 : 20) << "too few requests in the time given to show anything";
    EXPECT_GT(churn.rounds(), done) << "the folder did not change while the tree was walked";
    RecordProperty("requests", done);
    RecordProperty("comesAndGoesMissing", goneSeen);
}

// text as a regular expression that matches it alone.
std::string quoted(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)");
}

// filescout asked for one tree: what it wrote, and its answer.
std::pair<RunResult, Answer> askOneTree(const TempDir& dir, const fs::path& root) {
    RunOptions o;
    o.input = post(filescout, json::array({root.string()}).dump());
    RunResult r = run(filescout, dir, R"({"requestTimeout":"20s"})", o);
    Answer a = answerOf(r);
    return {std::move(r), std::move(a)};
}

// Starts short processes one after another on a few threads until stopped, so that directories of /proc
// come and go all the time.
class ShortProcesses {
public:
    ShortProcesses() {
        for (const char* lasting : {"0", "0.005", "0.02"}) threads_.emplace_back([this, lasting] { run(lasting); });
    }
    ~ShortProcesses() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    long ended() const { return ended_; }

private:
    void run(const char* lasting) {
        while (!stop_) {
            testsupport::RunResult r = testsupport::Run("/bin/sleep", {lasting});
            if (r.exitCode != 0) return;
            ++ended_;
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> ended_{0};
    std::vector<std::thread> threads_;
};

// /proc walked while processes start and end beside it: a process that ends after its directory was listed
// (its status and its opens say "No such process", its network directory lists as "Invalid argument")
// adds nothing, and the walk goes on. A line of entries left out for lack of access may come (a container
// refuses some of its first process's); no line of a walk that ended.
TEST(WalkLive, ProcessesEndingWhileProcIsWalkedAddNothing) {
    if (onWindows()) GTEST_SKIP() << "procfs is the Linux kernel's";
    std::error_code ec;
    if (!fs::exists("/proc/self/net", ec)) GTEST_SKIP() << "no procfs with network directories here";
    TempDir dir;
    ShortProcesses processes;
    const int requests = SCOUT_SANITIZED ? 8 : 20;
    const std::regex ended(R"re(gathering size for directory: /proc, with error: (?![^\n]*left out\)\n))re");
    for (int i = 0; i < requests; ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        auto [r, a] = askOneTree(dir, "/proc");
        ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out << r.err;
        EXPECT_FALSE(std::regex_search(r.err, ended)) << r.err;
        EXPECT_EQ(r.err.find("No such process"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Invalid argument"), std::string::npos) << r.err;
    }
    EXPECT_GT(processes.ended(), requests) << "too few processes came and went beside the walks";
}

// A folder that cannot be listed and a folder whose entries' status is refused, beside readable files: the
// size is that of everything readable, and one error line per requested path names the first refusal and
// how many were left out. A requested folder that cannot be listed at all still gives its own size.
TEST(WalkLive, FoldersAndEntriesRefusedForLackOfAccessAreLeftOut) {
    std::string why;
    auto prefix = testsupport::UnprivilegedPrefix(testsupport::ProgramPath("filescout"), &why);
    if (!prefix) GTEST_SKIP() << why;
    TempDir dir;
    const fs::path root = dir.path() / "tree";
    for (const char* d : {"a", "locked/deep", "nostatus"}) fs::create_directories(root / d);
    writeFile(root / "a" / "first.bin", 10);
    writeFile(root / "locked" / "inner.bin", 1000);
    writeFile(root / "nostatus" / "x.bin", 2000);
    writeFile(root / "nostatus" / "y.bin", 3000);
    writeFile(root / "z.bin", 5);
    fs::permissions(root / "locked", fs::perms::none);
    // Listed, but nothing in it can be looked at: read permission without search permission.
    fs::permissions(root / "nostatus", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct Unlock {
        fs::path root;
        ~Unlock() {
            for (const char* d : {"locked", "nostatus"}) fs::permissions(root / d, fs::perms::owner_all);
        }
    } unlock{root};

    struct Case {
        fs::path path;
        int64_t size;       // -1: the folder's own size
        std::string error;  // in the one error line
    };
    const Case cases[] = {
        {root, 15, " (3 folders or entries left out)"},
        {root / "nostatus", 0, " (2 folders or entries left out)"},
        {root / "locked", -1, "open " + (root / "locked").string() + ": Permission denied"},
    };
    json paths = json::array();
    for (const Case& c : cases) paths.push_back(c.path.string());
    RunOptions o;
    o.input = post(filescout, paths.dump());
    RunResult r = run(filescout, dir, R"({"requestTimeout":"20s"})", o, *prefix);
    EXPECT_EQ(r.exitCode, 0);
    Answer a = answerOf(r);
    ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out << r.err;
    ASSERT_TRUE(a.doc.is_array() && a.doc.size() == std::size(cases)) << a.body;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path.string());
        struct stat own {};
        ASSERT_EQ(::stat(c.path.string().c_str(), &own), 0);
        EXPECT_EQ(a.doc[i]["attributes"]["isDirectory"], true);
        EXPECT_EQ(a.doc[i]["attributes"]["sizeInBytes"], c.size < 0 ? static_cast<int64_t>(own.st_size) : c.size);
        const std::string line = "ERROR  gathering size for directory: " + c.path.string() + ", with error: ";
        EXPECT_EQ(count(r.err, line), 1u) << r.err;
        std::regex full(quoted(line) + "(?=[^\n]*Permission denied)[^\n]*" + quoted(c.error) + "\n");
        EXPECT_TRUE(std::regex_search(r.err, full)) << r.err;
    }
}

// A folder held open by another process without sharing cannot be listed (Windows): it adds nothing, the
// walk goes on, and the error line says so.
TEST(WalkLive, AFolderHeldWithoutSharingIsLeftOut) {
    TempDir dir;
    const fs::path root = dir.path() / "tree";
    fs::create_directories(root / "held");
    writeFile(root / "held" / "inner.bin", 1000);
    writeFile(root / "free.bin", 7);
    testsupport::ExclusiveFolder held((root / "held").string());
    if (!held.error().empty()) GTEST_SKIP() << held.error();
    auto [r, a] = askOneTree(dir, root);
    ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out << r.err;
    ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 1) << a.body;
    EXPECT_EQ(a.doc[0]["attributes"]["sizeInBytes"], 7);
    const std::string line = "ERROR  gathering size for directory: " + root.string() + ", with error: ";
    EXPECT_EQ(count(r.err, line), 1u) << r.err;
    EXPECT_NE(r.err.find(" (1 folder or entry left out)\n"), std::string::npos) << r.err;
}

// A file of `size` bytes of which only the last is written: a sparse file, where the file system makes one.
bool makeSparse(const fs::path& p, int64_t size) {
    {
        std::ofstream out(p, std::ios::binary);
        out.seekp(size - 1);
        out.put('x');
        if (!out.flush()) return false;
    }
    std::error_code ec;
    return fs::file_size(p, ec) == static_cast<uintmax_t>(size);
}

// Files far larger than any disk, made as sparse files where the file system allows (tmpfs does; under Wine
// a smaller size, more files): a sum past the largest signed 64-bit count stays there instead of wrapping
// round to a negative size.
TEST(WalkLive, SumsPastTheLargestSizeStayThere) {
    const fs::path shm = onWindows() ? fs::path("Z:/dev/shm") : fs::path("/dev/shm");
    std::error_code ec;
    if (!fs::is_directory(shm, ec)) GTEST_SKIP() << shm.string() << " is missing";
    struct Tree {
        fs::path path;
        ~Tree() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } tree{shm / ("scout-sparse-" + std::to_string(std::random_device()()))};
    fs::create_directories(tree.path / "sub");
    constexpr int64_t most = INT64_MAX;
    int64_t size = 0;
    for (int64_t s : {most, int64_t{1} << 62, int64_t{1} << 59, int64_t{1} << 56}) {
        if (makeSparse(tree.path / "f0", s)) {
            size = s;
            break;
        }
    }
    if (size == 0) GTEST_SKIP() << "no sparse file of 2^56 bytes or more on " << shm.string();
    const int64_t files = most / size + 1;  // together one file more than the largest count holds
    for (int64_t i = 1; i < files; ++i) {
        ASSERT_TRUE(makeSparse(tree.path / (i % 2 ? "sub" : "") / ("f" + std::to_string(i)), size));
    }
    writeFile(tree.path / "small", 3);
    TempDir dir;
    RunOptions o;
    o.input = post(filescout, json::array({tree.path.string(), (tree.path / "f0").string()}).dump());
    RunResult r = run(filescout, dir, R"({"requestTimeout":"20s"})", o);
    Answer a = answerOf(r);
    ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out << r.err;
    ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 2) << a.body;
    EXPECT_EQ(a.doc[0]["attributes"]["sizeInBytes"], most) << a.body;
    EXPECT_EQ(a.doc[1]["attributes"]["sizeInBytes"], size) << a.body;
    EXPECT_EQ(count(r.err, "gathering size for directory"), 0u) << r.err;
    RecordProperty("fileSize", std::to_string(size));
}

// Mounts made by a test, taken down in the opposite order however the test ends.
struct Mounts {
    std::vector<std::string> points;

    // mount with these arguments, the last the mount point: the error text, or the empty text. A change
    // to a mount (keeps) leaves nothing more to take down.
    std::string Mount(const std::vector<std::string>& args, bool keeps = false) {
        testsupport::RunResult m = testsupport::Run("/usr/bin/mount", args);
        if (m.exitCode != 0) return "mount " + args.front() + " is not permitted here: " + m.err;
        if (!keeps) points.push_back(args.back());
        return "";
    }
    ~Mounts() {
        for (auto it = points.rbegin(); it != points.rend(); ++it) {
            testsupport::RunResult u = testsupport::Run("/usr/bin/umount", {*it});
            if (u.exitCode != 0) testsupport::Run("/usr/bin/umount", {"-l", *it});
        }
    }
};

// A file system of the test's own on dir, private: a mount below it shows under no other name than those the
// test makes, whether the host's mounts propagate or not. The error text, or the empty text.
std::string privateFileSystem(Mounts& mounts, const fs::path& dir) {
    std::string failed = mounts.Mount({"-t", "tmpfs", "tmpfs", dir.string()});
    return failed.empty() ? mounts.Mount({"--make-private", dir.string()}, true) : failed;
}

// filescout asked for several paths: each one's size (-1 where there is none), after checking the answer.
std::vector<int64_t> sizesOf(const TempDir& dir, const std::vector<fs::path>& paths) {
    json list = json::array();
    for (const fs::path& p : paths) list.push_back(p.string());
    RunOptions o;
    o.input = post(filescout, list.dump());
    RunResult r = run(filescout, dir, R"({"requestTimeout":"20s"})", o);
    Answer a = answerOf(r);
    EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out << r.err;
    EXPECT_EQ(count(r.err, "gathering size for directory"), 0u) << r.err;
    std::vector<int64_t> sizes;
    for (size_t i = 0; i < paths.size(); ++i) {
        const bool there = a.doc.is_array() && i < a.doc.size() && a.doc[i].contains("attributes");
        sizes.push_back(there ? a.doc[i]["attributes"].value("sizeInBytes", int64_t{-1}) : -1);
    }
    return sizes;
}

// A tree mounted into itself counts once, asked by either name: the walk does not enter a directory that is
// one of its own ancestors. A folder mounted a second time elsewhere in the tree counts under both names,
// as a file with two names does. Needs the right to mount (root, natively).
TEST(WalkLive, ATreeMountedIntoItselfCountsOnceAndAFolderMountedBesideItTwice) {
    if (onWindows()) GTEST_SKIP() << "junctions and mounted folders are never entered on Windows";
    TempDir dir;
    const fs::path root = dir.path() / "tree";
    fs::create_directories(root);
    Mounts mounts;
    std::string failed = privateFileSystem(mounts, root);
    if (!failed.empty()) GTEST_SKIP() << failed;
    fs::create_directories(root / "sub" / "inside");
    fs::create_directories(root / "data");
    fs::create_directories(root / "copy");
    writeFile(root / "top.bin", 500);
    writeFile(root / "sub" / "s.bin", 400);
    writeFile(root / "data" / "d.bin", 600);
    fs::create_hard_link(root / "top.bin", root / "sub" / "top-again.bin");
    for (auto [from, onto] : {std::pair{root, root / "sub" / "inside"}, std::pair{root / "data", root / "copy"}}) {
        ASSERT_EQ(mounts.Mount({"--bind", from.string(), onto.string()}), "");
    }
    ASSERT_TRUE(fs::exists(root / "sub" / "inside" / "top.bin")) << "the bind mount shows nothing";
    // The tree: 500 + 400 + 500 again + 600 twice. Its second name was made before data was mounted on copy,
    // and shows copy empty (and sub/inside empty: its own mount is not part of it).
    EXPECT_EQ(sizesOf(dir, {root, root / "sub" / "inside", root / "copy"}), (std::vector<int64_t>{2600, 2000, 600}));
}

// T/b is a bind mount of T/a, and another file system is mounted on T/a/sub alone: T/a/sub holds its
// 100,000 bytes, T/b/sub the 5 bytes below the mount point. T/a and T/b are one directory to the system,
// and a walk that listed it once would give T one of the two, whichever it met first.
TEST(WalkLive, AFileSystemMountedBelowOneNameOfABindMountCountsThere) {
    if (onWindows()) GTEST_SKIP() << "mounted folders are never entered on Windows";
    TempDir dir;
    const fs::path t = dir.path() / "t";
    fs::create_directories(t);
    Mounts mounts;
    std::string failed = privateFileSystem(mounts, t);
    if (!failed.empty()) GTEST_SKIP() << failed;
    fs::create_directories(t / "a" / "sub");
    fs::create_directories(t / "b");
    writeFile(t / "a" / "sub" / "under.bin", 5);
    failed = mounts.Mount({"--bind", (t / "a").string(), (t / "b").string()});
    if (failed.empty()) failed = mounts.Mount({"-t", "tmpfs", "tmpfs", (t / "a" / "sub").string()});
    ASSERT_EQ(failed, "");
    writeFile(t / "a" / "sub" / "over.bin", 100000);
    ASSERT_TRUE(fs::exists(t / "b" / "sub" / "under.bin")) << "the other file system shows under both names";
    EXPECT_EQ(sizesOf(dir, {t, t / "a", t / "b"}), (std::vector<int64_t>{100005, 100000, 5}));
}

// A FUSE file system whose directories report chosen inode numbers, as views that pass the numbers through
// from several file systems do: two directories that share a number and are not above one another both
// count, and the two ways back to a directory above are not entered, so the walk ends. Asked below, a way
// back to a directory that is not above the one asked is entered, once.
TEST(WalkLive, DirectoriesThatShareAnInodeNumberCountUnlessOneIsAboveTheOther) {
    if (onWindows()) GTEST_SKIP() << "FUSE file systems are mounted natively";
    TempDir dir;
    const fs::path mounted = dir.path() / "ids";
    fs::create_directories(mounted);
    testsupport::IdTreeMount tree(mounted.string());
    if (!tree.error().empty()) GTEST_SKIP() << tree.error();
    ASSERT_TRUE(fs::exists(mounted / "y" / "z" / "f.bin")) << "the FUSE file system shows nothing";
    // From /loop, its way back leads to the root, which is not above /loop: everything once, /loop within it
    // not again.
    EXPECT_EQ(sizesOf(dir, {mounted, mounted / "y", mounted / "loop"}),
              (std::vector<int64_t>{testsupport::IdTreeSize, 320, testsupport::IdTreeSize}));
}

}  // namespace
