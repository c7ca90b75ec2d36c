// The log writer's stream: SetLogFile's cases, closers, and standard output for an empty name.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/exception/exception.h"
#include "logging_support.h"
#include "platform/path.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Both the writers and the loggers of these tests take this config. It leaves MaxFileSizeInMB
// alone; the rotation test sets that on its own copy.
logging::Config infoConfig() {
    logging::Config c;
    c.AllowedLogLevel = logging::INFO;
    c.ServiceName = "SVC";
    return c;
}

// Gives a null pointer when the error holds no exception, so the tests assert on it before they
// call GetInnerError through it.
const exception::Exception* asException(const common::Error& e) { return e.As<exception::Exception>(); }

TEST(LogWriter, ParentThatIsAFileIsRefusedAndNothingChanges) {
    testsupport::TempDir dir;
    std::string file = dir.Write("plain.txt", "content");
    logging::logWriterImpl writer(infoConfig());
    auto before = std::make_shared<common::StringWriter>();
    writer.Set(before);

    // The parent of the asked path is plain.txt, a regular file, so no folder can be made there.
    // This refusal has no inner error, unlike the failed open of folder.log further down.
    auto result = writer.SetLogFile(file + "/app.log");
    ASSERT_FALSE(result);
    ASSERT_NE(asException(result.error()), nullptr);
    EXPECT_EQ(result.error().Message(), "LoggingFileParentPathNotDir");
    EXPECT_FALSE(asException(result.error())->GetInnerError());
    // Comparing the pointers shows that the very same stream is still installed.
    EXPECT_EQ(writer.Get(), before);
    EXPECT_EQ(loggingtest::readFile(file), "content");
}

TEST(LogWriter, MissingFoldersAreCreatedAndAnExistingFileIsAppendedTo) {
    testsupport::TempDir dir;
    fs::path nested = dir.path() / "a" / "b" / "c" / "app.log";
    logging::logWriterImpl writer(infoConfig());
    ASSERT_TRUE(writer.SetLogFile(nested.string()));
    EXPECT_TRUE(fs::is_regular_file(nested));
    if (!platform::kBackslashSeparates) {
        // Owner-only folders where the system has such permissions (the process's umask may remove more).
        for (auto p : {dir.path() / "a", dir.path() / "a" / "b" / "c"}) {
            auto perms = fs::status(p).permissions();
            // The mask keeps only the group and other bits: 0700 & 0077 is 0. A umask can only
            // clear bits, so the check holds under any umask.
            EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << p;
        }
    }

    // The seeded text ends in a newline so that the first appended record starts a line of its
    // own; without it the file would split into two lines, not three.
    std::string existing = dir.Write("old.log", "earlier line\n");
    ASSERT_TRUE(writer.SetLogFile(existing));
    // The empty deleter lets the logger share a writer that lives on the stack. The writer is
    // declared first and so outlives the logger.
    logging::loggerImpl logger(infoConfig(), std::shared_ptr<logging::LogWriter>(&writer, [](auto*) {}),
                               loggingtest::fixedClock);
    logger.Info({"appended"});
    logger.Info({"again"});
    auto got = loggingtest::lines(loggingtest::readFile(existing));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "earlier line");
    EXPECT_NE(got[1].find("INFO  appended"), std::string::npos);
    EXPECT_NE(got[2].find("INFO  again"), std::string::npos);
}

TEST(LogWriter, FileThatCannotBeOpenedKeepsTheStreamAndStopsRotation) {
    testsupport::TempDir dir;
    logging::Config limited = infoConfig();
    limited.MaxFileSizeInMB = 1;
    logging::logWriterImpl writer(limited);
    fs::path good = dir.path() / "good.log";
    ASSERT_TRUE(writer.SetLogFile(good.string()));
    auto stream = writer.Get();

    // A folder under the log file's name makes the open itself fail while the parent folder is
    // fine, so this gets past the parent check and reports a different error.
    fs::create_directory(dir.path() / "folder.log");
    auto result = writer.SetLogFile((dir.path() / "folder.log").string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), "LoggingFileNotOpened");
    ASSERT_NE(asException(result.error()), nullptr);
    EXPECT_TRUE(asException(result.error())->GetInnerError());
    EXPECT_EQ(writer.Get(), stream);

    // Still writing to the old file, which is no longer size-checked.
    ASSERT_TRUE(stream->Write(std::string(1000001, 'x')));
    EXPECT_TRUE(writer.TruncateOrRotate());
    // The write was one byte over a million with a limit of 1 MB set. An unchanged size rules out
    // truncation, and the two names below rule out a rotated copy.
    EXPECT_EQ(fs::file_size(good), 1000001u);
    EXPECT_EQ(loggingtest::names(dir.path()), (std::vector<std::string>{"folder.log", "good.log"}));
}

