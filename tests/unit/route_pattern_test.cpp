// Route patterns: what the template compiler accepts and how it matches (leftmost-first), what it refuses and
// why, and the bounds that keep matching linear in the path.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <regex>

#include "common/protocol/http/router.h"
#include "common/route/template.h"
#include "platform/threadcpu.h"

namespace {

using Params = std::map<std::string, std::string>;

// Why the template cannot be compiled, or the empty text.
std::string problem(const std::string& tpl) {
    auto prog = route::CompileTemplate(tpl);
    return prog ? std::string() : prog.error().Message();
}

// The template's variables for path, or none when it does not match.
std::optional<Params> match(const std::string& tpl, const std::string& path) {
    protocol::Route route{tpl, nullptr};
    protocol::http::router r;
    r.Add(&route);
    Params params;
    auto got = r.Match(path, params);
    EXPECT_TRUE(got) << got.error().Message();
    if (!got || !*got) return std::nullopt;
    return params;
}

TEST(RoutePattern, AcceptedTemplatesMatchLeftmostFirst) {
    const std::string ff(255, 'f');
    struct Case {
        std::string tpl, path;
        std::optional<Params> want;
    } cases[] = {
        // bounded repeats, as configured command paths use them
        {"/x/{v:[^/]{1,255}}", "/x/abc", Params{{"v", "abc"}}},
        {"/x/{v:[^/]{1,255}}", "/x/" + ff, Params{{"v", ff}}},
        {"/x/{v:[^/]{1,255}}", "/x/" + ff + "f", std::nullopt},
        {"/x/{v:[^/]{1,255}}", "/x/a/b", std::nullopt},
        {"/x/{v:[0-9a-f]{8}}", "/x/0123abcd", Params{{"v", "0123abcd"}}},
        {"/x/{v:x{2,}}", "/x/x", std::nullopt},
        {"/x/{v:x{2,}}", "/x/xxxxx", Params{{"v", "xxxxx"}}},
        {"/x/{v:x{0}y}", "/x/y", Params{{"v", "y"}}},
        {"/x/{v:x{1000}}", "/x/" + std::string(1000, 'x'), Params{{"v", std::string(1000, 'x')}}},
        {"/x/{v:(?:ab){2}}", "/x/abab", Params{{"v", "abab"}}},
        // leftmost-first: the earlier alternative and the greedy or lazy choice decide the split
        {"/{a:x*}{b:x*}", "/xxx", Params{{"a", "xxx"}, {"b", ""}}},
        {"/{a:x*?}{b:x*}", "/xxx", Params{{"a", ""}, {"b", "xxx"}}},
        {"/{a:x+?}{b:x*}", "/xxx", Params{{"a", "x"}, {"b", "xx"}}},
        {"/{a:x??}{b:x?}", "/x", Params{{"a", ""}, {"b", "x"}}},
        {"/{a:x{1,2}?}{b:x*}", "/xxx", Params{{"a", "x"}, {"b", "xx"}}},
        {"/{a:(?U)x*}{b:x*}", "/xx", Params{{"a", ""}, {"b", "xx"}}},
        {"/{a:a|ab}{b:.*}", "/abc", Params{{"a", "a"}, {"b", "bc"}}},
        {"/{a:ab|a}{b:.*}", "/abc", Params{{"a", "ab"}, {"b", "c"}}},
        {"/{a:(a|ab)(c|bcd)}{b:.*}", "/abcd", Params{{"a", "abcd"}, {"b", ""}}},
        {"/{a:(ab|a)(c|bcd)}{b:.*}", "/abcd", Params{{"a", "abc"}, {"b", "d"}}},
        // a variable's own groups capture nothing of their own
        {"/{a:(x)(y)}/{b}", "/xy/z", Params{{"a", "xy"}, {"b", "z"}}},
        {"/{a:(?P<n>x)(?<m>y)}", "/xy", Params{{"a", "xy"}}},
        // classes, escapes and the dot
        {"/{a:[[:alpha:]_-]+}", "/a_B-", Params{{"a", "a_B-"}}},
        {"/{a:[^[:digit:]]+}", "/ab", Params{{"a", "ab"}}},
        {"/{a:[^[:digit:]]+}", "/a1", std::nullopt},
        {"/{a:[]a]+}", "/]a", Params{{"a", "]a"}}},
        {"/{a:[a-]+}", "/a-", Params{{"a", "a-"}}},
        {"/{a:\\d+\\D\\w\\W\\s\\S}", "/12x_. z", Params{{"a", "12x_. z"}}},
        {"/{a:[\\d\\s]+}", "/1 2", Params{{"a", "1 2"}}},
        {"/{a:\\x41\\x{42}\\103\\0}", std::string("/ABC") + '\0', Params{{"a", std::string("ABC") + '\0'}}},
        {"/{a:\\11}", "/\t", Params{{"a", "\t"}}},  // octal, not a back-reference
        {"/{a:\\Q.*\\E+}", "/.**", Params{{"a", ".**"}}},
        {"/{a:\\.\\*\\/}", "/.*/", Params{{"a", ".*/"}}},
        {"/{a:x{,2}}", "/x{,2}", Params{{"a", "x{,2}"}}},  // not a count: literal text
        // a count has at most nine digits: a longer number is literal text too
        {"/{a:x{2555555555555555555555555555555555}}", "/x{2555555555555555555555555555555555}",
         Params{{"a", "x{2555555555555555555555555555555555}"}}},
        {"/{a:.}", "/\n", std::nullopt},
        {"/{a:(?s).}", "/\n", Params{{"a", "\n"}}},
        {"/{a:.{2}}", "/\xc3\xa9\xe2\x82\xac", Params{{"a", "\xc3\xa9\xe2\x82\xac"}}},  // characters, not bytes
        {"/{a:\\x{e9}}", "/\xc3\xa9", Params{{"a", "\xc3\xa9"}}},
        {"/{a}", "/\xff\xfe", Params{{"a", "\xff\xfe"}}},  // bytes outside UTF-8 are characters of their own
        {"/\xff{a}", "/\xfe" "b", std::nullopt},
        // flags and anchors
        {"/{a:(?i)abc}", "/AbC", Params{{"a", "AbC"}}},
        {"/{a:(?i:a)b}", "/Ab", Params{{"a", "Ab"}}},
        {"/{a:(?i:a)b}", "/AB", std::nullopt},
        {"/{a:(?i)[a-c]+}", "/aBC", Params{{"a", "aBC"}}},
        // case is folded for ASCII letters alone: not the Kelvin sign for k, nor É for é
        {"/{a:(?i)k}", "/\xe2\x84\xaa", std::nullopt},
        {"/{a:(?i)\xc3\xa9}", "/\xc3\x89", std::nullopt},
        {"/{a:(?i)[^k]}", "/\xe2\x84\xaa", Params{{"a", "\xe2\x84\xaa"}}},
        {"/{a:^x}", "/x", std::nullopt},  // ^ is the start of the whole path
        {"/{a:x$}", "/x", Params{{"a", "x"}}},
        {"{a:^/x\\z}", "/x", Params{{"a", "/x"}}},
        {"/{a:\\bx\\b}", "/x", Params{{"a", "x"}}},
        {"/{a:x\\By}", "/xy", Params{{"a", "xy"}}},
        {"/{a:^*x}", "/x", Params{{"a", "x"}}},
        // empty alternatives and empty loops
        {"/{a:(|x)*}", "/xx", Params{{"a", "xx"}}},
        {"/{a:(?:x*)*}", "/xx", Params{{"a", "xx"}}},
        {"/{a:x|}", "/", Params{{"a", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tpl.substr(0, 60) + " on " + c.path.substr(0, 60));
        EXPECT_EQ(problem(c.tpl), "");
        EXPECT_EQ(match(c.tpl, c.path), c.want);
    }
}

// A pattern over the letters a and b, and whether it matches the empty text.
struct generated {
    std::string text;
    bool nullable;
};

generated randomPattern(std::mt19937& rng, int depth) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    if (depth == 0 || pick(4) == 0) {
        static const char* atoms[] = {"a", "b", "[ab]", "."};
        return {atoms[pick(4)], false};
    }
    switch (pick(3)) {
        case 0: {
            generated x = randomPattern(rng, depth - 1), y = randomPattern(rng, depth - 1);
            return {x.text + "|" + y.text, x.nullable || y.nullable};
        }
        case 1: {
            generated x = randomPattern(rng, depth - 1), y = randomPattern(rng, depth - 1);
            return {"(?:" + x.text + ")(?:" + y.text + ")", x.nullable && y.nullable};
        }
        default: {
            static const char* quantifiers[] = {"*", "+", "?", "{1,2}", "{2}", "{0,2}", "{2,}"};
            generated x = randomPattern(rng, depth - 1);
            std::string q = quantifiers[pick(7)];
            // A loop over a part that can match nothing is where backtracking engines differ among themselves.
            if (x.nullable && q != "?") q = "?";
            if (pick(2) == 0) q += "?";
            const bool none = q[0] == '*' || q[0] == '?' || q.starts_with("{0");
            return {"(?:" + x.text + ")" + q, none || x.nullable};
        }
    }
}

TEST(RoutePattern, ChoosesAsABacktrackingMatcherDoes) {
    // A backtracking matcher tries alternatives and repeats in priority order: its first full match is the
    // leftmost-first one. Without loops over empty matches, the two must split every path the same way.
    std::mt19937 rng(27);
    for (int round = 0; round < 3000; ++round) {
        const generated a = randomPattern(rng, 3), b = randomPattern(rng, 2);
        const std::string tpl = "/{a:" + a.text + "}{b:" + b.text + "}";
        const std::regex reference("/(" + a.text + ")(" + b.text + ")");
        std::string path = "/";
        for (size_t n = rng() % 7; n > 0; --n) path += "ab"[rng() % 2];
        SCOPED_TRACE(tpl + " on " + path);
        std::smatch m;
        std::optional<Params> want;
        if (std::regex_match(path, m, reference)) want = Params{{"a", m[1].str()}, {"b", m[2].str()}};
        ASSERT_EQ(match(tpl, path), want);
    }
}

TEST(RoutePattern, RefusedTemplatesMatchNothingAndSayWhy) {
    std::string vars;
    for (int v = 0; v <= 32; ++v) vars += "/{v" + std::to_string(v) + "}";
    struct Case {
        std::string tpl, path, why;  // why: a part of the reason
    } cases[] = {
        {"/{v:(?:(?=[^/]*$).)*}", "/x", "look-around is not supported: (?="},
        {"/{v:x(?!y)}", "/x", "look-around is not supported: (?!"},
        {"/{v:(?<=x)y}", "/xy", "look-around is not supported: (?<="},
        {"/{v:(?<!x)y}", "/y", "look-around is not supported: (?<!"},
        {"/{v:(x)\\1}", "/xx", "back-reference is not supported: \\1"},
        {"/{v:(x)\\8}", "/x8", "back-reference is not supported: \\8"},
        {"/{v:(?P<n>x)(?P=n)}", "/xx", "back-reference is not supported"},
        {"/{v:x{1001}}", "/x", "invalid repeat count: {1001}"},
        {"/{v:x{0,999999999}}", "/x", "invalid repeat count"},
        {"/{v:x{3,2}}", "/xx", "invalid repeat count"},
        {"/{v:(?:x{2}){501}}", "/x", "nested repeat counts multiply past 1000"},
        {"/{v:(?:(?:x{10}){10}){11}}", "/x", "nested repeat counts multiply past 1000"},
        {"/{v:x{2}{3}}", "/xxxxxx", "invalid nested repetition operator"},
        {"/{v:x**}", "/x", "invalid nested repetition operator"},
        {"/{v:*x}", "/x", "missing argument to repetition operator"},
        {"/{v:(|*)}", "/", "missing argument to repetition operator"},
        {"/{v:{2}}", "/", "missing argument to repetition operator"},
        {"/{v:(?:[^/]{1000}){1}}/{w:(?:[^/]{1000}){1}}/{x:[^/]{1000}}/{y:[^/]{1000}}/{z:[^/]{1000}}", "/x",
         "over 5000 instructions"},
        {"/{v:(x}", "/x", "missing closing )"},
        {"/{v:x)}", "/x", "unexpected )"},
        {"/{v:[x}", "/x", "missing closing ]"},
        {"/{v:[z-a]}", "/x", "invalid character class range"},
        {"/{v:[[:alphabet:]]}", "/x", "invalid character class range"},
        {"/{v:\\pL}", "/x", "Unicode character classes are not supported"},
        {"/{v:\\q}", "/q", "invalid escape sequence: \\q"},
        {"/{v:\\x{110000}}", "/x", "invalid escape sequence: \\x"},
        {"/{v:x\\", "/x", "trailing backslash"},
        {"/{v:x\\}", "/x}", "unbalanced braces"},  // the escaped brace closes nothing
        {"/{v:(?#c)}", "/x", "invalid or unsupported group syntax"},
        {"/{v:" + std::string(1001, '(') + std::string(1001, ')') + "}", "/", "nested deeper than 1000"},
        {"/a/{", "/a/x", "unbalanced braces"},
        {"/a/}", "/a/x", "unbalanced braces"},
        {"/a/{}", "/a/x", "without a name"},
        {"/a/{:x}", "/a/x", "without a name"},
        {"/a/{n:}", "/a/x", "variable n without a pattern"},
        {"/a/{n}/{n}", "/a/x/x", "variable n named twice"},
        {vars, "/x", "more than 32 variables"},
        // literal text is part of the program too
        {"/" + std::string(5000, 'l') + "/{id}", "/" + std::string(5000, 'l') + "/1", "template too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tpl.substr(0, 80));
        EXPECT_NE(problem(c.tpl).find(c.why), std::string::npos) << problem(c.tpl);
        EXPECT_EQ(match(c.tpl, c.path), std::nullopt);
    }
}

TEST(RoutePattern, LimitsAreInclusive) {
    std::string vars;
    for (int v = 0; v < 32; ++v) vars += "/{v" + std::to_string(v) + "}";
    const std::string nested = std::string(999, '(') + "x" + std::string(999, ')');
    const std::vector<std::string> accepted = {"/{v:(?:x{2}){500}}", "/{v:(?:(?:x{10}){10}){10}}",
                                               "/{v:x{1000}y{1000}}", vars, "/{v:" + nested + "}"};
    for (const std::string& tpl : accepted) {
        SCOPED_TRACE(tpl.substr(0, 80));
        EXPECT_EQ(problem(tpl), "");
    }
    EXPECT_TRUE(match("/{v:" + nested + "}", "/x"));
}

TEST(RoutePattern, MatchingGivesUpAtTheDeadline) {
    protocol::Route route{"/{id:(?:x*){100}}", nullptr};
    protocol::http::router r;
    r.Add(&route);
    Params params;
    const std::string path = "/" + std::string(1 << 20, 'x');
    auto late = r.Match(path, params, std::chrono::steady_clock::now() - std::chrono::seconds(1));
    ASSERT_FALSE(late);
    EXPECT_TRUE(common::IsDeadlineExceeded(late.error()));
    auto inTime = r.Match("/xx", params, std::chrono::steady_clock::now() + std::chrono::hours(1));
    ASSERT_TRUE(inTime);
    EXPECT_EQ(*inTime, &route);
}

// Compiling costs in proportion to the template, whatever it holds: a template four times as long takes at
// most about four times the processor time (a quadratic cost would take sixteen), up to a megabyte. Empty
// alternatives count toward the size bound (once each cost a pass over all before it), and a class of many
// "[:" that never close looks through the text once.
TEST(RoutePattern, CompilingCostsInProportionToTheTemplate) {
    auto times = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t k = 0; k < n; ++k) out += s;
        return out;
    };
    struct Case {
        std::string what;
        std::function<std::string(size_t)> tpl;  // the template with n of the item
        size_t n;
        std::string why;  // a part of the reason, empty when accepted
    } cases[] = {
        {"empty alternatives", [](size_t n) { return "/{v:a" + std::string(n, '|') + "}"; }, 64000, "pattern too large"},
        {"a class of unclosed [:", [&](size_t n) { return "/{v:[" + times("[:a", n) + "]}"; }, 50000, ""},
        {"flag groups", [&](size_t n) { return "/{v:" + times("(?i)", n) + "x}"; }, 250000, ""},
        {"empty groups", [&](size_t n) { return "/{v:" + times("(?:)", n) + "}"; }, 250000, ""},
        {"repeats of nothing", [&](size_t n) { return "/{v:" + times("x{0}", n) + "}"; }, 250000, ""},
        {"literal braces", [](size_t n) { return "/{v:" + std::string(n, '{') + "}"; }, 1000000, "pattern too large"},
        {"quoted text", [](size_t n) { return "/{v:\\Q" + std::string(n, 'q') + "}"; }, 1000000, "pattern too large"},
        {"characters up to the bound", [](size_t n) { return "/{v:" + std::string(n, 'c') + "}"; }, 4992, ""},
        {"groups nested around the largest repeats",
         [&](size_t n) { return "/{v:" + times("(", n) + "x{1000}y{1000}z{997}" + times(")", n) + "}"; }, 999, ""},
    };
    const auto clock = platform::ThreadClock::ThisThread();
    auto cost = [&](const std::string& tpl, std::string& why) {
        const auto before = clock.CpuTime();
        why = problem(tpl);
        const auto after = clock.CpuTime();
        EXPECT_TRUE(before && after);
        return before && after ? *after - *before : std::chrono::nanoseconds(0);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why, smallWhy;
        const auto small = cost(c.tpl(c.n / 4), smallWhy);
        const auto large = cost(c.tpl(c.n), why);
        if (c.why.empty()) EXPECT_EQ(why, "");
        else EXPECT_NE(why.find(c.why), std::string::npos) << why.substr(0, 200);
        // Quadratic costs took seconds to minutes for the large ones. The slack covers clocks that count in
        // steps of 10 to 16 ms (Windows).
        EXPECT_LT(large, 8 * small + std::chrono::milliseconds(50))
            << std::chrono::duration<double, std::milli>(large).count() << " ms vs "
            << std::chrono::duration<double, std::milli>(small).count() << " ms for a quarter";
    }
}

}  // namespace
