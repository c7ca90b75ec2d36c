// Repetition counts in route patterns: ordinary ones match; one too long for any count makes a template that
// matches nothing, without reaching the regular-expression compiler (which would overflow reading it).
#include <gtest/gtest.h>

#include "common/protocol/http/router.h"

TEST(RouteCount, CountsTooLongForTheCompilerMakeATemplateThatMatchesNothing) {
    struct Case {
        std::string tpl, path;
        bool matches;
    } cases[] = {
        {"/n/{n:x{2}}", "/n/xx", true},
        {"/n/{n:x{1,3}}", "/n/xxx", true},
        {"/n/{n:x{0,999999999}}", "/n/x", false},  // nine digits reach the compiler, which refuses the size
        {"/n/{n:x{2555555555555555555555555555555555}}", "/n/x", false},
        {"/n/{n:x{1,25555555555}}", "/n/x", false},
        {"/n/{n:[a-]]{99999999999}}", "/n/a]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tpl);
        protocol::Route route{c.tpl, nullptr};
        protocol::http::router r;
        r.Add(&route);
        std::map<std::string, std::string> params;
        EXPECT_EQ(r.Match(c.path, params) != nullptr, c.matches);
    }
}
