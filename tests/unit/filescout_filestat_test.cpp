// File status, directory size and one path's metadata, on real trees in a temporary directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "filescout/handler/filemetadata.h"
#include "filescout_capture_logger.h"
#include "filescout_treesize.h"
#include "platform/dirsize.h"
#include "platform/filestat.h"
#include "platform/sysname.h"
#include "support/env.h"
#include "support/process.h"
#include "support/tempdir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using apimodel::filesystem::Entry;
using filescout::handler::gatherFileMetaData;
using filescout::handler::TimeFromFileTime;

bool onWindows() { return platform::SystemName() == "windows"; }

std::string utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

void writeFile(const fs::path& p, size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

std::string timeText(int64_t fileTime) {
    std::string out;
    apimodel::filesystem::AppendTime(out, TimeFromFileTime(fileTime));
    return out;
}

// A tree of files, subdirectories, an empty directory, hidden and non-ASCII names, and (where links can be
// made) a link to a large directory outside the tree.
struct Tree {
    testsupport::TempDir tmp;
    fs::path root = tmp.path() / "root";
    fs::path outside = tmp.path() / "outside";
    int64_t files = 0;       // sum of the regular files below root
    bool haveLink = false;

    Tree() {
        writeFile(root / "a.txt", 10);
        writeFile(root / "sub" / "deeper" / "b.bin", 1000);
        writeFile(root / "sub" / ".hidden", 3);
        writeFile(root / fs::path(u8"donn\u00e9es-\u03b2") / fs::path(u8"\u00e9t\u00e9.txt"), 7);
        writeFile(root / "zero", 0);
        fs::create_directories(root / "empty");
        files = 10 + 1000 + 3 + 7;
        writeFile(outside / "big.bin", 50000);
        std::error_code ec;
        fs::create_directory_symlink(outside, root / "link", ec);
        haveLink = !ec;
    }
};

TEST(FilescoutTreeSize, SumsFilesBelowAndCountsALinkByItself) {
    Tree t;
    auto total = platform::TreeSize(utf8(t.root));
    ASSERT_TRUE(total) << total.error().Message();
    if (!t.haveLink) {
        EXPECT_EQ(total->size, t.files);
        return;
    }
    // The link adds its own size (the length of its target text on POSIX, nothing on Windows), never 50000.
    int64_t linkSize = onWindows() ? 0 : static_cast<int64_t>(t.outside.native().size());
    EXPECT_EQ(total->size, t.files + linkSize);
    // Started at the link itself, the walk does not go through it either.
    EXPECT_EQ(filescouttest::SizeOrFailed(platform::TreeSize(utf8(t.root / "link"))), linkSize);
}

TEST(FilescoutTreeSize, StartsWithTheStatusOfThePathItself) {
    Tree t;
    struct Case {
        fs::path path;
        std::optional<int64_t> total;
    };
    const Case cases[] = {
        {t.root / "empty", 0},
        {t.root / "sub", 1003},
        {t.root / "a.txt", 10},
        {t.root / "zero", 0},
        {t.root / "missing", std::nullopt},
        {t.root / "a.txt" / "below-a-file", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.path));
        auto total = platform::TreeSize(utf8(c.path));
        EXPECT_EQ(total ? std::optional<int64_t>(total->size) : std::nullopt, c.total);
    }
}

// Links made by the build host. Under Wine a link to a directory is a reparse point without a tag, and a link to
// a file looks like the file itself; neither may lead the walk outside the tree.
TEST(FilescoutTreeSize, HostLinksAreNotFollowed) {
    fs::path fixture = fs::path(testsupport::ExecutableDir()) / "fixtures" / "links";
    fs::path tree = fixture / "tree";
    ASSERT_TRUE(fs::exists(tree / "ten.bin")) << utf8(tree);
    // POSIX: each link adds the length of its target text. Wine: the directory link adds its own size, 0,
    // and the file link the size of the file it shows.
    const int64_t dirLink = onWindows() ? 0 : 10, fileLink = onWindows() ? 10 : 7;
    EXPECT_EQ(filescouttest::SizeOrFailed(platform::TreeSize(utf8(tree))), 10 + dirLink + fileLink);
    EXPECT_EQ(filescouttest::SizeOrFailed(platform::TreeSize(utf8(tree / "dirlink"))), dirLink);
    EXPECT_EQ(filescouttest::SizeOrFailed(platform::TreeSize(utf8(fixture / "outside"))), 5000);
    // The status of a path follows the link.
    auto linked = platform::Stat(utf8(tree / "dirlink"));
    ASSERT_TRUE(linked) << linked.error().Message();
    EXPECT_TRUE(linked->isDirectory);
}

