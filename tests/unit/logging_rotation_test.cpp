// The log file's size limit: when it rotates, the copies' names, the clean-up, and no lost records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

#include "common/logging/logWriterImpl.h"
#include "common/logging/loggerFactoryImpl.h"
#include "logging_support.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "support/env.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using loggingtest::names;
using loggingtest::readFile;

// The 14-digit local stamp of the fixed clock, worked out through the C library rather than the logger.
std::string fixedStamp() {
    // Whole seconds are enough here, since the stamp in a copy's name has no fraction.
    std::time_t t = static_cast<std::time_t>(loggingtest::kFixedNanos / 1000000000);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", std::localtime(&t));
    return buf;
}

// A factory, already initialised, whose log file is plugin.log in the given directory. A test that
// needs an oversized file or older copies has to write them before constructing this.
struct rotatingLog {
    explicit rotatingLog(const testsupport::TempDir& dir, int64_t limitMB, int keep)
        : factory(loggingtest::fixedClock), path(dir.path() / "plugin.log") {
        logging::Config c;
        c.AllowedLogLevel = logging::INFO;
        c.ServiceName = "SVC";
        c.MaxFileSizeInMB = limitMB;
        c.OldFileToKeep = keep;
        c.LogFileName = path.string();
        auto made = factory.Init(c);
        // ASSERT macros return from the function, which a constructor does not permit, so a failed
        // Init is only recorded and logger keeps its default value.
        EXPECT_TRUE(made);
        if (made) logger = *made;
    }
    logging::loggerFactoryImpl factory;
    fs::path path;
    logging::LoggerPtr logger;
};

TEST(LogRotation, WorkedExampleAtOneMegabyte) {
    struct Case {
        const char* name;
        size_t size;
        bool rotates;
    };
    // A megabyte is 1000000 bytes here, and only a larger file rotates. The size is checked before
    // the record is added: the file of exactly 1000000 bytes takes the record and ends up over the
    // limit without rotating.
    for (const Case& c : {Case{"one byte over the limit", 1000001, true}, Case{"exactly at the limit", 1000000, false}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::string content(c.size, 'x');
        dir.Write("plugin.log", content);
        dir.Write("plugin.log.old.20190301080000", "first");
        dir.Write("plugin.log.old.20190302080000", "second");
        // Two copies may stay. The rotation makes a third, so the oldest, of 1 March, is deleted
        // and that of 2 March is kept.
        rotatingLog log(dir, 1, 2);
        log.logger->Info({"record"});

        std::string live = readFile(log.path);
        if (c.rotates) {
            std::string copy = "plugin.log.old." + fixedStamp();
            EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"plugin.log", "plugin.log.old.20190302080000", copy}));
            // The copy holds the old content alone; the record that set off the rotation goes to
            // the emptied live file.
            EXPECT_EQ(readFile(dir.path() / copy), content);
            EXPECT_EQ(loggingtest::lines(live).size(), 1u);
            EXPECT_NE(live.find("INFO  record\n"), std::string::npos);
        } else {
            EXPECT_EQ(names(dir.path()).size(), 3u);
            EXPECT_EQ(live.substr(0, c.size), content);
            // The search starts after the old content, which shows that the record was appended
            // behind it.
            EXPECT_NE(live.find("INFO  record\n", c.size), std::string::npos);
        }
    }
}

