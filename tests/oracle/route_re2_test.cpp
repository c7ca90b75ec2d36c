// Route templates against RE2, the reference engine: a template and the RE2 pattern that says the same thing
// (its literal text quoted, each variable a named group, the match anchored at both ends) must agree on
// whether the template compiles, which paths it matches and every variable's text. Seeded random templates
// cover the syntax; a table holds the cases where the two once differed.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/route/match.h"
#include "common/route/template.h"

namespace {

// What a template or pattern does with one path: none when it does not match, else each variable's text.
using Answer = std::optional<std::vector<std::string>>;

struct Compiled {
    bool ok = false;
    std::string why;  // when not ok
};

// Ours: the template compiled by the router's compiler and run by its matcher.
class ours {
public:
    explicit ours(const std::string& tpl) {
        auto prog = route::CompileTemplate(tpl);
        if (prog) prog_ = std::move(*prog);
        else why_ = prog.error().Message();
    }
    Compiled compiled() const { return {prog_.has_value(), why_}; }
    Answer on(const std::string& path) const {
        std::vector<std::string_view> values;
        auto matched = route::Match(*prog_, path, std::nullopt, values);
        EXPECT_TRUE(matched.has_value());
        if (!matched || !*matched) return std::nullopt;
        return std::vector<std::string>(values.begin(), values.end());
    }

private:
    std::optional<route::Program> prog_;
    std::string why_;
};

// RE2 on the equivalent pattern; the variables are the named groups of the given names, in order.
class theirs {
public:
    theirs(const std::string& pattern, std::vector<std::string> names) : re_(pattern, options()), names_(std::move(names)) {}
    Compiled compiled() const { return {re_.ok(), re_.error()}; }
    Answer on(const std::string& path) const {
        const int n = re_.NumberOfCapturingGroups() + 1;
        std::vector<re2::StringPiece> groups(static_cast<size_t>(n));
        if (!re_.Match(path, 0, path.size(), RE2::ANCHOR_BOTH, groups.data(), n)) return std::nullopt;
        std::vector<std::string> values;
        for (const std::string& name : names_) {
            const auto& index = re_.NamedCapturingGroups();
            values.emplace_back(groups[static_cast<size_t>(index.at(name))]);
        }
        return values;
    }

private:
    static RE2::Options options() {
        RE2::Options o;  // UTF-8, leftmost-first
        o.set_log_errors(false);
        return o;
    }
    RE2 re_;
    std::vector<std::string> names_;
};

std::string show(const Answer& a) {
    if (!a) return "(no match)";
    std::string s;
    for (const auto& v : *a) s += "[" + v + "]";
    return s;
}

// --- the cases ---

struct tableCase {
    std::string tpl;
    std::string re2;  // the same, written for RE2: variables as (?P<name>...)
    std::vector<std::string> names;
    std::vector<std::string> paths;
};

TEST(RouteAgainstRE2, CasesWhereTheyDiffered) {
    const std::vector<std::string> xy{"x", "y"}, v{"v"};
    const std::vector<std::string> as{"/", "/a", "/aa", "/aaa"};
    const tableCase cases[] = {
        // a loop whose body can match the empty text tries the body first
        {"/{x:(|a)*}{y:a*}", "/(?P<x>(|a)*)(?P<y>a*)", xy, as},
        {"/{x:(a?\?)*}{y:a*}", "/(?P<x>(a?\?)*)(?P<y>a*)", xy, as},
        {"/{x:(|a){0,}}{y:a*}", "/(?P<x>(|a){0,})(?P<y>a*)", xy, as},
        {"/{x:(?:|a)*}{y:a*}", "/(?P<x>(?:|a)*)(?P<y>a*)", xy, as},
        {"/{x:(?:a*?)*}{y:a*}", "/(?P<x>(?:a*?)*)(?P<y>a*)", xy, as},
        {"/{x:(?:a?)+?}{y:a*}", "/(?P<x>(?:a?)+?)(?P<y>a*)", xy, as},
        // a negated named class under (?i) is folded, then negated
        {"/{v:(?i)[[:^upper:]]}", "/(?P<v>(?i)[[:^upper:]])", v, {"/A", "/a", "/1", "/_"}},
        {"/{v:(?i)[[:^lower:]]}", "/(?P<v>(?i)[[:^lower:]])", v, {"/A", "/a", "/1"}},
        {"/{v:(?i)[^[:^upper:]]}", "/(?P<v>(?i)[^[:^upper:]])", v, {"/A", "/a", "/1"}},
        // a count with a leading zero, or of ten digits, is literal text
        {"/{v:a{01}}", "/(?P<v>a{01})", v, {"/a", "/a{01}"}},
        {"/{v:a{00}}", "/(?P<v>a{00})", v, {"/", "/a{00}"}},
        {"/{v:a{1,01}}", "/(?P<v>a{1,01})", v, {"/a", "/a{1,01}"}},
        {"/{v:a{0}}", "/(?P<v>a{0})", v, {"/", "/a{0}"}},
        {"/{v:a{1000000000}}", "/(?P<v>a{1000000000})", v, {"/a", "/a{1000000000}"}},
        {"/{v:a{999999999}}", "/(?P<v>a{999999999})", v, {"/a"}},
        // flag groups that set nothing
        {"/{v:(?)a}", "/(?P<v>(?)a)", v, {"/a"}},
        {"/{v:(?:)a}", "/(?P<v>(?:)a)", v, {"/a"}},
        {"/{v:(?-)a}", "/(?P<v>(?-)a)", v, {"/a"}},
        {"/{v:(?i-)a}", "/(?P<v>(?i-)a)", v, {"/a"}},
        // a quantifier after a flag group or an empty \Q\E repeats the item before them
        {"/{v:a*(?i)*}", "/(?P<v>a*(?i)*)", v, {"/", "/aa", "/aA"}},
        {"/{v:x{2}(?i){3}}", "/(?P<v>x{2}(?i){3})", v, {"/xxxxxx", "/xxXxxx", "/xx"}},
        {"/{v:a*\\Q\\E*}", "/(?P<v>a*\\Q\\E*)", v, {"/", "/aa"}},
        {"/{v:a*\\Q\\E+b}", "/(?P<v>a*\\Q\\E+b)", v, {"/b", "/aab"}},
        {"/{v:(?i)*a}", "/(?P<v>(?i)*a)", v, {"/a"}},
        {"/{v:a**}", "/(?P<v>a**)", v, {"/a"}},
        // braces in escapes, classes and quoted text close no variable
        {"/x/{v:\\{}", "/x/(?P<v>\\{)", v, {"/x/{", "/x/}"}},
        {"/x/{v:\\}+}", "/x/(?P<v>\\}+)", v, {"/x/}}", "/x/{"}},
        {"/x/{v:[^{]+}", "/x/(?P<v>[^{]+)", v, {"/x/ab", "/x/a{"}},
        {"/x/{v:[^}]+}", "/x/(?P<v>[^}]+)", v, {"/x/ab", "/x/a}"}},
        {"/x/{v:[]}]}", "/x/(?P<v>[]}])", v, {"/x/]", "/x/}"}},
        {"/x/{v:\\Q{\\E}", "/x/(?P<v>\\Q{\\E)", v, {"/x/{"}},
        {"/x/{v:\\Q}{\\E}/{w}", "/x/(?P<v>\\Q}{\\E)/(?P<w>[^/]+)", {"v", "w"}, {"/x/}{/a"}},
        {"/x/{v:\\x{7d}}", "/x/(?P<v>\\x{7d})", v, {"/x/}"}},
        {"/x/{v:a{,2}}", "/x/(?P<v>a{,2})", v, {"/x/a{,2}", "/x/aa"}},
        // what the matcher's own tests once let through: \b and \B count "_" as a word character, (?i)
        // folds upper-case letters and ranges of the pattern, and (?U) makes a ?-marked quantifier greedy
        {"/{v:a\\b_}", "/(?P<v>a\\b_)", v, {"/a_"}},
        {"/{v:a\\B_}", "/(?P<v>a\\B_)", v, {"/a_"}},
        {"/{v:-\\b_}", "/(?P<v>-\\b_)", v, {"/-_"}},
        {"/{v:(?i)AB}", "/(?P<v>(?i)AB)", v, {"/ab", "/AB", "/aB"}},
        {"/{v:(?i)[A-C]+}", "/(?P<v>(?i)[A-C]+)", v, {"/abc", "/ABC", "/abd"}},
        {"/{x:(?U)a*?}{y:a*}", "/(?P<x>(?U)a*?)(?P<y>a*)", xy, as},
        {"/{x:(?U)a+?}{y:a*}", "/(?P<x>(?U)a+?)(?P<y>a*)", xy, as},
        {"/{x:(?U)a?\?}{y:a*}", "/(?P<x>(?U)a?\?)(?P<y>a*)", xy, as},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tpl);
        ours mine(c.tpl);
        theirs reference(c.re2, c.names);
        ASSERT_EQ(mine.compiled().ok, reference.compiled().ok) << mine.compiled().why << " / " << reference.compiled().why;
        if (!reference.compiled().ok) continue;
        for (const std::string& path : c.paths) {
            SCOPED_TRACE(path);
            EXPECT_EQ(show(mine.on(path)), show(reference.on(path)));
        }
    }
}

