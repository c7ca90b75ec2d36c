// Environment references in requested paths: which text matches, and what the path becomes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "filescout/handler/envref.h"
#include "support/env.h"

namespace {

using filescout::handler::findEnvReference;
using filescout::handler::isPathWithEnvVariable;

TEST(FilescoutEnvRef, ExpandsOnlyTheFirstReference) {
    testsupport::ScopedEnv env({{"SCOUT_A", "/va"},
                                {"SCOUT_B", "vb"},
                                {"SCOUT_EMPTY", ""},
                                {"SCOUT_UNSET", std::nullopt},
                                {"SCOUT_NAME", "vn"}});
    struct Case {
        const char* path;
        std::optional<std::string> match;     // the text the pattern finds
        std::optional<std::string> expanded;  // none: looked up unchanged
    };
    const Case cases[] = {
        {"%SCOUT_A%\\x", "%SCOUT_A%", "/va\\x"},
        {"$SCOUT_A\\x", "$SCOUT_A", "/va\\x"},
        {"$$SCOUT_A/x", "$$SCOUT_A", "/va/x"},
        // The greedy "%+" takes both signs in front; the single closing sign ends the match.
        {"%%SCOUT_A%%\\x", "%%SCOUT_A%", "/va%\\x"},
        {"C:\\dir$SCOUT_UNSET\\x", "$SCOUT_UNSET", std::nullopt},
        {"%SCOUT_EMPTY%\\x", "%SCOUT_EMPTY%", std::nullopt},
        // A parenthesis is no word character, so neither alternative matches anywhere.
        {"%NAME(X)%\\x", std::nullopt, std::nullopt},
        {"%SCOUT_A%\\%SCOUT_B%", "%SCOUT_A%", "/va\\%SCOUT_B%"},
        // Every occurrence of the matched text is replaced, in one pass.
        {"%SCOUT_B%-%SCOUT_B%", "%SCOUT_B%", "vb-vb"},
        // The leftmost match wins, whichever alternative it is.
        {"a$SCOUT_B%SCOUT_A%", "$SCOUT_B", "avb%SCOUT_A%"},
        {"%%%", std::nullopt, std::nullopt},
        {"100% sure $", std::nullopt, std::nullopt},
        {"$%SCOUT_A%", "%SCOUT_A%", "$/va"},
        // "%" then word characters without a closing sign fail; the "$" alternative still applies further on.
        {"%SCOUT_A $SCOUT_NAME", "$SCOUT_NAME", "%SCOUT_A vn"},
        // A value is not expanded again.
        {"%SCOUT_B%", "%SCOUT_B%", "vb"},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto m = findEnvReference(c.path);
        EXPECT_EQ(m ? std::optional<std::string>(std::string(*m)) : std::nullopt, c.match);
        EXPECT_EQ(isPathWithEnvVariable(c.path), c.expanded);
    }
}

TEST(FilescoutEnvRef, ValueHoldingAReferenceIsNotExpandedAgain) {
    testsupport::ScopedEnv env({{"SCOUT_OUTER", "%SCOUT_INNER%"}, {"SCOUT_INNER", "no"}});
    EXPECT_EQ(isPathWithEnvVariable("%SCOUT_OUTER%\\x"), std::optional<std::string>("%SCOUT_INNER%\\x"));
}

// Long runs of signs before, around and inside a reference: the same leftmost, greedy match as on short
// text. A matcher that starts again at every sign would take minutes here.
TEST(FilescoutEnvRef, LongRunsOfSigns) {
    testsupport::ScopedEnv env({{"SCOUT_A", std::optional<std::string>("/va")}});
    const size_t n = 400000;
    const std::string pct(n, '%'), dollars(n, '$');
    struct Case {
        std::string name;
        std::string path;
        std::optional<std::string> match;
    };
    const Case cases[] = {
        {"signs alone", pct, std::nullopt},
        {"dollars alone", dollars, std::nullopt},
        {"no closing sign", pct + "SCOUT_A", std::nullopt},
        {"word, then no closing sign", pct + "SCOUT_A" + dollars, std::nullopt},
        {"all signs taken", pct + "SCOUT_A%", pct + "SCOUT_A%"},
        {"after an unclosed run", pct + "x/" + dollars + "SCOUT_A", dollars + "SCOUT_A"},
        {"mixed runs", pct + dollars + "SCOUT_A", dollars + "SCOUT_A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = findEnvReference(c.path);
        EXPECT_EQ(m ? std::optional<std::string>(std::string(*m)) : std::nullopt, c.match);
    }
    // The text before the reference holds a long prefix of it again and again.
    const std::string partial = pct + "SCOUT_A";
    const std::string path = partial + "/" + partial + "%/" + partial + "%";
    ASSERT_EQ(findEnvReference(path).value_or(""), partial + "%");
    EXPECT_EQ(isPathWithEnvVariable(path), partial + "//va//va");
}

// Many references to a long value would expand a short path past any length a system accepts: the path is
// then looked up as it was sent. Up to that bound every reference is expanded.
TEST(FilescoutEnvRef, ExpansionStopsShortOfGigabytes) {
    testsupport::ScopedEnv env({{"SCOUT_LONG", std::optional<std::string>(std::string(4000, 'v'))}});
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "$SCOUT_LONG/";
    EXPECT_EQ(isPathWithEnvVariable(many), std::nullopt);
    std::string few;
    for (int i = 0; i < 200; ++i) few += "$SCOUT_LONG/";
    auto expanded = isPathWithEnvVariable(few);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(expanded->size(), 200u * 4001);
}

}  // namespace