TEST(LogRotation, KeepingNoCopiesDeletesEveryCopyButNoOtherFile) {
    testsupport::TempDir dir;
    // With no copies to keep, the one this rotation makes is deleted as well, so these old bytes
    // are gone afterwards.
    dir.Write("plugin.log", std::string(1000001, 'x'));
    dir.Write("plugin.log.old.20190301080000", "old");
    // A name with a counter after the stamp is a copy too and must go with the others.
    dir.Write("plugin.log.old.20190301080000.000001", "old, second of its second");
    // Files that begin with the log file's name but are not its copies, and sort before them.
    dir.Write("plugin.log.cfg", "settings");
    dir.Write("plugin.log.bak", "a backup");
    dir.Write("plugin.log.old.2019", "a short stamp");
    // Other stamps than the real old file's, so the names stay distinct on file systems that ignore case.
    dir.Write("PLUGIN.LOG.old.20190201080000", "other case");
    dir.Write("Plugin.log.old.20190202080000", "other case too");
    dir.Write("my.plugin.log", "does not begin with the name");
    rotatingLog log(dir, 1, 0);
    log.logger->Info({"record"});
    // The expected names are in byte order, so capitals come before small letters. The match is
    // case-sensitive, which is why the two files in other case survive.
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"PLUGIN.LOG.old.20190201080000", "Plugin.log.old.20190202080000",
                                                          "my.plugin.log", "plugin.log", "plugin.log.bak",
                                                          "plugin.log.cfg", "plugin.log.old.2019"}));
    EXPECT_EQ(readFile(dir.path() / "plugin.log.cfg"), "settings");
    EXPECT_EQ(loggingtest::lines(readFile(log.path)).size(), 1u);
}

TEST(LogRotation, OnlyRotatedCopiesCountAsOldFiles) {
    struct Case {
        const char* name;
        bool copy;
    } cases[] = {
        {"app.log.old.20190305140709", true},
        {"app.log.old.20190305140709.000001", true},
        {"app.log.old.99999999999999.999999", true},  // digits, not a calendar check
        {"app.log", false},
        {"app.log.cfg", false},
        {"app.log.old", false},
        {"app.log.old.", false},
        {"app.log.old.2019030514070", false},          // 13 digits
        {"app.log.old.201903051407090", false},        // 15 digits
        {"app.log.old.2019030514070x", false},
        {"app.log.old.20190305140709.", false},
        {"app.log.old.20190305140709.1", false},
        {"app.log.old.20190305140709.0000001", false},
        {"app.log.old.20190305140709.00000a", false},
        {"app.log.old.20190305140709-000001", false},
        {"app.log.old.20190305140709.bak", false},
        {"app.logx.old.20190305140709", false},
        {"app.log.OLD.20190305140709", false},
        {"APP.LOG.old.20190305140709", false},
        {"x.app.log.old.20190305140709", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy's name is the log file's name, ".old.", exactly 14 digits and, optionally, a dot
        // with exactly 6 digits. The whole name has to match, since a looser test would let the
        // clean-up delete somebody else's file.
        EXPECT_EQ(logging::IsRotatedCopy(c.name, "app.log"), c.copy);
    }
}

TEST(LogRotation, OnlyLoggersWithTheirOwnLimitAskForTheCheck) {
    testsupport::TempDir dir;
    dir.Write("plugin.log", std::string(1000001, 'x'));
    // The limit 0 means that this logger does not ask for a size check, although the file is
    // already one byte over a megabyte.
    rotatingLog log(dir, 0, 5);
    logging::Config writerLimit = log.factory.GetConfig();
    writerLimit.MaxFileSizeInMB = 1;
    // Only the writer gets the limit here; the logger made above keeps its own 0, and so its
    // record below does not rotate the file.
    ASSERT_TRUE(log.factory.GetWriter()->Update(writerLimit));
    log.logger->Info({"no check"});
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"plugin.log"});

    // A logger made from this configuration has the limit itself and asks the writer before its
    // record, which gives one copy beside the live file.
    auto limited = log.factory.Update(writerLimit);
    ASSERT_TRUE(limited);
    (*limited)->Info({"checked"});
    EXPECT_EQ(names(dir.path()).size(), 2u);
    EXPECT_EQ(loggingtest::lines(readFile(log.path)).size(), 1u);

    // A writer whose limit was set back to 0 has no limit, also for loggers made while it had one.
    std::string big(1000001, 'y');
    (*limited)->Info({big});
    // The large record has put the file over a megabyte again. The limited logger still asks for
    // the check, but the writer decides by its present limit of 0, so there is no second copy.
    writerLimit.MaxFileSizeInMB = 0;
    ASSERT_TRUE(log.factory.GetWriter()->Update(writerLimit));
    (*limited)->Info({"not rotated"});
    EXPECT_EQ(names(dir.path()).size(), 2u);
}

