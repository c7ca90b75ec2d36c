// Escaping of input for error texts.
#include "base/quote.h"

namespace common {
namespace {

constexpr char hex[] = "0123456789abcdef";

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
size_t utf8Length(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The 3 is also chosen for bytes above 0xF4, which the next line then rejects; ASCII and stray
    // continuation bytes get 0.
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    return n;
}

}  // namespace

std::string Escaped(std::string_view s, bool quoteMarks) {
    const bool cut = s.size() > maxShownBytes;
    // The cut counts bytes and may split a character. The check against s.size() in utf8Length
    // then fails, and the leftover bytes are shown as \xNN.
    if (cut) s = s.substr(0, maxShownBytes);
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (size_t n = utf8Length(s, i)) {
                out.append(s.substr(i, n));
                // One less than the length, because the loop header adds the last step.
                i += n - 1;
                continue;
            }
        }
        switch (c) {
            // These continue statements go on with the for loop, so a handled character skips the
            // code after the switch.
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '"': out += quoteMarks ? "\\\"" : "\""; continue;
            case '\\': out += quoteMarks ? "\\\\" : "\\"; continue;
            default: break;
        }
        // A byte from 0x80 up gets here only when no valid sequence starts at it.
        if (isControl(c) || c >= 0x80) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (cut) out += "...";
    return out;
}

// A cut input ends in "..." inside the closing quote, since Escaped adds the dots.
std::string Quoted(std::string_view s) { return "\"" + Escaped(s, true) + "\""; }

std::string QuotedBytes(std::string_view s) {
    const bool cut = s.size() > maxShownBytes;
    if (cut) s = s.substr(0, maxShownBytes);
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // The test needs the unsigned copy: in a signed char, bytes from 0x80 up are negative.
        if (c < 0x20 || c >= 0x80) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += ch;
    }
    if (cut) out += "...";
    return out + "\"";
}

}  // namespace common
