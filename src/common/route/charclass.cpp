// Character classes of the pattern syntax, as sorted ranges of characters.
#include "common/route/charclass.h"

#include <algorithm>

namespace route {

// Sorting by lower bound means each range need only be compared with the last one kept. Matching
// relies on the result, since its binary search needs sorted ranges that don't overlap.
void Normalize(CharClass& c) {
    std::sort(c.begin(), c.end());
    CharClass out;
    for (const auto& r : c) {
        // The + 1 also joins ranges that merely touch: a-c and d-f become a-f. The max keeps a-z
        // whole when c-d follows it.
        if (!out.empty() && r.first <= out.back().second + 1) out.back().second = std::max(out.back().second, r.second);
        else out.push_back(r);
    }
    c = std::move(out);
}

CharClass Negate(CharClass c) {
    Normalize(c);
    CharClass out;
    uint32_t next = 0;
    for (const auto& [lo, hi] : c) {
        // The test also keeps lo - 1 from wrapping when a range starts at 0.
        if (lo > next) out.emplace_back(next, lo - 1);
        next = hi + 1;
    }
    // An empty class leaves next at 0, so its negation is every character.
    if (next <= lastCharacter) out.emplace_back(next, lastCharacter);
    return out;
}

void FoldCase(CharClass& c) {
    const size_t n = c.size();
    for (size_t k = 0; k < n; ++k) {
        // Copied, not referenced: the appends below may reallocate c.
        const auto [lo, hi] = c[k];
        // Clipping handles ranges that straddle the cases: X-c adds A-C here and x-z below.
        const uint32_t a = std::max<uint32_t>(lo, 'a'), z = std::min<uint32_t>(hi, 'z');
        if (a <= z) c.emplace_back(a - 32, z - 32);
        const uint32_t A = std::max<uint32_t>(lo, 'A'), Z = std::min<uint32_t>(hi, 'Z');
        if (A <= Z) c.emplace_back(A + 32, Z + 32);
    }
    Normalize(c);
}

CharClass DigitChars() { return {{'0', '9'}}; }
// Unlike [:space:] below, this leaves out \v (11), hence the gap between \n and \f.
CharClass SpaceChars() { return {{'\t', '\n'}, {'\f', '\r'}, {' ', ' '}}; }
CharClass WordChars() { return {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}; }

std::optional<CharClass> PosixClass(std::string_view name) {
    struct named {
        std::string_view name;
        CharClass ranges;
    };
    static const named table[] = {
        {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
        {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
        {"ascii", {{0, 0x7f}}},
        {"blank", {{'\t', '\t'}, {' ', ' '}}},
        {"cntrl", {{0, 0x1f}, {0x7f, 0x7f}}},
        {"digit", DigitChars()},
        {"graph", {{'!', '~'}}},
        {"lower", {{'a', 'z'}}},
        {"print", {{' ', '~'}}},
        {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
        {"space", {{'\t', '\r'}, {' ', ' '}}},
        {"upper", {{'A', 'Z'}}},
        {"word", WordChars()},
        {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
    };
    for (const auto& n : table) {
        if (n.name == name) return n.ranges;
    }
    return std::nullopt;
}

CharClass NegatedClass(CharClass c, bool caseless) {
    // Folding after negation would undo it: without A-Z the class still holds a-z, which would
    // bring A-Z back.
    if (caseless) FoldCase(c);
    return Negate(std::move(c));
}

}  // namespace route