// Names with a trailing dot or space, made by the build host: the walk takes each entry's status by the
// name it listed, which only the \\?\ form of a path keeps whole on Windows.
TEST(FilescoutTreeSize, NamesEndingInADotOrSpaceAreCounted) {
    fs::path names = fs::path(testsupport::ExecutableDir()) / "fixtures" / "names";
    auto total = platform::TreeSize(utf8(names));
    ASSERT_TRUE(total) << total.error().Message();
    EXPECT_EQ(total->size, 3 + 5 + 1);
}

TEST(FilescoutStat, ReportsKindSizeAndTimes) {
    Tree t;
    fs::path nonAscii = t.root / fs::path(u8"donn\u00e9es-\u03b2") / fs::path(u8"\u00e9t\u00e9.txt");
    // 2019-03-04T10:11:12.5Z. The C++ library of the Windows build sets whole seconds only.
    auto wanted = std::chrono::sys_seconds(std::chrono::seconds(1551694272)) +
                  std::chrono::milliseconds(onWindows() ? 0 : 500);
    fs::last_write_time(t.root / "a.txt", std::chrono::time_point_cast<fs::file_time_type::duration>(
                                              fs::file_time_type::clock::from_sys(wanted)));

    auto file = platform::Stat(utf8(t.root / "a.txt"));
    ASSERT_TRUE(file) << file.error().Message();
    EXPECT_FALSE(file->isDirectory);
    EXPECT_EQ(file->size, 10);
    EXPECT_EQ(timeText(file->lastWriteTime), onWindows() ? "\"2019-03-04T10:11:12Z\"" : "\"2019-03-04T10:11:12.5Z\"");

    auto dir = platform::Stat(utf8(t.root / "sub"));
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->isDirectory);

    auto named = platform::Stat(utf8(nonAscii));
    ASSERT_TRUE(named) << named.error().Message();
    EXPECT_EQ(named->size, 7);

    if (t.haveLink) {
        // Links are followed to their target.
        auto linked = platform::Stat(utf8(t.root / "link"));
        ASSERT_TRUE(linked) << linked.error().Message();
        EXPECT_TRUE(linked->isDirectory);
    }
}

TEST(FilescoutStat, NulDeviceAndNulCharacters) {
    Tree t;
    for (const char* nul : {"NUL", "nul", "Nul", "nUL"}) {
        SCOPED_TRACE(nul);
        auto s = platform::Stat(nul);
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->isDirectory);
        EXPECT_EQ(s->size, 0);
        EXPECT_EQ(s->creationTime, std::optional<int64_t>(0));
        EXPECT_EQ(s->lastAccessTime, 0);
        EXPECT_EQ(s->lastWriteTime, 0);
    }
    // The part before the NUL exists; the path must not be cut there.
    std::string cut = utf8(t.root / "a.txt") + std::string(1, '\0') + "ignored";
    EXPECT_FALSE(platform::Stat(cut));
    EXPECT_FALSE(platform::Stat(std::string("NUL\0", 4)));
    EXPECT_FALSE(platform::TreeSize(utf8(t.root) + std::string(1, '\0')));
    EXPECT_FALSE(platform::Stat(utf8(t.root / "NULL")));
    EXPECT_FALSE(platform::Stat(""));
}

TEST(FilescoutStat, PathsLongerThan260Characters) {
    testsupport::TempDir tmp;
    fs::path deep = tmp.path();
    for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    writeFile(deep / "file.txt", 42);
    std::string path = utf8(deep / "file.txt");
    ASSERT_GT(path.size(), 360u);
    auto s = platform::Stat(path);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->size, 42);
    // Forward slashes work in the long form too.
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    EXPECT_EQ(platform::Stat(slashed).value_or(platform::FileStatus{}).size, 42);
    EXPECT_EQ(filescouttest::SizeOrFailed(platform::TreeSize(utf8(tmp.path()))), 42);
}

