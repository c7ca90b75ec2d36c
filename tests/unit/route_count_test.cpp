// Route patterns the regular-expression compiler would mishandle (numbers past a long, copies without end)
// make a template that matches nothing, without reaching the compiler; ordinary ones still match.
#include <gtest/gtest.h>

#include <chrono>

#include "common/protocol/http/router.h"
#include "common/protocol/http/routepattern.h"

namespace {

bool routes(const std::string& tpl, const std::string& path) {
    protocol::Route route{tpl, nullptr};
    protocol::http::router r;
    r.Add(&route);
    std::map<std::string, std::string> params;
    return r.Match(path, params) != nullptr;
}

TEST(RouteCount, CountsTooLongForTheCompilerMakeATemplateThatMatchesNothing) {
    struct Case {
        std::string tpl, path;
        bool matches;
    } cases[] = {
        {"/n/{n:x{2}}", "/n/xx", true},
        {"/n/{n:x{1,3}}", "/n/xxx", true},
        {"/n/{n:x{0,999999999}}", "/n/x", false},
        {"/n/{n:x{2555555555555555555555555555555555}}", "/n/x", false},
        {"/n/{n:x{1,25555555555}}", "/n/x", false},
        {"/n/{n:[a-]]{99999999999}}", "/n/a]", false},
        // a back-reference whose number is past a long, as the fuzzer found it, and a plain one
        {"/a/{n:(x)\\1111111111111111111112}", "/a/xx", false},
        {"/a/{n:(x)\\1}", "/a/xx", false},
        // \c takes the next character, "[" included: the count after it is no bracket's text
        {"/c/{n:\\c[x{99999999999}]}", "/c/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tpl);
        EXPECT_EQ(routes(c.tpl, c.path), c.matches);
    }
}

TEST(RouteCount, PatternsAreReadAsTheCompilerTokenisesThem) {
    using protocol::http::RoutePatternStates;
    struct Case {
        const char* expr;
        std::optional<size_t> states;
    } cases[] = {  // the compiler itself builds 5, 10, 23, 12, ... states for these
        {"x", 4},
        {"[0-9]{3}", 8},           // three copies of the bracket and its links
        {"x{2}{3}", 17},           // counts multiply
        {"(?:x|y)+", 12},
        {"[{99999999999}]", 4},   // braces inside a bracket are characters
        {"[\\]{9}]", 4},           // so is an escaped "]"
        {"[[:alpha:]{9}]", 4},     // and the "]" that ends a class name
        {"\\{99999999999}", 16},   // an escaped brace is a character, and so is each digit after it
        {"\\0", 4},                // the NUL character, not a back-reference
        {"[\\1]", std::nullopt},   // a back-reference where the compiler would refuse it later anyway
        {"^*", std::nullopt},      // nothing to repeat
        {"(?=x)*", std::nullopt},
        {"(?<x)", std::nullopt},
        {"x{", std::nullopt},
        {"x{,2}", std::nullopt},
        {"(x", std::nullopt},
        {"x)", std::nullopt},
        {"[[:alpha]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(RoutePatternStates(c.expr), c.states);
    }
}

TEST(RouteCount, TemplatesPastTheLimitsMatchNothing) {
    using protocol::http::maxRouteGroups;
    std::string groups;
    for (size_t i = 0; i < maxRouteGroups; ++i) groups += "(x)";
    std::string deep = "x";
    for (int i = 0; i < 32; ++i) deep = "(?:" + deep + ")";  // and the variable's own group
    struct Case {
        std::string tpl, path;
        bool matches;
    } cases[] = {
        {"/g/{g:" + groups + "}", "/g/" + std::string(maxRouteGroups, 'x'), false},  // and the variable's own
        {"/g/{g:" + groups.substr(3) + "}", "/g/" + std::string(maxRouteGroups - 1, 'x'), true},
        {"/d/{d:" + deep + "}", "/d/x", false},
        {"/d/{d:" + deep.substr(3, deep.size() - 4) + "}", "/d/x", true},
        // deep enough to run the compiler, which recurses per group, off the end of its stack
        {"/d/{d:" + std::string(20000, '(') + "x" + std::string(20000, ')') + "}", "/d/x", false},
        {"/r/{r:x{1000}{1000}}", "/r/x", false},
        {"/r/{r:x{20}{20}}", "/r/" + std::string(400, 'x'), true},
        // each variable within the limit, all of them together past it
        {"/v/{a:x{200}}/{b:x{200}}/{c:x{200}}", "/v/x/x/x", false},
        // the literal text counts as well: one state per character
        {"/" + std::string(500, 'l') + "/{id}", "/" + std::string(500, 'l') + "/1", false},
        {"/" + std::string(400, 'l') + "/{id}", "/" + std::string(400, 'l') + "/1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tpl.substr(0, 80));
        EXPECT_EQ(routes(c.tpl, c.path), c.matches);
    }
}

// Sanitized debug builds run the matcher several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

TEST(RouteCount, TheCostliestTemplateTheLimitsAllowMatchesALongPathQuickly) {
    // Every state of (?:x*){n} stays alive along a path of x: the most work per byte a template can ask.
    auto tpl = [](int n) { return "/{id:(?:x*){" + std::to_string(n) + "}}"; };
    int n = 1;
    while (routes(tpl(n + 1), "/x")) ++n;
    ASSERT_GT(n, 10);
    std::string path = "/" + std::string(50000, 'x');
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(routes(tpl(n), path));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(sanitized ? 40 : 5));
}

}  // namespace
