// Files read at start-up: what a path may name, decided from the system's answers, and the opener on real
// files, directories, pipes and devices.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/portable/filekind.h"
#include "platform/readfile.h"
#include "platform/sysname.h"
#include "support/silentpipe.h"
#include "support/tempdir.h"

namespace {

using platform::portable::FileKind;
namespace portable = platform::portable;

// The kind depends on the file type bits (mask 0170000) alone: 0100644, 0100000 and 0104755 differ
// in the other bits and are all Regular. No type bits at all, as in 0000644, gives Other.
TEST(StartupFile, KindOfPosixMode) {
    struct Case {
        uint32_t mode;
        FileKind kind;
    } cases[] = {
        {0100644, FileKind::Regular},     {0100000, FileKind::Regular},    {0104755, FileKind::Regular},  // setuid
        {0040755, FileKind::Directory},   {0010600, FileKind::Pipe},       {0020666, FileKind::Device},
        {0060660, FileKind::Device},      {0140777, FileKind::Socket},     {0120777, FileKind::Other},
        {0000644, FileKind::Other},       {0170000, FileKind::Other},
    };
    for (const Case& c : cases) {
        // The trace prints the mode in decimal, so 0100644 shows up as 33188.
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(portable::KindOfMode(c.mode), c.kind);
    }
}

// The classification works on plain numbers, so the Windows rules are checked on every platform. A
// value outside the named constants, such as 0x7, falls to Other.
TEST(StartupFile, KindOfWindowsHandle) {
    struct TypeCase {
        uint32_t fileType;
        FileKind kind;
    } types[] = {
        {portable::FileTypeDisk, FileKind::Regular}, {portable::FileTypeChar, FileKind::Device},
        {portable::FileTypePipe, FileKind::Pipe},    {portable::FileTypeRemote, FileKind::Other},
        {portable::FileTypeUnknown, FileKind::Other}, {0x7, FileKind::Other},
    };
    for (const TypeCase& c : types) {
        SCOPED_TRACE(c.fileType);
        EXPECT_EQ(portable::KindOfFileType(c.fileType), c.kind);
    }
    // A busy pipe is refused as a pipe; other open errors (not found 2, access denied 5, sharing 32) stand.
    EXPECT_EQ(portable::KindOfOpenError(portable::ErrorPipeBusy), FileKind::Pipe);
    // nullopt means that the error tells nothing about the file's kind.
    for (uint32_t err : {0u, 2u, 5u, 32u, 230u, 233u}) EXPECT_EQ(portable::KindOfOpenError(err), std::nullopt) << err;
}

TEST(StartupFile, OnlyRegularFilesAreRead) {
    // A null refusal means the file may be read; any other kind must come with a text, as it
    // becomes the reason in the error message.
    EXPECT_EQ(portable::RefusalOf(FileKind::Regular), nullptr);
    for (FileKind k : {FileKind::Directory, FileKind::Pipe, FileKind::Device, FileKind::Socket, FileKind::Other}) {
        ASSERT_NE(portable::RefusalOf(k), nullptr);
    }
}

TEST(StartupFile, ReadsRegularFilesAndRefusesTheRestAtOnce) {
    testsupport::TempDir dir;
    // The file is 200003 bytes long and ends differently from how it begins, so a read that stops
    // early or loses its tail shows in the comparison.
    std::string content(200000, 'c');
    content += "end";
    std::string file = dir.Write("cfg.json", content);
    auto read = platform::ReadWholeFile(file);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(*read, content);
    // An empty file is a success with empty content, not an error.
    EXPECT_EQ(platform::ReadWholeFile(dir.Write("empty.json", "")), "");

    const bool windows = platform::SystemName() == "windows";
    std::string missing = (dir.path() / "missing.json").string();
    // Nobody writes to this pipe, so an open or read that waited for data would not come back. If
    // the pipe cannot be made, the test stops here, as the pipe cases would mean nothing.
    testsupport::SilentPipe pipe(dir);
    ASSERT_EQ(pipe.error(), "");
    struct Case {
        std::string what, path, reason;  // an empty reason: the system's own words, whatever they are
    } cases[] = {
        {"missing", missing, windows ? "" : "No such file or directory"},
        // Windows opens no directory without backup semantics: access denied.
        {"directory", dir.str(), windows ? "" : "Is a directory"},
        {"pipe nobody writes to", pipe.path(), "Is a pipe or FIFO, not a regular file"},
        // The pipe's one instance was taken by the open before: now it is busy.
        {"the same pipe again", pipe.path(), "Is a pipe or FIFO, not a regular file"},
        {"null device", testsupport::NullDevice(), "Is a device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before both calls, so the five seconds below cover the open and the whole read
        // together.
        auto start = std::chrono::steady_clock::now();
        auto opened = platform::OpenRegularFile(c.path);
        ASSERT_FALSE(opened);
        auto whole = platform::ReadWholeFile(c.path);
        ASSERT_FALSE(whole);
        if (c.reason.empty()) {
            // rfind with position 0 can only match at the start, so this checks that the message
            // begins with the path and leaves the system's wording open.
            EXPECT_EQ(opened.error().Message().rfind(c.path + ": ", 0), 0u) << opened.error().Message();
        } else {
            EXPECT_EQ(opened.error().Message(), c.path + ": " + c.reason);
        }
        // ReadWholeFile passes on the opener's message with "open " in front, so both must refuse
        // for the same reason, even on the second try.
        EXPECT_EQ(whole.error().Message(), "open " + opened.error().Message());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    if (!windows) {
        // /dev/zero never reaches an end, so it has to be refused by its kind before any reading;
        // reading until end of file would not finish.
        auto zero = platform::ReadWholeFile("/dev/zero");
        ASSERT_FALSE(zero);
        EXPECT_EQ(zero.error().Message(), "open /dev/zero: Is a device, not a regular file");
    }
}

}  // namespace
