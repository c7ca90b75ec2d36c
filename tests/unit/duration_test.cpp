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
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto got = common::ParseDuration(c.in);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Message(), c.want);
    }
}

TEST(ParseDuration, QuotesTheTextByteByByte) {
    // A backslash before quote marks and backslashes; every byte below 0x20 or from 0x80 up as \xNN,
    // the bytes of a valid character as much as a stray one; everything else, DEL included, as it is.
    struct Case { std::string in, want; } cases[] = {
        {"1\ts", R"(time: unknown unit "\x09s" in duration "1\x09s")"},
        {"1\x7f", "time: unknown unit \"\x7f\" in duration \"1\x7f\""},
        {"5\xc3\xa9", R"(time: unknown unit "\xc3\xa9" in duration "5\xc3\xa9")"},
        {"1\"s", R"(time: unknown unit "\"s" in duration "1\"s")"},
        {"1\\s", R"(time: unknown unit "\\s" in duration "1\\s")"},
        {"\xff", R"(time: invalid duration "\xff")"},
        {"1\n\x01", R"(time: unknown unit "\x0a\x01" in duration "1\x0a\x01")"},
        // Cut at 256 bytes, then quoted: a character split by the cut shows its first byte.
        {std::string(255, 'a') + "\xc3\xa9", R"(time: invalid duration ")" + std::string(255, 'a') + R"(\xc3...")"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 16));
        auto got = common::ParseDuration(c.in);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Message(), c.want);
    }
}
