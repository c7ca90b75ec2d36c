// Thresholds: which records pass, the configuration's level words and IsLogLevel.
#include <gtest/gtest.h>

#include <functional>

#include "logging_support.h"

namespace {

using loggingtest::memoryLogger;

TEST(LogLevel, ThresholdLetsThroughOnlyLevelsAtOrBelowIt) {
    using Call = std::function<void(logging::Logger&)>;
    // The position in this list is the index into each case's string of letters; a call added here
    // needs a letter at the same place in every case.
    const std::vector<std::pair<const char*, Call>> calls = {
        {"Fatal", [](auto& l) { l.Fatal({"m"}); }},
        {"Errorf", [](auto& l) { l.Errorf("m"); }},
        {"Warnf", [](auto& l) { l.Warnf("m"); }},
        {"Infof", [](auto& l) { l.Infof("m"); }},
        {"Debugf", [](auto& l) { l.Debugf("m"); }},
        {"Log 0", [](auto& l) { l.Log(0, {"m"}); }},
        {"Log 45", [](auto& l) { l.Log(45, {"m"}); }},
        {"Log 60", [](auto& l) { l.Log(60, {"m"}); }},
        {"LogWithCorrelationf 50", [](auto& l) { l.LogWithCorrelationf(logging::DEBUG, "c", "m"); }},
    };
    struct Case {
        logging::LogLevel threshold;
        std::string written;  // one letter per call above: y written, n not
    };
    // At WARN (30), Fatal, Errorf and Warnf pass with 10, 20 and 30, Infof and Debugf do not, Log
    // 0 passes, and 45, 60 and 50 do not: "yyynnynnn". Level 0 passes even at OFF, because 0 is
    // not above 0.
    const std::vector<Case> cases = {
        {logging::OFF, "nnnnnynnn"},
        {logging::FATAL, "ynnnnynnn"},
        {logging::WARN, "yyynnynnn"},
        {logging::DEBUG, "yyyyyyyny"},
        {logging::TRACE, "yyyyyyyyy"},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(std::string(calls[i].first) + " at threshold " + std::to_string(c.threshold));
            logging::Config config;
            config.AllowedLogLevel = c.threshold;
            // A new logger for each call, so that any text in the buffer comes from that one call.
            memoryLogger m(config);
            calls[i].second(*m.logger);
            EXPECT_EQ(!m.out->text.empty(), c.written[i] == 'y') << m.out->text;
        }
        logging::Config config;
        config.AllowedLogLevel = c.threshold;
        memoryLogger m(config);
        // IsLogLevel has to agree with the filter above. It compares plain numbers, so 45 passes
        // at DEBUG (50) and 61 fails even at TRACE (60).
        for (logging::LogLevel level : {0, 10, 20, 30, 40, 45, 50, 60, 61}) {
            EXPECT_EQ(m.logger->IsLogLevel(level), level <= c.threshold) << level << " at " << c.threshold;
        }
    }
}

TEST(LogLevel, ConfigSetLogLevelTakesExactWordsOnly) {
    struct Case {
        const char* word;
        logging::LogLevel want;
    };
    const std::vector<Case> cases = {
        {"OFF", 0},  {"FATAL", 10}, {"ERROR", 20},    {"WARN", 30},     {"INFO", 40},   {"DEBUG", 50},
        {"TRACE", 60}, {"debug", 40}, {" DEBUG", 40}, {"DEBUG ", 40},   {"WARNING", 40}, {"", 40},
        {"Debug", 40}, {"INF", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.word + "\"");
        logging::Config config;
        // An unknown word leaves the level alone, so the 40 expected for "debug" or "WARNING" is
        // this starting value and not a parsed one.
        config.AllowedLogLevel = logging::INFO;
        config.SetLogLevel(c.word);
        EXPECT_EQ(config.AllowedLogLevel, c.want);
    }
}

TEST(LogLevel, SetLogLevelChangesOnlyThatLogger) {
    logging::Config config;
    config.AllowedLogLevel = logging::INFO;
    memoryLogger m(config);
    // The clone is taken before the change and has its own threshold, so it still allows WARN
    // after the original drops to ERROR.
    auto other = m.logger->Clone();
    m.logger->SetLogLevel(logging::ERROR);
    EXPECT_FALSE(m.logger->IsLogLevel(logging::WARN));
    EXPECT_TRUE(other->IsLogLevel(logging::WARN));
    m.logger->Warnf("w");
    EXPECT_TRUE(m.out->text.empty());
}

}  // namespace
