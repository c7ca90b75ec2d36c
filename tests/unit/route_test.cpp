// Route matching of the stream transport: templates, decoded paths, registration order.
#include <gtest/gtest.h>

#include "base/io.h"
#include "common/protocol/http/server.h"

namespace {

using Params = std::map<std::string, std::string>;

// Outcome of matching one request. A match without variables gives an empty map in params, while
// no match gives nullopt, and the cases below tell the two apart.
struct routed {
    std::string route;  // the matched template, or "(none)"
    std::optional<Params> params;
};

// Feeds a single request through a real server and reports which template it chose. The templates
// are registered in the order given, with null handlers, since the request is only received here
// and no handler is run.
routed route(const std::vector<std::string>& templates, const std::string& target, const std::string& method = "GET") {
    auto server = protocol::http::NewServerHTTP(
        std::make_shared<common::StringReader>(method + " " + target + " HTTP/1.1\r\n\r\n"),
        std::make_shared<common::StringWriter>());
    std::vector<protocol::Route> routes;
    for (const auto& t : templates) routes.push_back({t, nullptr});
    server->RegisterRoutes(routes);
    auto r = server->ReceiveRequest();
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    // EXPECT_TRUE does not end the function, so a failed receive has to leave before the result is
    // dereferenced. No case expects "(error)", so the caller's comparison fails as well.
    if (!r) return {"(error)", std::nullopt};
    const auto& req = **r;
    // Path keeps the target as it was sent, query and escapes included: "/items/4%20x" stays so
    // here while its id comes out as "4 x". Values from the template go to PathParams, so Params
    // stays empty.
    EXPECT_EQ(req.Path, target);
    EXPECT_TRUE(req.Params.empty());
    return {req.Route ? req.Route->Path : "(none)", req.PathParams};
}

TEST(Route, MatchesTemplatesAgainstTheDecodedPath) {
    const std::string cmd = "/filesystem/command";
    // In the case with groups inside a pattern, the inner (ab|cd) is a capture group of its own.
    // Finding c by counting variables would take the third group, "cd", instead of "3".
    struct Case {
        const char* name;
        std::vector<std::string> templates;
        std::string target;
        std::string want;
        std::optional<Params> params;
    } cases[] = {
        {"exact path", {cmd}, cmd, cmd, Params{}},
        {"query plays no part", {cmd}, cmd + "?a=1", cmd, Params{}},
        {"percent-decoded", {cmd}, "/filesystem/%63ommand", cmd, Params{}},
        {"absolute form", {cmd}, "http://agent" + cmd, cmd, Params{}},
        {"trailing slash is another path", {cmd}, cmd + "/", "(none)", std::nullopt},
        {"case matters", {cmd}, "/Filesystem/command", "(none)", std::nullopt},
        {"prefix is not enough", {cmd}, cmd + "x", "(none)", std::nullopt},
        {"dot in a template is literal", {"/a.b"}, "/axb", "(none)", std::nullopt},
        {"variable, decoded", {"/items/{id}"}, "/items/4%20x", "/items/{id}", Params{{"id", "4 x"}}},
        {"an encoded slash is a slash", {"/items/{id}"}, "/items/4%2F2", "(none)", std::nullopt},
        {"variable takes no slash", {"/items/{id}"}, "/items/a/b", "(none)", std::nullopt},
        {"variable takes at least one character", {"/items/{id}"}, "/items/", "(none)", std::nullopt},
        {"pattern", {"/items/{id:[0-9]+}"}, "/items/42", "/items/{id:[0-9]+}", Params{{"id", "42"}}},
        {"pattern must match all", {"/items/{id:[0-9]+}"}, "/items/42x", "(none)", std::nullopt},
        {"braces inside a pattern", {"/c/{code:[A-Z]{3}}"}, "/c/ABC", "/c/{code:[A-Z]{3}}", Params{{"code", "ABC"}}},
        {"groups inside a pattern", {"/x/{a}/{b:(ab|cd)+}/{c}"}, "/x/1/abcd/3", "/x/{a}/{b:(ab|cd)+}/{c}",
         Params{{"a", "1"}, {"b", "abcd"}, {"c", "3"}}},
        {"first registered wins", {"/items/{id}", "/items/7"}, "/items/7", "/items/{id}", Params{{"id", "7"}}},
        {"a later route after one that misses", {"/other", "/items/{id}"}, "/items/7", "/items/{id}",
         Params{{"id", "7"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = route(c.templates, c.target);
        EXPECT_EQ(got.route, c.want);
        EXPECT_EQ(got.params, c.params);
    }
}

TEST(Route, TemplatesThatCannotCompileMatchNothing) {
    // Unbalanced braces, a missing name, an empty or broken pattern, a name used twice and a
    // back-reference are each refused.
    for (std::string bad : {"/a/{", "/a/}", "/a/{}", "/a/{:x}", "/a/{n:}", "/a/{n:[}", "/a/{n}/{n}", "/a/{n:(x)\\1}"}) {
        SCOPED_TRACE(bad);
        // A bad template is skipped; the route after it still gets its chance.
        EXPECT_EQ(route({bad, "/a/{rest:.*}"}, "/a/x").route, "/a/{rest:.*}");
        // Two segments give "/a/{n}/{n}" a path of its own shape, which "/a/x" is not. The
        // fallback's .* takes slashes, so it still matches "x/x".
        EXPECT_EQ(route({bad, "/a/{rest:.*}"}, "/a/x/x").route, "/a/{rest:.*}");
    }
}

TEST(Route, MethodPlaysNoPart) {
    for (std::string method : {"GET", "POST", "DELETE", "PATCH"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(route({"/filesystem/command"}, "/filesystem/command", method).route, "/filesystem/command");
    }
}

TEST(Route, RoutesAddUpOverSeveralRegistrations) {
    // Both requests wait in one input, and each ReceiveRequest call takes the next: /b before any
    // registration, /a after both.
    auto input = std::make_shared<common::StringReader>("GET /b HTTP/1.1\r\n\r\nGET /a HTTP/1.1\r\n\r\n");
    auto server = protocol::http::NewServerHTTP(input, std::make_shared<common::StringWriter>());
    EXPECT_EQ((*server->ReceiveRequest())->Route, nullptr);  // no router before the first registration
    server->RegisterRoutes({{"/a", nullptr}});
    // This template fits /a too. Getting "/a" back shows that the second call added to the first
    // one's routes, behind them, and did not replace them.
    server->RegisterRoutes({{"/{any}", nullptr}});
    auto r = server->ReceiveRequest();
    ASSERT_TRUE(r);
    ASSERT_NE((*r)->Route, nullptr);
    EXPECT_EQ((*r)->Route->Path, "/a");
}

TEST(Route, LongPathsDoNotExhaustTheStack) {
    // Long enough to overflow a matcher that recurses per character, on any thread's stack.
    std::string id(500000, 'x');
    // The id holds no slash, so the first template takes all 500000 characters as one segment.
    auto got = route({"/items/{id}", "/items/{id:.+}/end"}, "/items/" + id);
    EXPECT_EQ(got.route, "/items/{id}");
    ASSERT_TRUE(got.params);
    EXPECT_EQ((*got.params)["id"], id);
    // Here the variable's .+ could run to the end of the path, yet it has to leave the last four
    // characters for the literal "/end".
    EXPECT_EQ(route({"/items/{id:.+}/end"}, "/items/" + id + "/end").route, "/items/{id:.+}/end");
}

}  // namespace
