// JSON string escapes and RFC 3339 time text.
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