// --- seeded random templates ---

class templateMaker {
public:
    explicit templateMaker(uint32_t seed) : rng_(seed) {}

    struct made {
        std::string tpl, re2;
        std::vector<std::string> names;
        std::vector<std::string> literals;  // the literal text before each variable, and after the last
    };

    made make() {
        made m;
        groups_ = 0;
        const int variables = 1 + pick(2) + (pick(4) == 0 ? 1 : 0);
        for (int k = 0; k <= variables; ++k) {
            static const char* texts[] = {"", "/", "/x/", "-", ".", "/a"};
            std::string lit = texts[pick(6)];
            if (k == 0 && lit.empty()) lit = "/";
            m.literals.push_back(lit);
            m.tpl += lit;
            m.re2 += RE2::QuoteMeta(lit);
            if (k == variables) break;
            const std::string name = "v" + std::to_string(k);
            m.names.push_back(name);
            if (pick(6) == 0) {
                m.tpl += "{" + name + "}";
                m.re2 += "(?P<" + name + ">[^/]+)";
                continue;
            }
            std::string p = pattern(3);
            if (p.empty()) p = "a";  // an empty pattern is refused by design
            m.tpl += "{" + name + ":" + p + "}";
            m.re2 += "(?P<" + name + ">" + p + ")";
        }
        return m;
    }