TEST(LogWriter, OpeningAFileClosesTheRegisteredCloserOnly) {
    testsupport::TempDir dir;
    logging::logWriterImpl writer(infoConfig());
    int closed = 0;
    writer.SetCloser(std::make_shared<common::StringWriter>(), [&closed] {
        ++closed;
        return common::Status(common::Fail("close failed, ignored"));
    });
    // The closer reports a failure, yet SetLogFile must succeed: an old stream that closes badly
    // does not block the new file.
    ASSERT_TRUE(writer.SetLogFile((dir.path() / "one.log").string()));
    EXPECT_EQ(closed, 1);
    auto first = writer.Get();

    // Replacing one log file with another closes the first.
    ASSERT_TRUE(writer.SetLogFile((dir.path() / "two.log").string()));
    // The test still holds the stream object, so a refused write means that its file was closed,
    // not merely let go by the writer.
    EXPECT_FALSE(first->Write("after close\n"));
    EXPECT_TRUE(writer.Get()->Write("second\n"));
    // The writer still has the file open here, so the bytes must reach it without waiting for a
    // close.
    EXPECT_EQ(loggingtest::readFile(dir.path() / "two.log"), "second\n");

    // Set and Reset close nothing.
    auto second = writer.Get();
    writer.Set(std::make_shared<common::StringWriter>());
    writer.Reset();
    EXPECT_TRUE(second->Write("still open\n"));
}

TEST(LogWriter, EmptyNameWritesToStandardOutput) {
    logging::logWriterImpl writer(infoConfig());
    ASSERT_TRUE(writer.SetLogFile(""));
    logging::loggerImpl logger(infoConfig(), std::shared_ptr<logging::LogWriter>(&writer, [](auto*) {}),
                               loggingtest::fixedClock);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logger.Info({"to standard output"});
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // The match stops at the colon after the file name, so moving code within this file does not
    // break it.
    EXPECT_NE(out.find("SVC - logging_writer_test.cpp:"), std::string::npos) << out;
    EXPECT_NE(out.find("INFO  to standard output\n"), std::string::npos) << out;
    EXPECT_EQ(err, "");
}

TEST(LogWriter, SplitsPathsByTheTargetsSeparators) {
    struct Case {
        std::string path, dir, base;
    };
    // The path is cut at its last separator. A bare name gets ".", a file in the root keeps "/" as
    // its folder, and a doubled separator further up stays as written.
    std::vector<Case> cases = {
        {"plugin.log", ".", "plugin.log"},
        {"logs/plugin.log", "logs", "plugin.log"},
        {"/plugin.log", "/", "plugin.log"},
        {"a//b/plugin.log", "a//b", "plugin.log"},
    };
    // Either slash may be the last separator here, and a drive root keeps its own: "D:\\" and not
    // "D:", which would mean the current folder of that drive.
    if (platform::kBackslashSeparates) {
        cases.push_back({"D:\\logs\\plugin.log", "D:\\logs", "plugin.log"});
        cases.push_back({"D:\\plugin.log", "D:\\", "plugin.log"});
        cases.push_back({"D:/logs\\plugin.log", "D:/logs", "plugin.log"});
    } else {
        // Here a backslash is an ordinary character of the name, so nothing is split off.
        cases.push_back({"odd\\name.log", ".", "odd\\name.log"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto parts = logging::splitPath(c.path);
        EXPECT_EQ(parts.dir, c.dir);
        EXPECT_EQ(parts.base, c.base);
    }
    EXPECT_EQ(logging::joinPath("logs", "x"), std::string("logs") + platform::kPathSeparator + "x");
    // A folder that already ends in a separator gets no second one.
    EXPECT_EQ(logging::joinPath("/", "x"), "/x");
}

}  // namespace
