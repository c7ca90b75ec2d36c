// Record lines byte for byte: header, level names, message building, Output, Write and Entry.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <regex>

#include "common/logging/dummyLogger.h"
#include "common/logging/loggerImpl.h"
#include "logging_support.h"

namespace {

using loggingtest::memoryLogger;

logging::Config config(logging::LogLevel level, std::string service = "SVC") {
    logging::Config c;
    c.AllowedLogLevel = level;
    c.ServiceName = std::move(service);
    return c;
}

// The location part of a record from this file. The line number comes from __LINE__, taken on the
// same source line as the logging call.
std::string at(unsigned line) { return "logging_format_test.cpp:" + std::to_string(line) + ": "; }

TEST(LogFormat, WorkedExampleLines) {
    memoryLogger m(config(logging::DEBUG, "FILESYSTEM-PLUGIN"));
    auto& log = *m.logger;
    // The __LINE__ and the call have to share one source line; splitting the statement would make
    // the expected number differ from the logged one.
    const unsigned l1 = __LINE__; log.Errorf("error reading task input %s", common::Error("EOF"));
    const unsigned l2 = __LINE__; log.LogWithTransactionf(logging::DEBUG, "7d1e0c2a", "send response for /command: %s", "{}");
    const unsigned l3 = __LINE__; log.Info({"started"});
    EXPECT_EQ(m.out->text,
              "2019/03/05 14:07:09 FILESYSTEM-PLUGIN - " + at(l1) + "ERROR  error reading task input EOF\n"
              "2019/03/05 14:07:09 FILESYSTEM-PLUGIN 7d1e0c2a " + at(l2) + "DEBUG  send response for /command: {}\n"
              "2019/03/05 14:07:09 FILESYSTEM-PLUGIN - " + at(l3) + "INFO  started\n");
}

TEST(LogFormat, RealClockWritesUtcDateAndTime) {
    // The second argument replaces the fixed clock with the real one, so only the shape of the
    // date and time can be checked.
    memoryLogger m(config(logging::INFO), platform::NowUnixNanos);
    m.logger->Info({"x"});
    EXPECT_TRUE(std::regex_match(m.out->text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d SVC - logging_format_test\.cpp:\d+: INFO  x\n)")))
        << m.out->text;
}

TEST(LogFormat, MessageOfEachOperation) {
    struct Case {
        const char* name;
        std::function<void(logging::Logger&)> call;
        std::string message;  // what follows "file:line: "
    };
    // A blank goes between two values only when neither is text: {1, 2} gives "1 2", but {"n=", 5}
    // gives "n=5". Level names are padded to five characters and followed by one blank, hence two
    // after INFO and one after FATAL. The formatted calls put one more blank before the message,
    // which stays even for level 45, where there is no name to print.
    const std::vector<Case> cases = {
        {"texts are concatenated", [](auto& l) { l.Info({"a", "b"}); }, "INFO  ab\n"},
        {"integers get a blank", [](auto& l) { l.Info({1, 2}); }, "INFO  1 2\n"},
        {"text then integer", [](auto& l) { l.Info({"n=", 5}); }, "INFO  n=5\n"},
        {"integer, error, bool all non-text", [](auto& l) { l.Warn({7, common::Error("e"), true}); }, "WARN  7 e true\n"},
        {"no values", [](auto& l) { l.Info({}); }, "INFO  \n"},
        {"formatted gets one more blank", [](auto& l) { l.Infof("received request body: %s", "{}"); },
         "INFO   received request body: {}\n"},
        {"format operands follow the level name", [](auto& l) { l.Debugf("%d-%s", 3, "x"); }, "DEBUG  3-x\n"},
        {"missing operand", [](auto& l) { l.Errorf("a %s"); }, "ERROR  a %!s(MISSING)\n"},
        {"extra operand", [](auto& l) { l.Errorf("a", 1); }, "ERROR  a%!(EXTRA int=1)\n"},
        {"message ending in a line feed gets no second", [](auto& l) { l.Warnf("done\n"); }, "WARN   done\n"},
        {"value ending in a line feed", [](auto& l) { l.Warn({"done\n"}); }, "WARN  done\n"},
        {"line breaks inside a record stay on its line",
         [](auto& l) { l.Infof("received request body: %s", "[\"a\nb\r\n2019/03/05 fake\"]"); },
         "INFO   received request body: [\"a\\nb\\r\\n2019/03/05 fake\"]\n"},
        {"fatal writes and returns", [](auto& l) { l.Fatal({"bye"}); }, "FATAL bye\n"},
        {"trace", [](auto& l) { l.Logf(logging::TRACE, "t"); }, "TRACE  t\n"},
        {"unnamed level 45", [](auto& l) { l.Log(45, {"odd"}); }, "odd\n"},
        {"unnamed level 45 formatted", [](auto& l) { l.Logf(45, "odd"); }, " odd\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new logger for each case leaves exactly one record in the buffer, and the TRACE
        // threshold of 60 lets the unnamed level 45 through.
        memoryLogger m(config(logging::TRACE));
        c.call(*m.logger);
        // The first colon followed by a blank ends the location: those in the time and before the
        // line number are followed by digits. A message with its own ": ", such as "received
        // request body: {}", comes later and stays whole.
        auto colon = m.out->text.find(": ");
        ASSERT_NE(colon, std::string::npos) << m.out->text;
        EXPECT_EQ(m.out->text.substr(colon + 2), c.message);
    }
}

TEST(LogFormat, HeaderParts) {
    struct Case {
        int64_t nanos;
        std::string subs, file;
        unsigned line;
        std::string want;
    };
    // The file is cut after its last slash or backslash, whichever comes later, but "/top.cpp",
    // whose only separator is its first character, stays as it is. An empty transaction leaves two
    // blanks in a row. The time is rounded down, not towards zero, so -1 nanosecond belongs to
    // 23:59:59 of the day before the epoch. The largest 64-bit value still gives a valid date, in
    // 2262.
    const std::vector<Case> cases = {
        {loggingtest::kFixedNanos, "-", "/src/common/x/command.cpp", 97, "2019/03/05 14:07:09 S - command.cpp:97: "},
        {0, "tx", "main.cpp", 0, "1970/01/01 00:00:00 S tx main.cpp:0: "},
        {0, "", "a/b.cpp", 5, "1970/01/01 00:00:00 S  b.cpp:5: "},
        {0, "-", "/top.cpp", 1, "1970/01/01 00:00:00 S - /top.cpp:1: "},
        {0, "-", "C:\\src\\win.cpp", 2, "1970/01/01 00:00:00 S - win.cpp:2: "},
        {0, "-", "src/mixed\\last.cpp", 3, "1970/01/01 00:00:00 S - last.cpp:3: "},
        {-1, "-", "f", 123456, "1969/12/31 23:59:59 S - f:123456: "},
        {std::numeric_limits<int64_t>::max(), "-", "f", 1, "2262/04/11 23:47:16 S - f:1: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // Text already in the buffer has to survive, because formatHeader appends and does not
        // start the buffer afresh.
        std::string buf = "keep|";
        logging::formatHeader(buf, "", c.nanos, "S", c.subs, c.file, c.line);
        EXPECT_EQ(buf, "keep|" + c.want);
    }
}

class failingWriter final : public common::Writer {
public:
    // Refuses each write with a fixed message, so a test can follow that error back to the caller.
    common::Status Write(std::string_view) override { return common::Fail("disk full"); }
};

TEST(LogFormat, OutputWritesOneUnlevelledLine) {
    // Output has no level, so even the threshold OFF does not hold its lines back.
    memoryLogger m(config(logging::OFF));
    // Empty text still makes a complete line of header and line feed, while "text\n" below does
    // not get a second line feed.
    const unsigned l1 = __LINE__; ASSERT_TRUE(m.logger->Output(1, "sub", ""));
    const unsigned l2 = __LINE__; ASSERT_TRUE(m.logger->Output(1, "-", "text\n"));
    EXPECT_EQ(m.out->text, "2019/03/05 14:07:09 SVC sub " + at(l1) + "\n2019/03/05 14:07:09 SVC - " + at(l2) + "text\n");

    // The writer's target is swapped under the living logger; Output hands the stream's own error
    // back to its caller.
    m.writer->Set(std::make_shared<failingWriter>());
    auto failed = m.logger->Output(1, "-", "lost");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), "disk full");
    m.logger->Fatal({"dropped without notice"});
}

TEST(LogFormat, WriteCopiesBytesUnchanged) {
    memoryLogger m(config(logging::OFF));
    // Write adds no header and no line feed and keeps the carriage return: 20000 + 2 bytes go in,
    // and the same 20002 come out. The length would expose a copy that stops early.
    common::StringReader in(std::string(20000, 'z') + "\r\n");
    auto n = m.logger->Write(in);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 20002);
    EXPECT_EQ(m.out->text, std::string(20000, 'z') + "\r\n");

    // An error from the stream becomes the result of Write, so a caller can tell a failed copy
    // from an empty one.
    m.writer->Set(std::make_shared<failingWriter>());
    common::StringReader more("x");
    EXPECT_FALSE(m.logger->Write(more));
}

TEST(LogFormat, EntryLines) {
    memoryLogger m(config(logging::INFO));
    auto tx = m.logger->WithTransaction("tx-1");
    // An empty transaction is not replaced by "-": the field stays empty, which gives the two
    // blanks after SVC in the second expected line.
    auto blank = m.logger->WithTransaction("");
    const unsigned l1 = __LINE__; tx.Infof("n=%d", 4);
    const unsigned l2 = __LINE__; blank.Warn({"w"});
    tx.Debug({"filtered by the logger's threshold"});
    EXPECT_EQ(m.out->text, "2019/03/05 14:07:09 SVC tx-1 " + at(l1) + "INFO   n=4\n"
                           "2019/03/05 14:07:09 SVC  " + at(l2) + "WARN  w\n");

    // The Entry holds a copy: lowering the logger's threshold later does not silence it.
    m.logger->SetLogLevel(logging::OFF);
    // Emptied so that the searches below see just the records written after the threshold changed.
    m.out->text.clear();
    tx.Info({"still"});
    m.logger->Info({"silenced"});
    EXPECT_NE(m.out->text.find("INFO  still"), std::string::npos);
    EXPECT_EQ(m.out->text.find("silenced"), std::string::npos);
}

TEST(LogFormat, NullEntryDoesNothing) {
    logging::dummyLogger dummy;
    auto e = dummy.WithTransactionAndLayer("tx", 2);
    EXPECT_EQ(e.Impl, nullptr);
    // With no logger behind it, an Entry must return before using Impl, in the plain and in the
    // formatted calls alike; reaching the end of the test is the proof.
    e.Info({"x"});
    e.Errorf("%s", "y");
}

// A function that logs on behalf of its caller, as a wrapper with an Entry of Layer 1 does.
[[gnu::noinline]] void reportForCaller(const logging::Entry& e) { e.Infof("wrapped"); }

TEST(LogFormat, LayerAndCallDepthMoveTheLocationOut) {
    // The platform may not resolve source lines from addresses; then the record shows ???:0, never the
    // statement inside the wrapper.
    memoryLogger m(config(logging::INFO));
    // Layer 1 skips one stack frame, that of reportForCaller, so the location is this statement.
    // The wrapper is kept from being inlined because without a frame of its own the skip would
    // land one caller too far out.
    const unsigned callerLine = __LINE__; reportForCaller(m.logger->WithTransactionAndLayer("t", 1));
    // The second group matches only when the location was resolved, and only then is there a line
    // number to compare with callerLine.
    std::regex shown(R"(SVC t (\?\?\?:0|logging_format_test\.cpp:(\d+)): INFO   wrapped\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(m.out->text, match, shown)) << m.out->text;
    if (match[2].matched) {
        EXPECT_EQ(match[2].str(), std::to_string(callerLine));
    }

    auto deep = config(logging::INFO);
    // This depth points past the test body, to a caller whose name and line the test cannot know,
    // so it checks just that the logging statement itself is not shown.
    deep.CallDepth = 4;
    memoryLogger d(deep);
    // The last check on this logger finds this statement as __LINE__ - 2, so no line may be added
    // or removed between here and that check.
    d.logger->Info({"deep"});
    EXPECT_TRUE(std::regex_search(d.out->text, std::regex(R"(SVC - (\?\?\?:0|[^ ]+:\d+): INFO  deep\n)")));
    EXPECT_EQ(d.out->text.find("logging_format_test.cpp:" + std::to_string(__LINE__ - 2)), std::string::npos);

    // A call depth below the default would point into the logger; the statement is shown instead.
    auto shallow = config(logging::INFO);
    shallow.CallDepth = 1;
    memoryLogger s(shallow);
    const unsigned l = __LINE__; s.logger->Info({"here"});
    EXPECT_NE(s.out->text.find(at(l)), std::string::npos) << s.out->text;
}

}  // namespace
