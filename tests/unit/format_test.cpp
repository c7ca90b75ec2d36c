// printf-style formatting: verbs, error forms, mismatched operands, quoting and default text forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "base/format.h"

namespace {

// An error whose three text forms differ, so the verb that picked each one is visible.
class formsError final : public common::ErrorValue {
public:
    // This text is what %q quotes and what Arg::Text gives; the %s and %v verbs take theirs from
    // Format.
    std::string Error() const override { return "msg"; }
    // The S form ends in a newline on purpose: the expected "[code\n]" shows that Sprintf passes
    // the text on untrimmed.
    std::string Format(common::Verb v) const override {
        switch (v) {
            case common::Verb::S: return "code\n";
            case common::Verb::V: return "code\nshort";
            case common::Verb::PlusV: return "code\nlong";
        }
        // Reached only by a value outside the three enumerators; without it such a value would run
        // off the end of a non-void function, which is undefined.
        return "";
    }
};

// Holds the error with distinct forms, whereas kPlain is made from text alone and must read "EOF"
// under every verb.
const common::Error kForms(std::make_shared<formsError>());
const common::Error kPlain("EOF");

// A mismatch must show up inside the result instead of failing the call: "%d" given "t" yields
// "%!d(string=t)", and operands left over are listed at the end with their types.
TEST(Sprintf, FormatsEachVerbAndMismatch) {
    struct Case {
        const char* name;
        const char* format;
        // Operands keep their own type here: 18446744073709551615 does not fit a signed 64-bit
        // integer, and "a" must arrive as a string, not as a bool.
        std::vector<common::Arg> args;
        std::string want;
    };
    // Width covers the sign, so -42 under %05d becomes "-0042" with the zeros after the minus.
    // Text ignores the zero flag: "z" under %03s is padded with spaces.
    const std::vector<Case> cases = {
        {"no directives", "plain text", {}, "plain text"},
        {"percent", "100%% sure", {}, "100% sure"},
        {"text with s and v", "%s-%v", {"a", "b"}, "a-b"},
        {"integers", "%d %v %d", {-5, uint64_t{18446744073709551615u}, int64_t{0}}, "-5 18446744073709551615 0"},
        {"plus sign on d", "%+d %+d", {7, -7}, "+7 -7"},
        {"plus v on integer gives no sign", "%+v", {7}, "7"},
        {"bool", "%v %v", {true, false}, "true false"},
        {"plain error in every form", "%s|%v|%+v", {kPlain, kPlain, kPlain}, "EOF|EOF|EOF"},
        {"error forms picked by verb", "[%s][%v][%+v]", {kForms, kForms, kForms}, "[code\n][code\nshort][code\nlong]"},
        {"quoted text", "%q", {"a\"b\\c\n\t\x01\x7f"}, R"("a\"b\\c\n\t\x01\x7f")"},
        {"quoted text keeps printable UTF-8", "%q", {"h\xc3\xa9llo"}, "\"h\xc3\xa9llo\""},
        {"quoted text escapes bad UTF-8 and C1 controls", "%q", {"\xff\xc2\x85"}, R"("\xff\u0085")"},
        {"quoted error is its message", "%q", {kForms}, R"("msg")"},
        {"missing operand", "a %s b %d", {"x"}, "a x b %!d(MISSING)"},
        {"missing v", "%v", {}, "%!v(MISSING)"},
        {"extra operands", "hi", {1, "a", kPlain}, "hi%!(EXTRA int=1, string=a, error=EOF)"},
        {"wrong kind for verb", "%d %s %q", {"t", 5, true}, "%!d(string=t) %!s(int=5) %!q(bool=true)"},
        {"unknown verb", "%x", {3}, "%!x(int=3)"},
        {"trailing percent", "50%", {}, "50%!(NOVERB)"},
        {"width pads left, minus pads right, zero pads numbers", "[%5s][%-4d][%05d][%03s]", {"ab", 7, -42, "z"},
         "[   ab][7   ][-0042][  z]"},
        {"width counts characters, not bytes", "[%3s]", {"\xc3\xa9"}, "[  \xc3\xa9]"},
        {"multi-byte unknown verb stays whole", "%\xc3\xa9", {1}, "%!\xc3\xa9(int=1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::Sprintf(c.format, c.args), c.want);
    }
}

// Floating-point values switch to an exponent below 0.0001 and from 1e6 upwards, yet keep their
// digits: 1234567.0 gives "1.234567e+06", not a value rounded to six digits.
TEST(ArgText, DefaultForms) {
    struct Case {
        common::Arg arg;
        std::string want;
    };
    // The smallest int64_t is included because its magnitude, 9223372036854775808, does not fit
    // the type, so negating it before printing would overflow.
    const std::vector<Case> cases = {
        {"text", "text"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {short{-3}, "-3"},
        {0u, "0"},
        {true, "true"},
        {kForms, "msg"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {100.0, "100"},
        {123456.0, "123456"},
        {1e6, "1e+06"},
        {1234567.0, "1.234567e+06"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-2.5e-10, "-2.5e-10"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.arg.Text(), c.want);
    }
}

// The operands are passed directly instead of in a vector; a lost one would leave a MISSING marker
// in the text.
TEST(Format, VariadicFrontEndPassesEveryOperand) {
    EXPECT_EQ(common::Format("%s=%d", "n", 5), "n=5");
    // An empty operand list must compile too and add no EXTRA marker.
    EXPECT_EQ(common::Format("none"), "none");
}

}  // namespace
