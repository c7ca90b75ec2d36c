// The work's deadline in parts: the texts of what did not finish, the time limit's text, an entry that is
// known only in part, and where the work waits.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "apimodel/filesystem/entry.h"
#include "common/duration.h"
#include "common/plugin/boundedwork.h"
#include "platform/workhelper.h"
#include "unit/filescout_capture_logger.h"

namespace {

using namespace std::chrono_literals;

TEST(WorkDeadline, DurationTexts) {
    struct Case {
        std::chrono::nanoseconds d;
        const char* text;
    };
    const Case cases[] = {
        {30s, "30s"}, {3s, "3s"}, {90s, "1m30s"}, {1500ms, "1.5s"}, {500ms, "500ms"}, {1h, "1h0m0s"},
        {0s, "0s"}, {1500us, "1.5ms"}, {250ns, "250ns"}, {2us, "2\xc2\xb5s"}, {3723s + 100ms, "1h2m3.1s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(common::FormatDuration(c.d), c.text);
        // What is written reads back as the same time.
        EXPECT_EQ(common::ParseDuration(c.text).value(), c.d);
    }
}

TEST(WorkDeadline, ErrorTexts) {
    plugin::WorkLimit limit{30s, "30s"};
    struct Case {
        bool reached;
        const char* where;
        const char* text;
    };
    const Case cases[] = {
        {true, "/mnt/share/dir/sub", "no answer from the file system within 30s: /mnt/share/dir/sub"},
        {false, "/mnt/share/dir/sub", "not looked at: no answer from the file system within 30s: /mnt/share/dir/sub"},
        {true, "", "no answer from the file system within 30s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plugin::DeadlineError(limit, c.reached, c.where), c.text);
    }
    // The first unfinished item waited; the ones after it were never reached.
    plugin::WorkResult result;
    result.finished = false;
    result.done = 2;
    result.where = "/w";
    EXPECT_EQ(plugin::UnfinishedError(result, limit, 2), "no answer from the file system within 30s: /w");
    EXPECT_EQ(plugin::UnfinishedError(result, limit, 3), "not looked at: no answer from the file system within 30s: /w");
}

TEST(WorkDeadline, ConfiguredLimit) {
    struct Case {
        const char* text;
        std::chrono::nanoseconds timeout;
        const char* logged;  // "" for none
    };
    const Case cases[] = {
        {"30s", 30s, ""},
        {"1m30s", 90s, ""},
        {"0", 0s, ""},  // no deadline
        {"abc", 30s, "Error while parsing work timeout time: invalid duration \"abc\":"},
        {"", 30s, "Error while parsing work timeout time: invalid duration \"\":"},
        {"-1s", 30s, "Error while parsing work timeout time: negative duration \"-1s\":"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        filescouttest::CaptureLogger log;
        plugin::WorkLimit limit = plugin::ParseWorkLimit(c.text, log, "Error while parsing work timeout %s:");
        EXPECT_EQ(limit.timeout, c.timeout);
        EXPECT_EQ(limit.text, common::FormatDuration(c.timeout));
        if (*c.logged) {
            ASSERT_EQ(log.records.size(), 1u);
            EXPECT_EQ(log.records[0].level, logging::ERROR);
            EXPECT_EQ(log.records[0].message, c.logged);
        } else {
            EXPECT_TRUE(log.records.empty());
        }
    }
}

// An entry known in part: no size where the walk did not finish, and the error as the last member, the same
// whether the entry is written with it or it is added to the entry's text afterwards.
TEST(WorkDeadline, PartEntries) {
    using apimodel::filesystem::Attributes;
    using apimodel::filesystem::Entry;
    apimodel::filesystem::Time t{1700000000, 0};
    struct Case {
        const char* name;
        Entry entry;
        const char* text;
    };
    Attributes dir;
    dir.IsDirectory = true;
    dir.SizeUnknown = true;
    dir.LastModified = t;
    Attributes noSize;
    noSize.SizeUnknown = true;
    noSize.Created = t;
    Attributes file;
    file.SizeInBytes = 5;
    const Case cases[] = {
        {"directory", Entry{"/m/d", true, "linux", dir},
         R"({"path":"/m/d","exists":true,"platform":"linux","attributes":{"isDirectory":true,"lastModified":"2023-11-14T22:13:20Z"},"error":"E"})"},
        {"no size, no isDirectory", Entry{"/m/x", true, "linux", noSize},
         R"({"path":"/m/x","exists":true,"platform":"linux","attributes":{"created":"2023-11-14T22:13:20Z"},"error":"E"})"},
        {"file", Entry{"/m/f", true, "linux", file},
         R"({"path":"/m/f","exists":true,"platform":"linux","attributes":{"sizeInBytes":5},"error":"E"})"},
        {"nothing known", Entry{"/m/n", false, "linux", std::nullopt},
         R"({"path":"/m/n","exists":false,"platform":"linux","error":"E"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entry withError = c.entry;
        withError.Error = "E";
        std::string written;
        apimodel::filesystem::AppendJson(written, withError);
        EXPECT_EQ(written, c.text);
        std::string added;
        apimodel::filesystem::AppendJson(added, c.entry);
        plugin::AppendErrorMember(added, "E");
        EXPECT_EQ(added, c.text);
    }
}

// Where the work waits: the note that has stood longest of those standing.
TEST(WorkDeadline, StuckWhereIsTheOldestNote) {
    std::mutex mu;
    std::condition_variable cv;
    int noted = 0;
    bool release = false;
    auto holder = [&](const char* path) {
        platform::NoteWhere(path);
        std::unique_lock lock(mu);
        ++noted;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        platform::ClearWhere();
    };
    std::thread first(holder, "/mnt/first");
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return noted == 1; });
    }
    std::this_thread::sleep_for(2ms);  // the notes' clock must tell them apart
    std::thread second(holder, "/mnt/second");
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return noted == 2; });
    }
    EXPECT_EQ(platform::StuckWhere(), "/mnt/first");
    {
        std::lock_guard lock(mu);
        release = true;
        cv.notify_all();
    }
    first.join();
    second.join();
    EXPECT_EQ(platform::StuckWhere(), "");
}

}  // namespace
