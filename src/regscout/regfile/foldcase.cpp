// Folding registry names for comparison, unit by unit as the registry compares them.
#include <cstdint>

#include "regscout/regfile/foldtable.h"
#include "regscout/regfile/hive.h"

namespace regscout::regfile {

namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

char asciiLower(unsigned char b) { return static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b); }

void appendUnit(std::string& out, char16_t u) {
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

// The BMP character whose valid two- or three-byte sequence starts at s[i], and its length; length 0 for
// anything else. Characters outside the BMP are two UTF-16 units without case and stay as they are, like bytes
// that are not UTF-8: their lead and continuation bytes never start a sequence here, so they are copied.
size_t decodeBmp(std::string_view s, size_t i, char16_t& u) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < s.size() && isContinuation(static_cast<unsigned char>(s[i + 1]))) {
        u = static_cast<char16_t>(((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F));
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && i + 2 < s.size()) {
        auto b1 = static_cast<unsigned char>(s[i + 1]);
        auto b2 = static_cast<unsigned char>(s[i + 2]);
        if (!isContinuation(b1) || !isContinuation(b2)) return 0;
        if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
        if (b0 == 0xED && b1 >= 0xA0) return 0;  // a surrogate
        u = static_cast<char16_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
        return 3;
    }
    return 0;
}

}  // namespace

char16_t FoldUnit(char16_t u) {
    return u < 0x80 ? static_cast<char16_t>(asciiLower(static_cast<unsigned char>(u))) : foldtable::Fold(u);
}

// Each character of the BMP becomes the representative of its case class (ASCII letters in lower case), so
// two names fold to the same text exactly when the registry calls them equal. The output is UTF-8 again but
// not meant to be shown. Bytes that are not UTF-8 stay as they are, and so do their neighbours' boundaries:
// a folded character is a whole sequence and never completes a broken one.
std::string FoldCase(std::string_view name) {
    // The common case first: plain ASCII, lowered in place.
    std::string out(name);
    size_t i = 0;
    for (; i < out.size(); ++i) {
        auto b = static_cast<unsigned char>(out[i]);
        if (b >= 0x80) break;
        out[i] = asciiLower(b);
    }
    if (i == out.size()) return out;
    out.resize(i);
    while (i < name.size()) {
        auto b = static_cast<unsigned char>(name[i]);
        char16_t u = 0;
        size_t n = b < 0x80 ? 0 : decodeBmp(name, i, u);
        if (n == 0) {
            out.push_back(asciiLower(b));
            ++i;
        } else {
            appendUnit(out, FoldUnit(u));
            i += n;
        }
    }
    return out;
}

}  // namespace regscout::regfile
