// JSON string escapes, RFC 3339 time text and the room a list text reserves.
#include <gtest/gtest.h>

#include "common/jsontext.h"

TEST(JsonString, EscapesAsTheAgentExpects) {
    struct Case { std::string in, want; } cases[] = {
        {"C:\\Windows\\x.exe", R"("C:\\Windows\\x.exe")"},
        {"a\"b", R"("a\"b")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"<a>&", R"("\u003ca\u003e\u0026")"},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"\xff\x41", R"("\ufffdA")"},
        {"\xc3", R"("\ufffd")"},                      // cut short
        {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
        {"", R"("")"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out;
        common::AppendJsonString(out, c.in);
        EXPECT_EQ(out, c.want);
    }
}

TEST(Rfc3339, TrimsTheFractionAndRejectsYearsOutOfRange) {
    // Nanoseconds since 1970 in UTC. Zeros at the end of the fraction are cut, so .123456700
    // becomes .1234567 and a whole second has no point at all. For -1 the second is rounded down,
    // which leaves a fraction of .999999999 in the last second of 1969.
    struct Case { int64_t ns; const char* want; } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1551694272123456700, "2019-03-04T10:11:12.1234567Z"},
        {1551694272500000000, "2019-03-04T10:11:12.5Z"},
        {1551694272000000000, "2019-03-04T10:11:12Z"},
        {-1, "1969-12-31T23:59:59.999999999Z"},
        {951782400000000000, "2000-02-29T00:00:00Z"},
        {INT64_MIN, "1677-09-21T00:12:43.145224192Z"},
        {INT64_MAX, "2262-04-11T23:47:16.854775807Z"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.want);
        std::string out;
        ASSERT_TRUE(common::AppendRfc3339(out, {c.ns}));
        EXPECT_EQ(out, c.want);
    }
}

TEST(JsonListRoom, FirstItemTimesCountBoundedByWhatTheInputCanNeed) {
    constexpr size_t most = SIZE_MAX;
    // The result is the smaller of count * first and count * least + 8 * input. In the first row
    // 300000 is below 48000 + 344000; in the third the bound of 600 + 4000 beats ten times 1 MB.
    struct Case {
        const char* name;
        size_t count, least, input, first, want;
    } cases[] = {
        {"alike items: the first one's size for each", 1000, 48, 43000, 300, 300000},
        {"a lopsided list: the least per item and eight times the input", 600001, 48, 1900000, 100048,
         600001 * 48 + 8 * 1900000},
        {"a first item long without a long input (registry data)", 10, 60, 500, 1 << 20, 10 * 60 + 8 * 500},
        {"no items", 0, 48, 2, 0, 0},
        {"products past the largest size saturate", most / 2, 48, most / 2, most / 2, most},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::JsonListRoom(c.count, c.least, c.input, c.first), c.want);
    }
}

TEST(JsonListText, ReservesNoMoreThanTheBoundAndNeverFailsForWantOfRoom) {
    // A first item of 100 KB ahead of 600,000 empty ones: the text reserves a few dozen MB, not 60 GB.
    common::JsonListText lopsided(600001, 48, 1900000);
    lopsided.Add([](std::string& out) { out.append(100048, 'x'); });
    // Not an exact match, because a string may reserve more than it was asked for.
    EXPECT_GE(lopsided.Capacity(), common::JsonListRoom(600001, 48, 1900000, 100048));
    // The bound is 44,000,048 bytes, well under these 67,108,864.
    EXPECT_LT(lopsided.Capacity(), size_t{64} << 20);

    // Room no process can have: the list is built all the same.
    common::JsonListText huge(SIZE_MAX / 4, 48, SIZE_MAX / 4);
    huge.Add([](std::string& out) { out += "1"; });
    huge.Add([](std::string& out) { out += "2"; });
    // Take needs an rvalue, so the list counts as used up afterwards.
    EXPECT_EQ(std::move(huge).Take(), "[1,2]");
}
