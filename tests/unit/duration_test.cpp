// Duration texts: accepted forms, exact error texts, overflow.
#include <gtest/gtest.h>

#include "common/duration.h"

using namespace std::chrono_literals;

TEST(ParseDuration, AcceptsTheDocumentedForms) {
    struct Case { const char* in; std::chrono::nanoseconds want; } cases[] = {
        {"5s", 5s}, {"1.5s", 1500ms}, {"2m30s", 150s}, {"300ms", 300ms}, {"0", 0ns}, {"-0", 0ns}, {"+0", 0ns},
        {"0s", 0ns}, {"-1s", -1s}, {"1h", 1h}, {"10us", 10us}, {"10\xc2\xb5s", 10us}, {"10\xce\xbcs", 10us},
        {"7ns", 7ns}, {".5s", 500ms}, {"1.s", 1s}, {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
        {"9223372036854775807ns", std::chrono::nanoseconds(INT64_MAX)},
        {"-9223372036854775808ns", std::chrono::nanoseconds(INT64_MIN)},
        {"0.000000001s", 1ns}, {"1.0000000000000000000000001s", 1s},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto got = common::ParseDuration(c.in);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, c.want);
    }
}

TEST(ParseDuration, RejectsWithExactTexts) {
    struct Case { const char* in; const char* want; } cases[] = {
        {"", "time: invalid duration \"\""},
        {"abc", "time: invalid duration \"abc\""},
        {"-", "time: invalid duration \"-\""},
        {".s", "time: invalid duration \".s\""},
        {"5", "time: missing unit in duration \"5\""},
        {"1s5", "time: missing unit in duration \"1s5\""},
        {"5x", "time: unknown unit \"x\" in duration \"5x\""},
        {"5 s", "time: unknown unit \" s\" in duration \"5 s\""},
        {"5S", "time: unknown unit \"S\" in duration \"5S\""},
        {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
        {"3000000h", "time: invalid duration \"3000000h\""},
        {" 5s", "time: invalid duration \" 5s\""},
        // Quote marks, backslashes and control bytes escaped: the text stays one readable line.
        {"1\"s\\\n\x01", "time: unknown unit \"\\\"s\\\\\\n\\x01\" in duration \"1\\\"s\\\\\\n\\x01\""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto got = common::ParseDuration(c.in);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Message(), c.want);
    }
}
