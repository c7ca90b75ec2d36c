// Reads a route's expression the way the regular-expression compiler tokenises it, counting the states it
// would build, without building any.
#include "common/protocol/http/routepattern.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace protocol::http {
namespace {

// Estimates saturate here, far above any limit and low enough that a product of two never overflows.
constexpr uint64_t saturated = uint64_t{1} << 31;

uint64_t add(uint64_t a, uint64_t b) { return std::min(saturated, a + b); }
uint64_t mul(uint64_t a, uint64_t b) { return std::min(saturated, a * b); }

constexpr uint64_t unbounded = ~uint64_t{0};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One open group (the outermost is the whole expression): its finished alternatives, the current one without
// its last atom, and that atom, which a quantifier after it repeats.
struct group {
    uint64_t closed = 0;
    uint64_t done = 0;
    uint64_t last = 0;
    bool repeatable = false;  // the last atom may take a quantifier (assertions may not)
    uint64_t own = 0;         // the group's own states
    bool assertion = false;   // a look-ahead: an assertion once closed
};

class estimate {
public:
    explicit estimate(std::string_view s) : s_(s) {}

    std::optional<size_t> states() {
        std::vector<group> open(1);
        while (i_ < s_.size()) {
            group& g = open.back();
            const char c = s_[i_++];
            switch (c) {
                case '\\': {
                    const char e = escaped();
                    if (e == 0) return std::nullopt;
                    atom(g, 1, e != 'b' && e != 'B');
                    break;
                }
                case '[':
                    if (!skipBracket()) return std::nullopt;
                    atom(g, 1, true);
                    break;
                case '(': {
                    group inner;
                    if (i_ < s_.size() && s_[i_] == '?') {
                        if (i_ + 1 >= s_.size()) return std::nullopt;
                        const char kind = s_[i_ + 1];
                        if (kind != ':' && kind != '=' && kind != '!') return std::nullopt;
                        inner.assertion = kind != ':';
                        inner.own = inner.assertion ? 2 : 1;
                        i_ += 2;
                    } else {
                        if (++groups_ > maxRouteGroups) return std::nullopt;
                        inner.own = 2;
                    }
                    if (open.size() > maxDepth) return std::nullopt;
                    settle(g);
                    open.push_back(inner);
                    break;
                }
                case ')': {
                    if (open.size() == 1) return std::nullopt;
                    const group inner = open.back();
                    open.pop_back();
                    atom(open.back(), add(total(inner), inner.own), !inner.assertion);
                    break;
                }
                case '|':
                    g.closed = add(g.closed, add(alternative(g), 2));
                    g.done = g.last = 0;
                    g.repeatable = false;
                    break;
                case '*': case '+': case '?':
                    if (!g.repeatable) return std::nullopt;
                    g.last = add(g.last, 2);
                    skipLazyMark();
                    break;
                case '{': {
                    if (!g.repeatable) return std::nullopt;
                    uint64_t low = 0, high = 0;
                    if (!readCount(low, high)) return std::nullopt;
                    // n copies; up to m, each later one optional; or one more, starred
                    if (high == unbounded) g.last = add(mul(add(low, 1), g.last), 4);
                    else g.last = add(add(mul(high, g.last), mul(high - low, 2)), 2);
                    skipLazyMark();
                    break;
                }
                default:
                    atom(g, 1, c != '^' && c != '$');
            }
        }
        if (open.size() != 1) return std::nullopt;
        return static_cast<size_t>(add(total(open.front()), 2));  // with the start and the accepting state
    }

private:
    // Nested groups make the compiler and the matcher recurse; this keeps both far from any stack's end.
    static constexpr size_t maxDepth = 32;

    static uint64_t alternative(const group& g) { return add(add(g.done, g.last), 1); }
    static uint64_t total(const group& g) { return add(g.closed, alternative(g)); }

    static void settle(group& g) {
        g.done = add(g.done, g.last);
        g.last = 0;
        g.repeatable = false;
    }
    static void atom(group& g, uint64_t states, bool repeatable) {
        settle(g);
        g.last = states;
        g.repeatable = repeatable;
    }

    // The character after a backslash, with what it takes along: 0 for an escape that is refused (a
    // back-reference, or the end of the text). \cX takes X whatever it is.
    char escaped() {
        if (i_ >= s_.size()) return 0;
        const char e = s_[i_++];
        if (e >= '1' && e <= '9') return 0;
        if (e == 'c') {
            if (i_ >= s_.size()) return 0;
            ++i_;
        }
        return e;
    }

    // A bracket expression after its "[": up to the first "]" that is not escaped and not the end of a
    // [:class:], [.symbol.] or [=equivalence=].
    bool skipBracket() {
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == ']') return true;
            if (c == '\\') {
                if (escaped() == 0) return false;
            } else if (c == '[' && i_ < s_.size() && (s_[i_] == ':' || s_[i_] == '.' || s_[i_] == '=')) {
                const char kind = s_[i_++];
                const size_t end = s_.find(kind, i_);
                if (end == std::string_view::npos || end + 1 >= s_.size() || s_[end + 1] != ']') return false;
                i_ = end + 2;
            }
        }
        return false;
    }

    // {n}, {n,} or {n,m} after its "{": the least and most copies, unbounded for {n,}.
    bool readCount(uint64_t& low, uint64_t& high) {
        if (!readNumber(low)) return false;
        high = low;
        if (i_ < s_.size() && s_[i_] == ',') {
            ++i_;
            if (!readNumber(high)) high = unbounded;
            else if (high < low) return false;
        }
        if (i_ >= s_.size() || s_[i_] != '}') return false;
        ++i_;
        return true;
    }

    bool readNumber(uint64_t& n) {
        const size_t from = i_;
        for (n = 0; i_ < s_.size() && isDigit(s_[i_]); ++i_) n = add(mul(n, 10), static_cast<uint64_t>(s_[i_] - '0'));
        return i_ > from;
    }

    void skipLazyMark() {
        if (i_ < s_.size() && s_[i_] == '?') ++i_;
    }

    std::string_view s_;
    size_t i_ = 0;
    size_t groups_ = 0;
};

}  // namespace

std::optional<size_t> RoutePatternStates(std::string_view expr) { return estimate(expr).states(); }

bool SupportedRoutePattern(std::string_view expr) {
    std::optional<size_t> states = RoutePatternStates(expr);
    return states && *states <= maxRouteStates;
}

}  // namespace protocol::http
