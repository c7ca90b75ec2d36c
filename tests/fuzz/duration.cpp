// Duration texts: an accepted text means the value its numbers and units say (within the rounding of the
// fraction), its canonical form parses back to exactly the same value, and every error starts with one
// of the three documented prefixes and quotes the whole text (byte by byte, and cut when long).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/quote.h"
#include "common/duration.h"
#include "fuzz_check.h"

namespace {

// The text form "1h2m3.5s" / "1.5ms" / "0s" of a value, with full nanosecond precision.
std::string canonical(int64_t ns) {
    if (ns == 0) return "0s";
    std::string sign = ns < 0 ? "-" : "";
    uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
    auto fraction = [](uint64_t rest, int digits) {
        std::string f = std::to_string(rest);
        f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
        while (!f.empty() && f.back() == '0') f.pop_back();
        return f.empty() ? f : "." + f;
    };
    if (u < 1000000000) {
        if (u < 1000) return sign + std::to_string(u) + "ns";
        if (u < 1000000) return sign + std::to_string(u / 1000) + fraction(u % 1000, 3) + "us";
        return sign + std::to_string(u / 1000000) + fraction(u % 1000000, 6) + "ms";
    }
    uint64_t secs = u / 1000000000, nanos = u % 1000000000;
    std::string out = sign;
    if (secs >= 3600) out += std::to_string(secs / 3600) + "h";
    if (secs >= 60) out += std::to_string(secs / 60 % 60) + "m";
    return out + std::to_string(secs % 60) + fraction(nanos, 9) + "s";
}

// An independent reading of an accepted text in long double: the sum of number times unit.
long double reference(std::string_view s, int* parts) {
    bool neg = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    long double total = 0;
    *parts = 0;
    while (!s.empty()) {
        size_t n = std::min(s.find_first_not_of("0123456789."), s.size());
        long double v = std::strtold(std::string(s.substr(0, n)).c_str(), nullptr);
        s.remove_prefix(n);
        std::string_view unit = s.substr(0, s.find_first_of("0123456789."));
        s.remove_prefix(unit.size());
        long double scale = unit == "ns" ? 1 : unit == "ms" ? 1e6L : unit == "s" ? 1e9L : unit == "m" ? 6e10L
                          : unit == "h" ? 3.6e12L : 1e3L;
        total += v * scale;
        ++*parts;
    }
    return neg ? -total : total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = common::ParseDuration(text);
    if (!parsed) {
        const std::string m = parsed.error().Message();
        bool known = m.starts_with("time: invalid duration \"") || m.starts_with("time: missing unit in duration \"") ||
                     m.starts_with("time: unknown unit \"");
        FUZZ_CHECK(known && m.ends_with(common::QuotedBytes(text)), m);
        // Quoted byte by byte: nothing but printable ASCII and DEL reaches the message.
        FUZZ_CHECK(std::all_of(m.begin(), m.end(), [](char c) { return c >= 0x20 && c <= 0x7f; }), m);
        return 0;
    }
    const int64_t ns = parsed->count();

    const std::string form = canonical(ns);
    auto again = common::ParseDuration(form);
    FUZZ_CHECK(again && again->count() == ns, fuzzcheck::show(text) + " -> " + form);

    int parts = 0;
    long double want = reference(text, &parts);
    // Each part's fraction is cut to whole nanoseconds and scaled in double precision.
    long double slack = parts + std::fabs(want) * 1e-15L;
    FUZZ_CHECK(std::fabs(static_cast<long double>(ns) - want) <= slack,
               fuzzcheck::show(text) + " gave " + std::to_string(ns) + ", expected about " + std::to_string(static_cast<double>(want)));
    return 0;
}