TEST(LogRotation, WriterOnAStreamHasNothingToRotate) {
    logging::Config c;
    c.MaxFileSizeInMB = 1;
    logging::logWriterImpl writer(c);
    auto out = std::make_shared<common::StringWriter>();
    // Twice the limit, so a writer that applied the size check to a stream would have cause to
    // act. It has to report success and leave the text alone, before and after Reset.
    out->text = std::string(2000000, 'x');
    writer.Set(out);
    EXPECT_TRUE(writer.TruncateOrRotate());
    writer.Reset();
    EXPECT_TRUE(writer.TruncateOrRotate());
    EXPECT_EQ(out->text.size(), 2000000u);
}

TEST(LogRotation, RotationsWithinOneSecondKeepEveryCopyInOrder) {
    testsupport::TempDir dir;
    rotatingLog log(dir, 1, 10);
    // The clock is fixed, so each rotation gets the same stamp and only the counter can keep the
    // names apart.
    const std::string base = "plugin.log.old." + fixedStamp();
    std::vector<std::string> big;
    // Each record has its own letter, so the content of a copy shows which rotation made it.
    for (char fill : {'a', 'b', 'c', 'd', 'e'}) big.push_back(std::string(1000001, fill));

    // Each record over the limit is moved to a copy by the record after it.
    log.logger->Info({big[0]});
    log.logger->Info({big[1]});
    log.logger->Info({big[2]});
    log.logger->Info({"small"});
    // Three rotations took place, before big[1], big[2] and "small". The name without a counter is
    // a prefix of the others, so it sorts first as the oldest.
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"plugin.log", base, base + ".000001", base + ".000002"}));
    EXPECT_NE(readFile(dir.path() / base).find(big[0]), std::string::npos);
    EXPECT_NE(readFile(dir.path() / (base + ".000001")).find(big[1]), std::string::npos);
    EXPECT_NE(readFile(dir.path() / (base + ".000002")).find(big[2]), std::string::npos);

    // Keeping one copy deletes the oldest ones; a later copy of the same second still sorts last, even
    // though the name without a counter has become free.
    logging::Config keepOne = log.factory.GetConfig();
    keepOne.OldFileToKeep = 1;
    ASSERT_TRUE(log.factory.GetWriter()->Update(keepOne));
    // The live file holds just "small", so this record joins it without a rotation. The next one
    // moves both to .000003, and the three earlier copies are deleted.
    log.logger->Info({big[3]});
    log.logger->Info({"after d"});
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"plugin.log", base + ".000003"}));
    // The file holds "after d" at this point and takes the large record too. The next record moves
    // the pair to .000004: the counter goes on from the copy that is still there.
    log.logger->Info({big[4]});
    log.logger->Info({"after e"});
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"plugin.log", base + ".000004"}));
    std::string newest = readFile(dir.path() / (base + ".000004"));
    EXPECT_NE(newest.find("INFO  after d\n"), std::string::npos);
    EXPECT_NE(newest.find(big[4]), std::string::npos);
    EXPECT_NE(readFile(log.path).find("INFO  after e\n"), std::string::npos);
}

