// The logger factory: no-op logger before Init, Init and Update, configuration snapshots.
#include <gtest/gtest.h>

#include "common/exception/exception.h"
#include "common/logging/loggerFactoryImpl.h"
#include "logging_support.h"
#include "support/tempdir.h"

namespace {

// A reader that must not be read.
class untouchedReader final : public common::Reader {
public:
    // Counts the call before failing, so a test can tell a reader that was never asked from one
    // whose error was swallowed.
    common::Result<size_t> Read(std::span<char>) override {
        ++reads;
        return common::Fail("read");
    }
    int reads = 0;
};

// Fields other than these two keep their defaults; a test that needs a log file sets its name on
// the returned value.
logging::Config config(logging::LogLevel level, std::string service) {
    logging::Config c;
    c.AllowedLogLevel = level;
    c.ServiceName = std::move(service);
    return c;
}

TEST(LogFactory, BeforeInitHandsOutTheNoOpLogger) {
    logging::loggerFactoryImpl factory(loggingtest::fixedClock);
    EXPECT_FALSE(factory.IsInitialized());
    EXPECT_EQ(factory.GetWriter(), nullptr);
    auto logger = factory.Get();
    ASSERT_NE(logger, nullptr);
    // -1 and 1000 lie outside the named levels 0 to 60. The no-op logger says yes to them too,
    // where a real one compares the level with its threshold.
    for (logging::LogLevel level : {-1, 0, 10, 60, 1000}) EXPECT_TRUE(logger->IsLogLevel(level)) << level;
    logger->Errorf("dropped %s", "x");
    logger->Info({"dropped"});
    EXPECT_TRUE(logger->Output(1, "-", "dropped"));
    untouchedReader reader;
    // Success with 0 bytes and a count of 0 reads together show that the no-op Write returns
    // without touching its input.
    auto n = logger->Write(reader);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0);
    EXPECT_EQ(reader.reads, 0);
    EXPECT_EQ(logger->WithTransaction("tx").Impl, nullptr);
    EXPECT_NE(factory.New("name"), nullptr);

    // Update needs an earlier successful Init, and its failure must not initialise the factory as
    // a side effect.
    auto updated = factory.Update(config(logging::INFO, "S"));
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().Message(), "LoggerNotInitialized");
    EXPECT_FALSE(factory.IsInitialized());
}

TEST(LogFactory, InitThenSetStreamReachesLoggersMadeBefore) {
    logging::loggerFactoryImpl factory(loggingtest::fixedClock);
    // The empty service name is stored as "-", so the header keeps a visible field in its place.
    auto first = factory.Init(config(logging::WARN, ""));
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_TRUE(factory.IsInitialized());
    EXPECT_EQ(factory.GetConfig().ServiceName, "-");
    ASSERT_NE(factory.GetWriter(), nullptr);
    EXPECT_NE(factory.GetWriter()->Get(), nullptr);

    auto out = std::make_shared<common::StringWriter>();
    // The logger in first already exists here. It reaches the new stream because it writes through
    // the factory's writer, whose target is looked up when a record is written.
    factory.GetWriter()->Set(out);
    (*first)->Warnf("to the stream");
    (*first)->Infof("below the threshold");
    // The threshold WARN is 30: Warnf at 30 passes and Infof at 40 does not, which leaves one
    // line.
    EXPECT_EQ(loggingtest::lines(out->text).size(), 1u);
    EXPECT_NE(out->text.find("14:07:09 - - logging_factory_test.cpp:"), std::string::npos) << out->text;
    EXPECT_NE(out->text.find(": WARN   to the stream\n"), std::string::npos) << out->text;

    // Both the level and the name differ from the first configuration, so a refused Init that had
    // overwritten either would show below.
    auto again = factory.Init(config(logging::TRACE, "OTHER"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message(), "LoggerAlreadyInitialized");
    EXPECT_EQ(again.error().As<exception::Exception>(), nullptr);
    EXPECT_EQ(factory.GetConfig().AllowedLogLevel, logging::WARN);
    EXPECT_EQ(factory.GetConfig().ServiceName, "-");
    EXPECT_EQ(factory.GetWriter()->Get(), out);
}

TEST(LogFactory, UpdateGivesNewLoggersAndKeepsOldOnes) {
    logging::loggerFactoryImpl factory(loggingtest::fixedClock);
    auto before = factory.Init(config(logging::ERROR, "ONE"));
    ASSERT_TRUE(before);
    auto out = std::make_shared<common::StringWriter>();
    factory.GetWriter()->Set(out);

    auto after = factory.Update(config(logging::DEBUG, ""));
    ASSERT_TRUE(after);
    EXPECT_EQ(factory.GetConfig().ServiceName, "-");
    EXPECT_EQ(factory.GetConfig().AllowedLogLevel, logging::DEBUG);
    // Each logger keeps the settings it was made with: the one from Init stays at ERROR (20),
    // while the one from Update and later Get calls allow DEBUG (50).
    EXPECT_FALSE((*before)->IsLogLevel(logging::DEBUG));
    EXPECT_TRUE((*after)->IsLogLevel(logging::DEBUG));
    EXPECT_TRUE(factory.Get()->IsLogLevel(logging::DEBUG));

    (*before)->Debugf("old logger, filtered");
    (*before)->Errorf("old logger");
    (*after)->Debugf("new logger");
    // The stream was set once, before Update, and both loggers still reach it. Of three records
    // the old logger's Debugf is filtered, so two lines remain.
    auto got = loggingtest::lines(out->text);
    ASSERT_EQ(got.size(), 2u) << out->text;
    EXPECT_NE(got[0].find(" ONE - "), std::string::npos) << got[0];
    EXPECT_NE(got[1].find(" - - "), std::string::npos) << got[1];
}

TEST(LogFactory, FailedInitLeavesTheFactoryUninitialisedAndMayBeRetried) {
    testsupport::TempDir dir;
    // A regular file cannot serve as a directory, so the path plain/sub/app.log below cannot be
    // opened whatever rights the test runs with.
    std::string file = dir.Write("plain", "x");
    logging::loggerFactoryImpl factory(loggingtest::fixedClock);
    auto bad = config(logging::INFO, "S");
    bad.LogFileName = file + "/sub/app.log";
    auto failed = factory.Init(bad);
    ASSERT_FALSE(failed);
    // Either message will do: the test fixes that the path is refused, not which step notices it.
    EXPECT_TRUE(failed.error().Message() == "LoggingFileParentPathNotDir" ||
                failed.error().Message() == "LoggingFileNotOpened")
        << failed.error().Message();
    EXPECT_FALSE(factory.IsInitialized());
    // The writer exists after a failed Init, so a non-null writer does not mean that the factory
    // is ready; IsInitialized tells that.
    EXPECT_NE(factory.GetWriter(), nullptr);

    auto good = config(logging::INFO, "S");
    good.LogFileName = (dir.path() / "app.log").string();
    auto retried = factory.Init(good);
    ASSERT_TRUE(retried) << retried.error().Message();
    (*retried)->Info({"in the file"});
    EXPECT_NE(loggingtest::readFile(dir.path() / "app.log").find("INFO  in the file\n"), std::string::npos);
}

TEST(LogFactory, ProcessHasOneFactory) {
    EXPECT_EQ(&logging::GetLoggerFactory(), &logging::GetLoggerFactory());
}

}  // namespace
