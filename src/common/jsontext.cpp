// JSON string escaping, RFC 3339 time text and list text, written by hand so that the bytes are exactly ours.
#include "common/jsontext.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>

namespace common {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte there does not start one.
size_t utf8SequenceLength(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n;
    uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;  // overlong, too large
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;                                           // surrogates
    return n;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                        out += "\\u00";
                        out.push_back(hex[c >> 4]);
                        out.push_back(hex[c & 0xF]);
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    out.push_back('"');
}

bool AppendRfc3339(std::string& out, UnixNanos t) {
    // Split into whole seconds and a non-negative fraction, then days and the civil date (proleptic Gregorian).
    int64_t secs = t.ns / 1000000000;
    int64_t frac = t.ns % 1000000000;
    if (frac < 0) { frac += 1000000000; --secs; }
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    if (rem < 0) { rem += 86400; --days; }
    // Days since 1970-01-01 to year, month, day.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    if (y < 0 || y > 9999) return false;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(y), static_cast<int>(m),
                          static_cast<int>(d), static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                          static_cast<int>(rem % 60));
    out.append(buf, static_cast<size_t>(n));
    if (frac != 0) {
        char digits[10];
        std::snprintf(digits, sizeof digits, "%09d", static_cast<int>(frac));
        size_t len = 9;
        while (digits[len - 1] == '0') --len;
        out.push_back('.');
        out.append(digits, len);
    }
    out.push_back('Z');
    return true;
}

namespace {

// Products and sums stop at the largest size instead of wrapping.
size_t satMul(size_t a, size_t b) { return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b; }
size_t satAdd(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// The multiple of the input that items may take in the answer beyond their least size.
constexpr size_t inputMultiple = 8;

}  // namespace

size_t JsonListRoom(size_t count, size_t leastItemBytes, size_t inputBytes, size_t firstItemBytes) {
    const size_t most = satAdd(satMul(count, leastItemBytes), satMul(inputMultiple, inputBytes));
    return std::min(satMul(count, firstItemBytes), most);
}

JsonListText::JsonListText(size_t count, size_t leastItemBytes, size_t inputBytes)
    : count_(count), leastItemBytes_(leastItemBytes), inputBytes_(inputBytes) {
    reserve(satMul(count, leastItemBytes));
}

void JsonListText::reserve(size_t itemBytes) {
    // Room for the separators and the brackets too; the text only grows past what it already holds.
    const size_t room = satAdd(itemBytes, satAdd(count_, 2));
    if (room <= text_.capacity()) return;
    try {
        text_.reserve(room);
    } catch (const std::length_error&) {
    } catch (const std::bad_alloc&) {
        // Without the room the text grows as it goes: the reservation only saves copies.
    }
}

std::string JsonListText::Take() && {
    text_ += ']';
    return std::move(text_);
}

}  // namespace common
