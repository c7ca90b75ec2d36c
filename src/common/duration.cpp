// Duration parsing with the accepted forms and error texts of the configuration's "requestTimeout".
#include "common/duration.h"

#include <cstdint>
#include <string>

#include "base/quote.h"

namespace common {
namespace {

// Turns duration text into nanoseconds and back. ParseDuration takes off the sign, then for each
// part lets the helpers eat digits from the front of its view, scales them by the unit and adds
// them to an unsigned total; the sign is applied last. Magnitudes up to 2^63 pass until then, one
// more than the largest int64_t. FormatDuration goes the other way, with withFraction writing the
// decimals.
constexpr uint64_t kMax = uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits into x; false on overflow past 2^63.
bool leadingInt(std::string_view& s, uint64_t& x) {
    size_t i = 0;
    x = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // Tested before multiplying, so the product cannot wrap; the check after it catches the
        // last step, as 922337203685477580 followed by 9 gives 2^63 + 1.
        if (x > kMax / 10) return false;
        x = x * 10 + static_cast<uint64_t>(s[i] - '0');
        if (x > kMax) return false;
    }
    s.remove_prefix(i);
    return true;
}

// Consumes the digits of a fraction; digits past what 63 bits hold are dropped.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
    size_t i = 0;
    x = 0;
    scale = 1;
    bool overflow = false;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // Digits that no longer fit are still stepped over, so that the unit comes next in s;
        // scale stops growing together with x, which keeps their ratio right.
        if (overflow) continue;
        if (x > (kMax - 1) / 10) { overflow = true; continue; }
        uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
        if (y > kMax) { overflow = true; continue; }
        x = y;
        scale *= 10;
    }
    s.remove_prefix(i);
}

uint64_t unitNanos(std::string_view u) {
    if (u == "ns") return 1;
    if (u == "us" || u == "\xc2\xb5s" || u == "\xce\xbcs") return 1000;
    if (u == "ms") return 1000000;
    if (u == "s") return 1000000000;
    if (u == "m") return 60ull * 1000000000;
    if (u == "h") return 3600ull * 1000000000;
    return 0;
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
    const std::string_view orig = text;
    auto invalid = [&] { return Fail("time: invalid duration " + QuotedBytes(orig)); };
    std::string_view s = text;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "0") return std::chrono::nanoseconds(0);
    if (s.empty()) return invalid();
    uint64_t total = 0;
    while (!s.empty()) {
        if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
        size_t before = s.size();
        uint64_t v = 0;
        if (!leadingInt(s, v)) return invalid();
        // Judged by length, because a value of 0 cannot tell "0.5s" from ".5s".
        bool pre = before != s.size();
        uint64_t f = 0;
        double scale = 1;
        bool post = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            size_t at = s.size();
            leadingFraction(s, f, scale);
            post = at != s.size();
        }
        if (!pre && !post) return invalid();
        size_t i = 0;
        while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
        if (i == 0) return Fail("time: missing unit in duration " + QuotedBytes(orig));
        std::string_view u = s.substr(0, i);
        s.remove_prefix(i);
        uint64_t unit = unitNanos(u);
        if (unit == 0) return Fail("time: unknown unit " + QuotedBytes(u) + " in duration " + QuotedBytes(orig));
        if (v > kMax / unit) return invalid();
        v *= unit;
        if (f > 0) {
            // For "1.5s", f is 5 and scale 10, so 5 * (1000000000 / 10) adds 500000000 to v; what
            // is left below a nanosecond is cut off.
            v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
            if (v > kMax) return invalid();
        }
        // Each part may be 2^63 (the most negative duration needs it); two such parts would wrap the sum to 0.
        if (v > kMax - total) return invalid();
        total += v;
    }
    // Negated while unsigned: a total of 2^63 stays 2^63 and converts to the lowest int64_t.
    if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
    if (total > kMax - 1) return invalid();
    return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace common

namespace common {
namespace {

// Whole units and a fraction of `digits` decimal places, trailing zeros dropped: 1500 with 3 gives "1.5".
std::string withFraction(uint64_t v, int digits) {
    uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    std::string text = std::to_string(v / scale);
    uint64_t rest = v % scale;
    if (rest == 0) return text;
    std::string fraction = std::to_string(rest);
    // Restores the leading zeros that to_string loses: 1050 with 3 digits leaves 50, padded to
    // "050" and trimmed to "05", giving "1.05".
    fraction.insert(0, static_cast<size_t>(digits) - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    return text + "." + fraction;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
    int64_t ns = d.count();
    std::string sign = ns < 0 ? "-" : "";
    // Unsigned subtraction yields the magnitude even of the lowest int64_t, where -ns would
    // overflow.
    uint64_t u = ns < 0 ? uint64_t(0) - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
    if (u == 0) return "0s";
    if (u < 1000) return sign + std::to_string(u) + "ns";
    if (u < 1000000) return sign + withFraction(u, 3) + "\xc2\xb5s";
    if (u < 1000000000) return sign + withFraction(u, 6) + "ms";
    const uint64_t second = 1000000000, minute = 60 * second, hour = 60 * minute;
    std::string text = sign;
    if (u >= hour) text += std::to_string(u / hour) + "h";
    // Tested against the whole of u, not the remainder, so an exact hour keeps its zero minutes:
    // 3600 seconds gives "1h0m0s".
    if (u >= minute) text += std::to_string(u % hour / minute) + "m";
    return text + withFraction(u % minute, 9) + "s";
}

}  // namespace common