    // A path that often matches: the literal text with random text where the variables are, made mostly of
    // the characters the template names.
    std::string path(const made& m) {
        static const char* chars[] = {"a", "a", "b", "A", "B", "_", "-", "/", "x", "1", "{", "}", ".", "\xc3\xa9", " ", "\n"};
        std::string ascii;
        for (char c : m.tpl) {
            if (static_cast<unsigned char>(c) < 0x80 && c != '\\') ascii += c;
        }
        std::string p;
        for (size_t k = 0; k < m.literals.size(); ++k) {
            p += m.literals[k];
            if (k + 1 == m.literals.size()) break;
            for (int n = pick(5); n > 0; --n) {
                if (pick(2) == 0) p += ascii[static_cast<size_t>(pick(static_cast<int>(ascii.size())))];
                else p += chars[pick(pick(4) == 0 ? 16 : 8)];
            }
        }
        return p;
    }

    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

private:
    std::string pattern(int depth) {
        std::string alternatives;
        const int count = depth > 0 && pick(4) == 0 ? 2 + pick(2) : 1;
        for (int k = 0; k < count; ++k) {
            if (k > 0) alternatives += "|";
            if (pick(6) == 0) continue;  // an empty alternative
            for (int n = 1 + pick(3); n > 0; --n) alternatives += item(depth);
        }
        return alternatives;
    }

