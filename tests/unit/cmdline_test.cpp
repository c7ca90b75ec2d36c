// Windows command-line splitting.
#include <gtest/gtest.h>

#include "platform/portable/cmdline.h"

// Compares whole argument vectors, so an empty argument, a lost one or an extra one at a trailing
// blank shows up.
TEST(SplitCommandLine, FollowsTheRuntimeRules) {
    using V = std::vector<std::string>;
    // Backslashes count in pairs only before a quote mark: in a\\"b c" the two give one backslash
    // and the mark opens a quoted part, which keeps the blank.
    struct Case { const char* line; V want; } cases[] = {
        {"prog", {"prog"}},
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {R"("C:\Program Files\x.exe" cfg.json)", {R"(C:\Program Files\x.exe)", "cfg.json"}},
        {R"(prog "" x)", {"prog", "", "x"}},
        {R"(prog "a b" c)", {"prog", "a b", "c"}},
        {R"(prog a\\b c\d)", {"prog", R"(a\\b)", R"(c\d)"}},
        {R"(prog a\"b)", {"prog", R"(a"b)"}},
        {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
        {R"(prog "a""b")", {"prog", R"(a"b)"}},
        {R"(prog "C:\dir\\" next)", {"prog", R"(C:\dir\)", "next"}},
        {"prog trailing   ", {"prog", "trailing"}},
        {R"("unterminated prog)", {"unterminated prog"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(platform::SplitCommandLine(c.line), c.want);
    }
}
