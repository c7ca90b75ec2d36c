// A route template compiled to a small program for a linear-time matcher: instructions that
// consume one character, branch, record a variable's bounds or test a position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace route {

// Bounds that keep both compiling and matching cheap. A repeat count and the product of nested counts
// stay within 1000, as the pattern syntax demands. Matching a path costs at most one step per
// instruction and character, so the program's size bounds the cost per character (see match.h).
inline constexpr int maxRepeat = 1000;
inline constexpr size_t maxInstructions = 5000;
// Each variable carries two positions along every live thread of the matcher.
inline constexpr size_t maxVariables = 32;
// Groups nested deeper than this are refused; parsing keeps its own stack, so this bounds memory only.
inline constexpr size_t maxNesting = 1000;

// Characters are Unicode code points decoded from UTF-8; a byte that is not part of valid UTF-8 is a
// character of its own, past the Unicode range, so that it equals only itself and still matches a
// negated class or ".".
inline constexpr uint32_t firstRawByte = 0x110000;
inline constexpr uint32_t lastCharacter = firstRawByte + 0xff;

enum class Op : uint8_t {
    Char,    // consumes the character x
    Class,   // consumes a character in classes[x]
    Split,   // continues at x, and with lower priority at y
    Jmp,     // continues at x
    Save,    // records the position in slot x
    Assert,  // continues only where the position passes the test x (an Assert)
    Match,
};

enum class Assert : uint8_t { BeginText, EndText, BeginLine, EndLine, WordBoundary, NotWordBoundary };

struct Inst {
    Op op;
    uint32_t x = 0;
    uint32_t y = 0;
};

// Sorted, disjoint, inclusive ranges of characters.
using CharClass = std::vector<std::pair<uint32_t, uint32_t>>;

struct Program {
    std::vector<Inst> insts;  // starts at 0
    std::vector<CharClass> classes;
    std::vector<std::string> variables;  // variable i's bounds are in slots 2i and 2i+1
};

// The character that starts at s[i] and its width in bytes (at least 1); i < s.size().
inline uint32_t DecodeChar(std::string_view s, size_t i, size_t& width) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = byte(0);
    width = 1;
    if (lead < 0x80) return lead;
    size_t n = 0;
    uint32_t c = 0, least = 0;
    if (lead >= 0xc2 && lead <= 0xdf) n = 2, c = lead & 0x1fu, least = 0x80;
    else if (lead >= 0xe0 && lead <= 0xef) n = 3, c = lead & 0x0fu, least = 0x800;
    else if (lead >= 0xf0 && lead <= 0xf4) n = 4, c = lead & 0x07u, least = 0x10000;
    else return firstRawByte + lead;
    if (s.size() - i < n) return firstRawByte + lead;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(k) & 0xc0) != 0x80) return firstRawByte + lead;
        c = c << 6 | (byte(k) & 0x3fu);
    }
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return firstRawByte + lead;
    width = n;
    return c;
}

}  // namespace route