// Under Wine the prefix's system directory is a folder on this machine; a 32-bit build must not be
// answered from SysWOW64 when it asks about system32.
TEST(FilescoutStat, SystemDirectoryFilesAreTheRealOnes) {
    auto prefix = testsupport::GetEnv("WINEPREFIX");
    if (!onWindows() || !prefix) GTEST_SKIP() << "needs the Windows build under Wine";
    for (const char* name : {"kernel32.dll", "notepad.exe"}) {
        SCOPED_TRACE(name);
        std::string onDisk = "Z:" + *prefix + "/drive_c/windows/system32/" + name;
        std::replace(onDisk.begin(), onDisk.end(), '/', '\\');
        std::error_code ec;
        auto size = fs::file_size(onDisk, ec);
        ASSERT_FALSE(ec) << onDisk;
        auto s = platform::Stat(std::string("C:\\windows\\system32\\") + name);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->size, static_cast<int64_t>(size));
    }
}

TEST(FilescoutGatherFileMetaData, FillsTheEntryFromTheStatus) {
    Tree t;
    filescouttest::CaptureLogger log;
    struct Case {
        std::string path;
        bool exists;
        bool isDirectory;
        int64_t size;
    };
    std::vector<Case> cases = {
        {utf8(t.root / "a.txt"), true, false, 10},
        {utf8(t.root / "zero"), true, false, 0},
        {utf8(t.root / "empty"), true, true, 0},
        {utf8(t.root / "sub"), true, true, 1003},
        {"nul", true, false, 0},
        {utf8(t.root / "missing.txt"), false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        log.records.clear();
        Entry e{c.path, false, "x", std::nullopt};
        gatherFileMetaData(log, c.path, e);
        EXPECT_EQ(e.Exists, c.exists);
        ASSERT_EQ(e.Attributes.has_value(), c.exists);
        if (!c.exists) {
            ASSERT_EQ(log.At(logging::DEBUG).size(), 1u);
            EXPECT_TRUE(log.At(logging::DEBUG)[0].starts_with("target file or directory: " + c.path +
                                                              ", was not founded with error: "));
            continue;
        }
        EXPECT_TRUE(log.records.empty());
        EXPECT_EQ(e.Attributes->IsDirectory, c.isDirectory);
        EXPECT_EQ(e.Attributes->SizeInBytes, c.size);
        EXPECT_TRUE(e.Attributes->LastModified && e.Attributes->LastAccessed);
        EXPECT_TRUE(e.Attributes->FileVersion.empty() && e.Attributes->ProductVersion.empty());
    }
}

#ifndef _WIN32
// The walk fails after the directory's own status: the process may open one descriptor more (the directory,
// for the walk to start from) and not the second it lists with. Running out of descriptors is no refusal
// for lack of access, which would leave the directory out and let the walk go on.
TEST(FilescoutGatherFileMetaData, FailedWalkKeepsTheDirectorysOwnSize) {
    testsupport::TempDir tmp;
    fs::path root = tmp.path() / "root";
    writeFile(root / "ten", 10);
    writeFile(root / "sub" / "f", 10);
    auto own = platform::Stat(utf8(root));
    ASSERT_TRUE(own);

    filescouttest::CaptureLogger log;
    Entry e{"r", false, "x", std::nullopt};
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // every number below it is taken
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    low.rlim_cur = static_cast<rlim_t>(lowestFree + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    gatherFileMetaData(log, utf8(root), e);
    setrlimit(RLIMIT_NOFILE, &old);

    ASSERT_TRUE(e.Exists && e.Attributes);
    EXPECT_TRUE(e.Attributes->IsDirectory);
    EXPECT_EQ(e.Attributes->SizeInBytes, own->size);
    EXPECT_TRUE(e.Attributes->LastModified && e.Attributes->LastAccessed);
    auto errors = log.At(logging::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "gathering size for directory: " + utf8(root) + ", with error: open " + utf8(root) +
                             ": Too many open files");
}
#endif

}  // namespace
