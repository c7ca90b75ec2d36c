// Registry names compared without regard to case as the registry does it: each UTF-16 unit by its simple
// uppercase, characters outside the BMP and bytes that are not UTF-8 as they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "platform/registry.h"
#include "regscout/regfile/hive.h"
#include "support/regcase.h"

namespace {

using regscout::regfile::FoldCase;

// Encodes one UTF-16 unit in one to three bytes: U+00E9 takes the second branch and gives 0xC0 | 3
// and 0x80 | 0x29, which is C3 A9. Surrogates get no special treatment, so 0xD800 becomes the
// bytes ED A0 80.
std::string utf8(char16_t u) {
    std::string out;
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

// Eight bytes hold "U+", four hex digits and the terminator, with one to spare.
std::string unitName(unsigned u) {
    char text[8];
    std::snprintf(text, sizeof text, "U+%04X", u);
    return text;
}

}  // namespace

// Each row states only whether two names fold alike, not what they fold to, so the choice of
// representative is left to the next test. Literals such as "\x9F" "e" are split because a hex
// escape would otherwise swallow the letter after it.
TEST(FoldCase, NamesAreEqualExactlyWhenTheRegistrySaysSo) {
    struct Case {
        const char* what;
        std::string a, b;
        bool equal;
    } cases[] = {
        {"ascii letters", "Software\\Classes", "SOFTWARE\\classes", true},
        {"ascii: only letters have case", "[@\\^_", "{`|~\x7F", false},
        {"latin-1 e acute", "caf\xC3\xA9", "CAF\xC3\x89", true},
        {"latin-1 y diaeresis and its capital outside latin-1", "\xC3\xBF", "\xC5\xB8", true},
        {"micro sign: its uppercase mu lowers to another letter", "\xC2\xB5", "\xCE\x9C", false},
        {"micro sign and small mu", "\xC2\xB5", "\xCE\xBC", false},
        {"cyrillic", "\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87", "\xD0\x9A\xD0\x9B\xD0\xAE\xD0\xA7", true},  // Ключ, КЛЮЧ
        {"cyrillic io", "\xD1\x91", "\xD0\x81", true},
        {"greek sigma and capital", "\xCF\x83", "\xCE\xA3", true},
        {"greek final sigma: its uppercase lowers to sigma", "\xCF\x82", "\xCE\xA3", false},
        {"greek final sigma and sigma", "\xCF\x82", "\xCF\x83", false},
        {"sharp s has no simple uppercase", "\xC3\x9F", "SS", false},
        {"sharp s and capital sharp s", "\xC3\x9F", "\xE1\xBA\x9E", false},
        {"sharp s in a word", "Gr\xC3\xBC\xC3\x9F" "e", "GR\xC3\x9C\xC3\x9F" "E", true},  // Grüße, GRÜßE
        {"kelvin sign is no k", "k", "\xE2\x84\xAA", false},
        {"dotless i: I lowers to i", "\xC4\xB1", "I", false},
        {"long s", "\xC5\xBF", "s", false},
        {"title-case digraph", "\xC7\x85", "\xC7\x84", false},
        {"digraph in upper and lower case", "\xC7\x86", "\xC7\x84", true},
        {"capital i with dot", "\xC4\xB0", "i", false},
        {"outside the BMP: deseret stays", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},
        {"bytes that are not utf-8 compare as they are", "a\xFF", "A\xFF", true},
        {"different bad bytes stay different", "\xFF", "\xFE", false},
        {"a latin-1 byte is not the character", "\xE9", "\xC3\xA9", false},
        {"an encoded surrogate is bytes", "\xED\xA0\x80", "\xED\xA0\x80", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.equal);
    }
}

// Here the folded bytes themselves are fixed. ASCII folds to lower case, while other letters fold
// to their capital: C3 A9 becomes C3 89. The result can be longer than the input, as two bytes C9
// 90 become three, so folding cannot be done within the input's own length.
TEST(FoldCase, ForeignBytesStayAndNeverJoinTheirNeighbours) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"ascii in lower case", "HKEY_Local_Machine", "hkey_local_machine"},
        {"a lone lead byte before a letter", "\xC3" "A", "\xC3" "a"},
        {"a truncated three-byte sequence before a letter", "\xE2\x82" "\xC3\xA9", "\xE2\x82" "\xC3\x89"},
        {"a stray continuation byte", "\x80" "b", "\x80" "b"},
        {"an overlong form", "\xC0\xAF\xE0\x80\xAF", "\xC0\xAF\xE0\x80\xAF"},
        {"a sequence cut at the end", "x\xD0", "x\xD0"},
        {"outside the BMP", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a character whose representative is longer", "\xC9\x90", "\xE2\xB1\xAF"},  // ɐ and Ɐ
        {"U+0800, the first character of three bytes", "\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"U+07FF, the last of two", "\xDF\xBF", "\xDF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FoldCase(c.in), c.out);
    }
}

// The live registry is the oracle: a key per BMP unit, each created in ascending order, shows which earlier
// unit's key the registry takes for it. Folding must group the units in the same way.
TEST(FoldCase, GroupsEveryBmpUnitLikeTheLiveRegistry) {
    if (!platform::registry::Available()) GTEST_SKIP() << "no registry on this platform";
    std::vector<char16_t> registry;
    // The helper returns an error text, empty on success; stopping here keeps the loop below from
    // indexing a list that was not filled.
    ASSERT_EQ(testsupport::RegistryCaseClasses(registry), "");
    std::map<std::string, unsigned> firstOfFold;
    std::string mismatches;
    int count = 0;
    // The counter is wider than 16 bits because a char16_t would wrap to 0 after 0xFFFF and the
    // loop would not end.
    for (unsigned u = 1; u <= 0xFFFF; ++u) {
        if (registry[u] == 0) continue;
        // emplace keeps an entry that is already there, so the ascending loop leaves the lowest
        // unit of each fold. U+0041 stores itself under "a"; U+0061 folds to "a" too and gets 0x41
        // back, which must be the registry's answer for it.
        unsigned folded = firstOfFold.emplace(FoldCase(utf8(static_cast<char16_t>(u))), u).first->second;
        // Each mismatch is counted, but only the first 50 are listed, so a broken table still
        // gives a readable message.
        if (folded != registry[u] && ++count <= 50) {
            mismatches += unitName(u) + ": registry " + unitName(registry[u]) + ", folding " + unitName(folded) + "\n";
        }
    }
    EXPECT_EQ(count, 0) << mismatches;
}