TEST(LogRotation, ConcurrentRecordsSurviveRotationsExactlyOnce) {
    testsupport::TempDir dir;
    // Room for 1000 copies means that the clean-up deletes nothing, so a record missing at the end
    // was lost by a rotation or a write.
    rotatingLog log(dir, 1, 1000);
    // 8 threads with 1500 records each make 12000 lines of more than 1000 bytes, over 12 MB in
    // all. At one megabyte a file that gives about a dozen files, well above the 5 demanded below.
    constexpr int threads = 8, perThread = 1500;
    const std::string padding(1000, '.');
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            auto logger = log.factory.Get();
            for (int i = 0; i < perThread; ++i) logger->Infof("T%d-%d %s", t, i, padding);
        });
    }
    for (auto& th : pool) th.join();

    std::map<std::string, int> seen;
    size_t files = 0;
    for (const auto& name : names(dir.path())) {
        ++files;
        for (const auto& line : loggingtest::lines(readFile(dir.path() / name))) {
            // A formatted INFO line has three blanks after the four letters, so the text begins 7
            // characters further on. A line without this mark was cut or mixed with another.
            auto at = line.find("INFO   T");
            ASSERT_NE(at, std::string::npos) << name << ": " << line.substr(0, 120);
            // The key includes the padding, so a shortened record counts as a different one and
            // not as a duplicate.
            ++seen[line.substr(at + 7)];
        }
    }
    EXPECT_GE(files, 5u) << "expected several rotations";
    // This must come before the loop below, where seen[want] would add an entry for each missing
    // record. With the exact total here and a count of 1 for each text there, no record is lost,
    // doubled or foreign.
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * perThread));
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            std::string want = "T" + std::to_string(t) + "-" + std::to_string(i) + " " + padding;
            EXPECT_EQ(seen[want], 1) << "T" << t << "-" << i;
        }
    }
}

TEST(LogRotation, HeldFileDefersRecordWritesUntilReleased) {
    // What a rotation relies on between its copy and its cut: no record line reaches the file meanwhile.
    testsupport::TempDir dir;
    auto opened = platform::OpenAppendFile((dir.path() / "held.log").string());
    ASSERT_TRUE(opened);
    logging::logFile file((dir.path() / "held.log").string(), std::move(*opened));
    std::atomic<bool> written{false};
    // Declared outside the block so that it can be joined after the hold has ended; a join inside
    // would wait for a write that is itself waiting for the hold.
    std::thread writer;
    {
        // The hold lasts as long as this object, up to the closing brace of the block.
        auto held = file.HoldWrites();
        writer = std::thread([&] {
            EXPECT_TRUE(file.Write("line\n"));
            written = true;
        });
        // Gives the thread time to reach its blocked write. If it starts later than this, the
        // checks still pass, so a slow machine cannot make the test fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(written.load());
        EXPECT_EQ(fs::file_size(dir.path() / "held.log"), 0u);
    }
    writer.join();
    EXPECT_EQ(readFile(dir.path() / "held.log"), "line\n");
}

TEST(LogClock, UtcAndLocalBreakdown) {
    platform::CivilTime utc = platform::UtcTime(loggingtest::kFixedNanos);
    EXPECT_EQ((std::vector<int>{utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second}),
              (std::vector<int>{2019, 3, 5, 14, 7, 9}));
    std::time_t t = static_cast<std::time_t>(loggingtest::kFixedNanos / 1000000000);
    // Copied at once, because localtime returns a pointer to storage that later calls may
    // overwrite.
    std::tm tm = *std::localtime(&t);
    platform::CivilTime local = platform::LocalTime(loggingtest::kFixedNanos);
    EXPECT_EQ((std::vector<int>{local.year, local.month, local.day, local.hour, local.minute, local.second}),
              (std::vector<int>{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}));
    if (!platform::kBackslashSeparates) {
        // On POSIX the zone can be changed from inside: three hours east of UTC puts the stamp at 17:07.
        {
            // In a POSIX zone the number is what is added to local time to get UTC, so -3 means
            // east: 14:07 UTC becomes 17:07.
            testsupport::ScopedEnv zone({{std::string("TZ"), std::optional<std::string>("XYZ-3")}});
            // The C library may keep the zone it read earlier, so it is told to read the variable
            // again.
            tzset();
            local = platform::LocalTime(loggingtest::kFixedNanos);
            EXPECT_EQ(local.hour, 17);
            EXPECT_EQ(platform::UtcTime(loggingtest::kFixedNanos).hour, 14);
        }
        // The variable has its old value back at the end of the block above; without this second
        // call the library could keep the three-hour shift for later tests.
        tzset();
    }
    int64_t now = platform::NowUnixNanos();
    // The two clocks are read one after the other, so a second may turn between them; a difference
    // of 1 is allowed.
    EXPECT_LT(std::abs(now / 1000000000 - static_cast<int64_t>(std::time(nullptr))), 2);
}

}  // namespace