    std::string item(int depth) {
        std::string it;
        if (depth > 0 && pick(3) == 0) {
            static const char* opens[] = {"(", "(?:", "(?i:", "(?U:", "(?-i:", "(?s:", "(?i-U:"};
            const int o = pick(8);
            it = (o == 7 ? "(?P<g" + std::to_string(groups_++) + ">" : std::string(opens[o])) + pattern(depth - 1) + ")";
        } else {
            it = atom();
        }
        if (pick(2) == 0) it += quantifier();
        // Something that reads no character between two quantifiers: the second repeats the item again.
        if (pick(25) == 0) {
            static const char* between[] = {"(?i)", "\\Q\\E", "(?)", "(?-i)"};
            it += std::string(between[pick(4)]) + quantifier();
        }
        if (pick(400) == 0) it += quantifier() + quantifier();  // refused: nested repetition
        return it;
    }

    std::string quantifier() {
        static const char* q[] = {"*", "+", "?", "*?", "+?", "?\?", "{2}", "{1,2}", "{0,}", "{2,}", "{0}", "{1,2}?",
                                  "{0,1}", "{1}", "{,2}", "{01}", "{1,01}", "{00}"};
        return q[pick(18)];
    }

    std::string atom() {
        static const char* atoms[] = {
            // characters, escaped and quoted ones among them
            "a", "a", "b", "A", "B", "_", "-", "/", "x", "1", "\xc3\xa9", "\\.", "\\{", "\\}", "\\Q{\\E", "\\Qa}b\\E",
            "\\Q\\E", "\\Q*\\E", "\\x41", "\\x{61}", "\\141", "\\-", " ",
            // classes
            ".", "[ab]", "[^a]", "[A-B]", "[a-b_]", "[^{]", "[^}]", "[}{]", "[]a]", "[^]a]", "[[:upper:]]",
            "[[:^upper:]]", "[[:lower:]]", "[[:^lower:]]", "[^[:^alpha:]]", "[[:word:]]", "[[:^word:]x]", "\\d",
            "\\w", "\\W", "\\s", "\\S", "[\\d_]", "[^\\w]", "[a\\-z]", "[Z-a]",
            // flags for the rest of the group
            "(?i)", "(?-i)", "(?U)", "(?-U)", "(?)", "(?s)", "(?m)", "(?i-s)",
            // braces of literal text, balanced
            "{,2}", "{a}", "{01}", "{1,01}",
        };
        static const char* refused[] = {"[z-a]", "\\8", "(?P=g0)", "x{1001}", "(?=a)", "(?-)", "[[:foo:]]", "\\q",
                                        "x{3,2}", "(?i-)", "(?#c)", "(?P<>a)", "\\p"};
        static const char* positions[] = {"\\b", "\\B", "^", "$", "\\A", "\\z", "\\b", "\\B"};
        if (pick(150) == 0) return refused[pick(13)];
        if (pick(15) == 0) return positions[pick(8)];
        return atoms[pick(static_cast<int>(std::size(atoms)))];
    }

    std::mt19937 rng_;
    int groups_ = 0;
};

TEST(RouteAgainstRE2, RandomTemplatesAgree) {
    constexpr int templates = 30000, pathsEach = 12;
    templateMaker maker(37);
    int accepted = 0, refused = 0, matched = 0, missed = 0;
    for (int t = 0; t < templates; ++t) {
        const auto m = maker.make();
        SCOPED_TRACE(m.tpl + "  as  " + m.re2);
        ours mine(m.tpl);
        theirs reference(m.re2, m.names);
        const Compiled a = mine.compiled(), b = reference.compiled();
        ASSERT_EQ(a.ok, b.ok) << "ours: " << a.why << "; RE2: " << b.why;
        if (!a.ok) {
            ++refused;
            continue;
        }
        ++accepted;
        for (int k = 0; k < pathsEach; ++k) {
            const std::string path = maker.path(m);
            SCOPED_TRACE(path);
            const Answer want = reference.on(path);
            ASSERT_EQ(show(mine.on(path)), show(want));
            ++(want ? matched : missed);
        }
    }
    // The run means something only when both outcomes are common.
    EXPECT_GT(refused, templates / 50);
    EXPECT_GT(matched, accepted * pathsEach / 15);
    EXPECT_GT(missed, accepted * pathsEach / 10);
    std::printf("templates accepted %d, refused %d; paths matched %d, missed %d\n", accepted, refused, matched, missed);
}

}  // namespace
