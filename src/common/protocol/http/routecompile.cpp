// Parses route templates and their patterns and builds the matcher's program. The parser keeps its own
// stack of open groups instead of recursing, so no pattern can run it off the end of a thread's stack.
#include "common/protocol/http/routecompile.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

namespace protocol::http {
namespace {

// A piece of program. Its jumps count from its own first instruction; a jump to its size leaves it.
using Frag = std::vector<RouteInst>;

// Appends b to a, moving b's jumps along.
void append(Frag& a, const Frag& b) {
    // The jumps of b were numbered from b's own start, so each moves by the instructions already
    // in a. A jump to b's size, which leaves b, then lands on whatever is appended next.
    const auto offset = static_cast<uint32_t>(a.size());
    for (RouteInst in : b) {
        // Jumps are the only operands that shift. The x of Char, Class, Save and Assert is a
        // character, a number or a test and must stay as it is.
        if (in.op == RouteOp::Split) in.x += offset, in.y += offset;
        if (in.op == RouteOp::Jmp) in.x += offset;
        a.push_back(in);
    }
}

// The matcher follows x before y, so the order of the two operands is the priority. Lazy swaps
// them, which makes leaving the loop the first choice.
RouteInst split(uint32_t preferred, uint32_t other, bool lazy) {
    return lazy ? RouteInst{RouteOp::Split, other, preferred} : RouteInst{RouteOp::Split, preferred, other};
}

// With one instruction on each side this gives Split 1,3; a; Jmp 4; b. The Jmp carries a finished
// a past b to the fragment's size, 4, which is its way out.
Frag alternate(const Frag& a, const Frag& b) {  // a|b
    const auto sa = static_cast<uint32_t>(a.size()), sb = static_cast<uint32_t>(b.size());
    Frag f{split(1, sa + 2, false)};
    append(f, a);
    f.push_back({RouteOp::Jmp, sa + 2 + sb});
    append(f, b);
    return f;
}

// The Split at 0 enters a or leaves at sa + 2, and the Jmp goes back to it. An a that can match
// nothing does not loop for ever, as the matcher drops a thread that comes to the same instruction
// twice at one position.
Frag star(const Frag& a, bool lazy) {  // a*
    const auto sa = static_cast<uint32_t>(a.size());
    Frag f{split(1, sa + 2, lazy)};
    append(f, a);
    f.push_back({RouteOp::Jmp, 0});
    return f;
}

// The code of a comes first and runs at least once. The Split behind it goes back to 0 or leaves
// at a.size() + 1, so this is one instruction shorter than star.
Frag plus(const Frag& a, bool lazy) {  // a+
    Frag f = a;
    f.push_back(split(0, static_cast<uint32_t>(a.size()) + 1, lazy));
    return f;
}

Frag quest(const Frag& a, bool lazy) {  // a?
    Frag f{split(1, static_cast<uint32_t>(a.size()) + 1, lazy)};
    append(f, a);
    return f;
}

// a{low,high}, high < 0 for no upper bound: low copies, then the optional ones nested, (a(a)?)?, so that
// a path keeps few threads alive.
Frag repeat(const Frag& a, int low, int high, bool lazy) {
    Frag f;
    // Without an upper bound the last required copy is left to plus, so a{2,} becomes a followed
    // by a+.
    for (int k = 0; k < low - (high < 0 && low > 0 ? 1 : 0); ++k) append(f, a);
    if (high < 0) {
        append(f, low > 0 ? plus(a, lazy) : star(a, lazy));
        return f;
    }
    // Built from the innermost option outwards, each pass wrapping the previous result. For a{2,4}
    // with a of one instruction the passes give 2 and then 4 instructions, which with the two
    // required copies makes 6.
    Frag optional;
    for (int k = low; k < high; ++k) {
        Frag inner = a;
        append(inner, optional);
        optional = quest(inner, lazy);
    }
    append(f, optional);
    return f;
}

// The size of repeat(a, low, high): checked before it is built.
size_t repeatSize(size_t a, int low, int high) {
    // An upper bound is enough here. For low 0 it is the exact size of star, whose one copy is why
    // low counts as at least 1; with plus the real size is one less.
    if (high < 0) return a * static_cast<size_t>(std::max(low, 1)) + 2;
    // One Split for each optional copy: a{2,4} with a of one instruction gives 1 * 4 + 2 = 6. For
    // {0} the result is 0, and repeat returns an empty fragment.
    return a * static_cast<size_t>(high) + static_cast<size_t>(high - low);
}

// --- character classes ---

void normalize(RouteClass& c) {
    // Leaves sorted ranges that neither overlap nor touch, the form that the binary search in the
    // matcher's inClass and the walk in negate depend on.
    std::sort(c.begin(), c.end());
    RouteClass out;
    for (const auto& r : c) {
        // The + 1 also joins neighbours, so a-c and d-f become a-f. The max keeps a range that
        // lies inside the previous one from shortening it.
        if (!out.empty() && r.first <= out.back().second + 1) out.back().second = std::max(out.back().second, r.second);
        else out.push_back(r);
    }
    c = std::move(out);
}

// Collects the gaps between the sorted ranges: 0-9 gives 0 to 0x2f and 0x3a to lastCharacter. A
// class that covers everything gives an empty one, which matches no character.
RouteClass negate(RouteClass c) {
    normalize(c);
    RouteClass out;
    uint32_t next = 0;
    for (const auto& [lo, hi] : c) {
        if (lo > next) out.emplace_back(next, lo - 1);
        next = hi + 1;
    }
    if (next <= lastCharacter) out.emplace_back(next, lastCharacter);
    return out;
}

// ASCII letters in either case; other characters are left as they are.
void foldCase(RouteClass& c) {
    // The count is taken before the loop because the loop appends to c. The bounds are copied out
    // of c[k] for the same reason: growing the vector can move its elements.
    const size_t n = c.size();
    for (size_t k = 0; k < n; ++k) {
        const auto [lo, hi] = c[k];
        // Clips the range to the lower-case letters, and below to the upper-case ones. X-c thus
        // contributes A-C from its lower-case part and x-z from its upper-case part.
        const uint32_t a = std::max<uint32_t>(lo, 'a'), z = std::min<uint32_t>(hi, 'z');
        if (a <= z) c.emplace_back(a - 32, z - 32);
        const uint32_t A = std::max<uint32_t>(lo, 'A'), Z = std::min<uint32_t>(hi, 'Z');
        if (A <= Z) c.emplace_back(A + 32, Z + 32);
    }
    normalize(c);
}

const RouteClass digits{{'0', '9'}};
// Leaves out the vertical tab, so \s does not match it, whereas [:space:] runs from \t to \r
// without a gap and does.
const RouteClass spaces{{'\t', '\n'}, {'\f', '\r'}, {' ', ' '}};
const RouteClass word{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};

// Takes the name without its colons and without a leading ^, which bracket strips and handles
// itself. An unknown name gives nullopt, which bracket reports as an error.
std::optional<RouteClass> posixClass(std::string_view name) {
    struct named {
        std::string_view name;
        RouteClass ranges;
    };
    static const named table[] = {
        {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
        {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
        {"ascii", {{0, 0x7f}}},
        {"blank", {{'\t', '\t'}, {' ', ' '}}},
        {"cntrl", {{0, 0x1f}, {0x7f, 0x7f}}},
        {"digit", digits},
        {"graph", {{'!', '~'}}},
        {"lower", {{'a', 'z'}}},
        {"print", {{' ', '~'}}},
        {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
        {"space", {{'\t', '\r'}, {' ', ' '}}},
        {"upper", {{'A', 'Z'}}},
        {"word", word},
        {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
    };
    for (const auto& n : table) {
        if (n.name == name) return n.ranges;
    }
    return std::nullopt;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that isHex accepted. Setting bit 0x20 turns upper case into lower case, so F
// and f both give 15.
uint32_t hexValue(char c) { return c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10); }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Held by value, so that a group can change its own copy and closeGroup can put the outer one
// back.
struct flags {
    bool caseless = false;   // i
    bool multiLine = false;  // m: ^ and $ also at line ends
    bool dotNewline = false; // s: . matches \n
    bool ungreedy = false;   // U: quantifiers lazy unless marked with ?
};

// The last item of a sequence, which a quantifier after it repeats.
struct piece {
    Frag code;
    int product = 1;       // the largest product of nested repeat counts inside it
    bool repeated = false; // it already carries a quantifier
};

// An open group (the outermost is the whole pattern).
struct level {
    // Finished alternatives, the settled part of the current one, and the piece still open to a
    // quantifier. The sequence never includes last until settle moves it there.
    std::vector<Frag> alternatives;
    Frag sequence;
    std::optional<piece> last;
    // The largest product among the pieces settled so far, over all alternatives. It becomes the
    // product of the whole group once that closes.
    int product = 1;
    flags saved;  // the flags outside the group, back in force once it closes
};

// Makes one pass over the pattern, working on the innermost open group at levels_.back(). Call
// parse once and take classes() after it: the Class instructions in the result are indexes into
// that list.
class patternParser {
public:
    explicit patternParser(std::string_view s) : s_(s) {}

    common::Result<Frag> parse() {
        levels_.emplace_back();
        while (i_ < s_.size()) {
            const char c = s_[i_];
            switch (c) {
                case '(': TRY(openGroup()); break;
                case ')': TRY(closeGroup()); break;
                case '|':
                    ++i_;
                    TRY(endAlternative());
                    break;
                case '*': case '+': case '?': {
                    ++i_;
                    // A high of -1 stands for no upper bound. These three are passed as not
                    // counted, since they make a single copy of the code and so leave the product
                    // of repeat counts alone.
                    const int low = c == '+' ? 1 : 0, high = c == '?' ? 1 : -1;
                    TRY(quantify(std::string(1, c), low, high, false));
                    break;
                }
                case '{': {
                    const size_t from = i_;
                    int low = 0, high = 0;
                    // A failed readCount leaves i_ somewhere inside the text, so it is set back to
                    // just after the brace. In {,3} the brace and the characters after it are thus
                    // matched literally.
                    if (!readCount(low, high)) {  // not a count: a literal brace
                        i_ = from + 1;
                        TRY(literal('{'));
                        break;
                    }
                    TRY(quantify(std::string(s_.substr(from, i_ - from)), low, high, true));
                    break;
                }
                case '^':
                    ++i_;
                    TRY(add({{RouteOp::Assert, uint32_t(flags_.multiLine ? RouteAssert::BeginLine : RouteAssert::BeginText)}}));
                    break;
                case '$':
                    ++i_;
                    TRY(add({{RouteOp::Assert, uint32_t(flags_.multiLine ? RouteAssert::EndLine : RouteAssert::EndText)}}));
                    break;
                case '.':
                    ++i_;
                    TRY(addClass(flags_.dotNewline ? RouteClass{{0, lastCharacter}} : negate({{'\n', '\n'}}), false));
                    break;
                case '[': TRY(bracket()); break;
                case '\\': TRY(escapeOutsideClass()); break;
                default: {
                    size_t width = 1;
                    const uint32_t ch = DecodeRouteChar(s_, i_, width);
                    i_ += width;
                    TRY(literal(ch));
                }
            }
        }
        if (levels_.size() > 1) return common::Fail("missing closing ): " + std::string(s_));
        // Closes the last alternative, which no | follows. From here on the list of alternatives
        // has at least one entry, as alternation requires.
        TRY(endAlternative());
        level& top = levels_.back();
        return alternation(top.alternatives);
    }

    std::vector<RouteClass>& classes() { return classes_; }

private:
    // --- groups and alternatives ---

    common::Status openGroup() {
        ++i_;
        // Flags are collected in a copy, so they take effect for the group's content, or for what
        // follows (?i), once the syntax has been accepted.
        flags inner = flags_;
        if (startsWith("?")) {
            ++i_;
            // Has to come before the test for a named group, because (?<= and (?<! start with (?<
            // as well.
            if (startsWith("=") || startsWith("!") || startsWith("<=") || startsWith("<!")) {
                return common::Fail("look-around is not supported: (?" + std::string(s_.substr(i_, startsWith("<") ? 2 : 1)));
            }
            if (startsWith("P=") || startsWith("P>")) return common::Fail("back-reference is not supported: (?" + std::string(s_.substr(i_, 2)));
            if (startsWith("P<") || startsWith("<")) {
                i_ += startsWith("P<") ? 2 : 1;
                // The name is checked and then dropped. Groups get no Save instructions, so a
                // named group compiles like a plain one; bounds are recorded for template
                // variables alone.
                const size_t end = s_.find('>', i_);
                if (end == std::string_view::npos || end == i_ ||
                    !std::all_of(s_.begin() + long(i_), s_.begin() + long(end), [](char c) { return isAsciiAlnum(c) || c == '_'; })) {
                    return common::Fail("invalid named capture group");
                }
                i_ = end + 1;
            } else {
                const size_t from = i_;
                bool negated = false, any = false;
                // For (?i-s:x) this sets caseless, turns to clearing at the minus, clears
                // dotNewline and stops at the colon. As the minus resets any, (?i-) is refused,
                // while (?:x) passes through the test for a colon right at from.
                for (;; ++i_) {
                    if (i_ >= s_.size()) return common::Fail("missing closing ): " + std::string(s_));
                    const char f = s_[i_];
                    bool* flag = f == 'i' ? &inner.caseless : f == 'm' ? &inner.multiLine : f == 's' ? &inner.dotNewline
                                 : f == 'U' ? &inner.ungreedy : nullptr;
                    if (flag) {
                        *flag = !negated;
                        any = true;
                    } else if (f == '-' && !negated) {
                        negated = true;
                        any = false;
                    } else if ((f == ':' || f == ')') && (any || (f == ':' && i_ == from))) {
                        break;
                    } else {
                        return common::Fail("invalid or unsupported group syntax: (?" + std::string(s_.substr(from, i_ - from + 1)));
                    }
                }
                if (s_[i_++] == ')') {  // (?i): the flags hold to the end of the enclosing group
                    flags_ = inner;
                    return {};
                }
            }
        }
        // The outermost level is counted in levels_.size(), so exactly maxRouteNesting groups can
        // be open at once.
        if (levels_.size() > maxRouteNesting) return common::Fail("groups nested deeper than " + std::to_string(maxRouteNesting));
        // Must run before the new level is pushed: settle works on levels_.back(), and the piece
        // in front of the group belongs to the enclosing sequence.
        TRY(settle());
        levels_.emplace_back();
        levels_.back().saved = flags_;
        flags_ = inner;
        return {};
    }

    common::Status closeGroup() {
        ++i_;
        if (levels_.size() == 1) return common::Fail("unexpected ): " + std::string(s_));
        // Ends the last alternative while the group is still on top of the stack, which also
        // brings its product up to date before the level is moved out.
        TRY(endAlternative());
        level done = std::move(levels_.back());
        levels_.pop_back();
        flags_ = done.saved;
        TRY(settle());
        // The closed group is a fresh, unrepeated piece, so (a*)* is accepted although a** is not.
        // It carries its product along: (a{10}){20} reaches 200.
        levels_.back().last = piece{alternation(done.alternatives), done.product, false};
        // Joining adds a Split and a Jmp for each alternative after the first, so the total has to
        // be checked again.
        return checkSize();
    }

    common::Status endAlternative() {
        TRY(settle());
        level& l = levels_.back();
        l.alternatives.push_back(std::move(l.sequence));
        // A moved-from vector has no guaranteed content, so it is emptied before the next
        // alternative is collected in it.
        l.sequence.clear();
        return {};
    }

    // Joins from the right, so a|b|c becomes a|(b|c) and earlier alternatives keep priority. Needs
    // at least one alternative; a single one is returned without extra instructions.
    static Frag alternation(const std::vector<Frag>& alternatives) {
        Frag f = alternatives.back();
        for (size_t k = alternatives.size() - 1; k-- > 0;) f = alternate(alternatives[k], f);
        return f;
    }

    // --- sequences ---

    // Moves the last piece into the sequence.
    common::Status settle() {
        level& l = levels_.back();
        if (l.last) {
            append(l.sequence, l.last->code);
            // Neighbours add up rather than multiply, so the larger product counts: a{10}b{20}
            // leaves 20, not 200.
            l.product = std::max(l.product, l.last->product);
            l.last.reset();
        }
        return checkSize();
    }

    // The new code is held back as last instead of joining the sequence, so that in ab* the star
    // repeats b alone.
    common::Status add(Frag code) {
        TRY(settle());
        levels_.back().last = piece{std::move(code), 1, false};
        return checkSize();
    }

    common::Status addClass(RouteClass c, bool fold) {
        if (fold) foldCase(c);
        normalize(c);
        // A class of one character becomes a plain Char and takes no entry in classes_. With
        // caseless on, the literal k has the two ranges K and k and stays a class, while 1 becomes
        // a Char.
        if (c.size() == 1 && c[0].first == c[0].second) return add({{RouteOp::Char, c[0].first}});
        classes_.push_back(std::move(c));
        // The instruction holds the class's number, so the copies that repeat makes share one
        // entry.
        return add({{RouteOp::Class, static_cast<uint32_t>(classes_.size() - 1)}});
    }

    common::Status literal(uint32_t ch) { return addClass({{ch, ch}}, flags_.caseless); }

    // Everything held so far ends up in the program, so it must fit as a whole.
    common::Status checkSize() {
        // Alternatives, sequence and last piece of every open level are counted, not just those of
        // the innermost one.
        size_t held = 0;
        for (const level& l : levels_) {
            for (const Frag& f : l.alternatives) held += f.size();
            held += l.sequence.size() + (l.last ? l.last->code.size() : 0);
        }
        if (held > maxRouteInstructions) return tooLarge();
        return {};
    }

    static common::Status tooLarge() {
        return common::Fail("pattern too large: over " + std::to_string(maxRouteInstructions) + " instructions");
    }

    // --- quantifiers ---

    common::Status quantify(const std::string& op, int low, int high, bool counted) {
        level& l = levels_.back();
        // True at the start of the pattern, after an opening parenthesis and after |, where there
        // is no piece to repeat.
        if (!l.last) return common::Fail("missing argument to repetition operator: " + op);
        if (l.last->repeated) return common::Fail("invalid nested repetition operator: " + op);
        bool lazy = flags_.ungreedy;
        if (startsWith("?")) {
            ++i_;
            lazy = !lazy;
        }
        piece& p = *l.last;
        if (counted) {
            if (low > maxRouteRepeat || high > maxRouteRepeat || (high >= 0 && high < low)) {
                return common::Fail("invalid repeat count: " + op);
            }
            const int count = high >= 0 ? high : low;
            // Dividing the limit avoids overflow in the product. A product of 20 with a count of
            // 60 passes when maxRouteRepeat is at least 1200. A count of 0 is kept out of the
            // division.
            if (count > 0 && p.product > maxRouteRepeat / count) {
                return common::Fail("nested repeat counts multiply past " + std::to_string(maxRouteRepeat) + ": " + op);
            }
            if (count > 0) p.product *= count;
        }
        // Tested before repeat runs, so an oversized fragment is never built. The checkSize at the
        // end then counts the result together with everything else held.
        if (repeatSize(p.code.size(), low, high) > maxRouteInstructions) return tooLarge();
        p.code = repeat(p.code, low, high, lazy);
        p.repeated = true;
        return checkSize();
    }

    // {n}, {n,} or {n,m} at i_; moves past it when it is one.
    bool readCount(int& low, int& high) {
        // {2} gives low and high 2, {2,} gives high -1. When it returns false, i_ has moved and
        // low and high may be half filled, so the caller has to restore its position.
        ++i_;
        if (!readNumber(low)) return false;
        high = low;
        if (startsWith(",")) {
            ++i_;
            if (startsWith("}")) high = -1;
            else if (!readNumber(high)) return false;
        }
        if (!startsWith("}")) return false;
        ++i_;
        return true;
    }

    // Saturates far above any allowed count.
    bool readNumber(int& n) {
        const size_t from = i_;
        // The cap is applied at each digit, so n * 10 stays within an int however long the number
        // is.
        for (n = 0; i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; ++i_) n = std::min(n * 10 + (s_[i_] - '0'), 100000);
        return i_ > from;
    }

    // --- escapes ---

    // An escape: one character, a class of them, a position test or the start of quoted text.
    struct escape {
        // The kind tells which field counts: ch for Char, cls for Class, test for Assert. Quote
        // uses none of them, its text being still unread.
        enum { Char, Class, Assert, Quote } kind = Char;
        uint32_t ch = 0;
        RouteClass cls;
        RouteAssert test = RouteAssert::BeginText;
    };

    // Expects i_ at the backslash and leaves it behind the escape. For \Q that is the first quoted
    // character, and escapeOutsideClass reads on from there.
    common::Result<escape> readEscape() {
        ++i_;  // the backslash
        if (i_ >= s_.size()) return common::Fail("trailing backslash at end of expression");
        const char c = s_[i_++];
        escape e;
        auto character = [&](uint32_t ch) { e.ch = ch; return e; };
        auto ofClass = [&](RouteClass cls) { e.kind = escape::Class; e.cls = std::move(cls); return e; };
        auto test = [&](RouteAssert t) { e.kind = escape::Assert; e.test = t; return e; };
        switch (c) {
            case 'a': return character(7);
            case 'f': return character('\f');
            case 't': return character('\t');
            case 'n': return character('\n');
            case 'r': return character('\r');
            case 'v': return character('\v');
            case 'd': return ofClass(digits);
            case 'D': return ofClass(negate(digits));
            case 's': return ofClass(spaces);
            case 'S': return ofClass(negate(spaces));
            case 'w': return ofClass(word);
            case 'W': return ofClass(negate(word));
            case 'C': return ofClass({{0, lastCharacter}});
            case 'A': return test(RouteAssert::BeginText);
            case 'z': return test(RouteAssert::EndText);
            case 'b': return test(RouteAssert::WordBoundary);
            case 'B': return test(RouteAssert::NotWordBoundary);
            case 'Q': e.kind = escape::Quote; return e;
            case 'p': case 'P':
                return common::Fail("Unicode character classes are not supported: \\" + std::string(1, c));
            case 'x': {
                uint32_t v = 0;
                if (startsWith("{")) {
                    const size_t end = s_.find('}', i_);
                    if (end == std::string_view::npos || end == i_ + 1) return badEscape(c);
                    for (size_t k = i_ + 1; k < end; ++k) {
                        // The test on v comes before the multiplication, so v stays below
                        // 0x1100000 and cannot wrap. The value after the last digit is tested
                        // behind the loop.
                        if (!isHex(s_[k]) || v > 0x10ffff) return badEscape(c);
                        v = v * 16 + hexValue(s_[k]);
                    }
                    if (v > 0x10ffff) return badEscape(c);
                    i_ = end + 1;
                    return character(v);
                }
                if (s_.size() - i_ < 2 || !isHex(s_[i_]) || !isHex(s_[i_ + 1])) return badEscape(c);
                v = hexValue(s_[i_]) * 16 + hexValue(s_[i_ + 1]);
                i_ += 2;
                return character(v);
            }
            default: break;
        }
        // \0, and \1 to \7 before another octal digit, start an octal code of up to three digits; any
        // other digit would be a back-reference.
        if (c >= '1' && c <= '9' && !(c <= '7' && i_ < s_.size() && isOctal(s_[i_]))) {
            return common::Fail("back-reference is not supported: \\" + std::string(1, c));
        }
        if (c >= '0' && c <= '7') {
            uint32_t v = uint32_t(c - '0');
            // \101 goes 1, 8, 65 and gives A. At most two more digits are taken, so the largest
            // value is 511.
            for (int k = 0; k < 2 && i_ < s_.size() && isOctal(s_[i_]); ++k) v = v * 8 + uint32_t(s_[i_++] - '0');
            return character(v);
        }
        // ASCII characters other than letters and digits stand for themselves, as in \. for a dot.
        // Letters without a meaning above and bytes from 0x80 up are errors.
        if (static_cast<unsigned char>(c) < 0x80 && !isAsciiAlnum(c)) return character(static_cast<unsigned char>(c));
        return badEscape(c);
    }

    static std::unexpected<common::Error> badEscape(char c) {
        return common::Fail("invalid escape sequence: \\" + std::string(1, c));
    }

    common::Status escapeOutsideClass() {
        escape e = TRY(readEscape());
        switch (e.kind) {
            case escape::Char: return literal(e.ch);
            case escape::Class: return addClass(std::move(e.cls), flags_.caseless);
            case escape::Assert: return add({{RouteOp::Assert, uint32_t(e.test)}});
            case escape::Quote: {
                // Without a closing \E the quoted text runs to the end of the pattern, as min
                // turns npos into the size.
                const size_t end = std::min(s_.find("\\E", i_), s_.size());
                while (i_ < end) {
                    size_t width = 1;
                    const uint32_t ch = DecodeRouteChar(s_, i_, width);
                    i_ += width;
                    // Each character is a piece of its own, so in \Qab\E+ the plus repeats b
                    // alone.
                    TRY(literal(ch));
                }
                i_ = std::min(end + 2, s_.size());
                return {};
            }
        }
        return {};
    }

    // --- bracket expressions ---

    // One character of a bracket expression, or a class such as \d inside it.
    common::Status bracketItem(RouteClass& into, std::optional<uint32_t>& single) {
        // An empty single tells bracket that a class was added and that no range can start or end
        // here. The caller must have checked that i_ is inside the pattern.
        single.reset();
        if (s_[i_] == '\\') {
            escape e = TRY(readEscape());
            if (e.kind == escape::Class) {
                into.insert(into.end(), e.cls.begin(), e.cls.end());
                return {};
            }
            if (e.kind != escape::Char) return common::Fail("invalid escape sequence in a character class");
            single = e.ch;
            return {};
        }
        size_t width = 1;
        single = DecodeRouteChar(s_, i_, width);
        i_ += width;
        return {};
    }

    common::Status bracket() {
        const size_t from = i_++;
        RouteClass c;
        const bool negated = startsWith("^");
        if (negated) ++i_;
        for (bool first = true;; first = false) {
            if (i_ >= s_.size()) return common::Fail("missing closing ]: " + std::string(s_.substr(from)));
            // A ] in first place, also right after ^, is an ordinary character: []a] matches ] or
            // a.
            if (s_[i_] == ']' && !first) break;
            if (startsWith("[:")) {
                const size_t end = s_.find(":]", i_ + 2);
                // Without a closing :] the text is no named class, and the [ is read as an
                // ordinary character below.
                if (end != std::string_view::npos) {
                    std::string_view name = s_.substr(i_ + 2, end - i_ - 2);
                    const bool not_ = name.starts_with('^');
                    if (not_) name.remove_prefix(1);
                    std::optional<RouteClass> named = posixClass(name);
                    if (!named) return common::Fail("invalid character class range: [:" + std::string(name) + ":]");
                    RouteClass add = not_ ? negate(*named) : *named;
                    c.insert(c.end(), add.begin(), add.end());
                    i_ = end + 2;
                    continue;
                }
            }
            std::optional<uint32_t> lo, hi;
            TRY(bracketItem(c, lo));
            // After a class no range can begin, so in [\d-z] the minus is read as a character on
            // the next pass.
            if (!lo) continue;
            // A minus directly before the closing bracket is literal, as in [a-]. The test of i_ +
            // 1 also ensures that there is a character for the upper end.
            if (i_ + 1 < s_.size() && s_[i_] == '-' && s_[i_ + 1] != ']') {
                ++i_;
                RouteClass ignored;
                TRY(bracketItem(ignored, hi));
                if (!hi || *hi < *lo) return common::Fail("invalid character class range: " + std::string(s_.substr(from, i_ - from)));
                c.emplace_back(*lo, *hi);
            } else {
                c.emplace_back(*lo, *lo);
            }
        }
        ++i_;
        // Folding has to come before negation: (?i)[^k] must exclude K and k, but the negation of
        // k alone contains K, and folding that would bring k back. That is why addClass is told
        // not to fold.
        if (flags_.caseless) foldCase(c);
        return addClass(negated ? negate(std::move(c)) : std::move(c), false);
    }

    // substr throws for a start past the end, so i_ may reach s_.size() but not exceed it. At the
    // end the answer is false for any non-empty text.
    bool startsWith(std::string_view what) const { return s_.substr(i_).starts_with(what); }

    // A view, so the pattern's text has to outlive the parser.
    std::string_view s_;
    size_t i_ = 0;
    flags flags_;
    std::vector<level> levels_;
    std::vector<RouteClass> classes_;
};

}  // namespace

// /items/{id} becomes seven Char, Save 0, a Class and its Split, Save 1, Assert and Match. No test
// for the start is needed, as the matcher starts its one thread at position 0.
common::Result<RouteProgram> CompileRouteTemplate(std::string_view tpl) {
    RouteProgram prog;
    Frag code;
    std::set<std::string, std::less<>> names;
    auto literalText = [&](std::string_view text) {
        for (size_t i = 0; i < text.size();) {
            size_t width = 1;
            code.push_back({RouteOp::Char, DecodeRouteChar(text, i, width)});
            i += width;
        }
    };
    // Braces nest, so that a pattern such as [0-9]{3} can stand inside a variable.
    size_t literalStart = 0, open = 0;
    int depth = 0;
    for (size_t i = 0; i < tpl.size(); ++i) {
        // Braces are counted wherever they stand, also after a backslash or inside a bracket
        // expression, so those in a pattern must pair up.
        if (tpl[i] == '{') {
            if (depth++ == 0) open = i;
            continue;
        }
        if (tpl[i] != '}') continue;
        if (--depth < 0) return common::Fail("unbalanced braces");
        if (depth > 0) continue;
        literalText(tpl.substr(literalStart, open - literalStart));
        literalStart = i + 1;

        const std::string_view inner = tpl.substr(open + 1, i - open - 1);
        // The first colon ends the name; later ones belong to the pattern, as in {x:[[:alpha:]]+}.
        const size_t colon = inner.find(':');
        const std::string name(inner.substr(0, colon));
        const std::string_view pattern = colon == std::string_view::npos ? "[^/]+" : inner.substr(colon + 1);
        if (name.empty()) return common::Fail("a variable without a name");
        if (pattern.empty()) return common::Fail("variable " + name + " without a pattern");
        if (!names.insert(name).second) return common::Fail("variable " + name + " named twice");
        if (prog.variables.size() == maxRouteVariables) {
            return common::Fail("more than " + std::to_string(maxRouteVariables) + " variables");
        }
        patternParser parser(pattern);
        common::Result<Frag> frag = parser.parse();
        if (!frag) return common::Fail("variable " + name + ": " + frag.error().Message());
        // Class numbers of this pattern follow those of the patterns before it.
        const auto classBase = static_cast<uint32_t>(prog.classes.size());
        // Each parser numbers its classes from 0. If earlier patterns left three classes, this
        // one's class 0 becomes 3. This must happen before its classes are added to prog, while
        // classBase is still the old size.
        for (RouteInst& in : *frag) {
            if (in.op == RouteOp::Class) in.x += classBase;
        }
        for (RouteClass& c : parser.classes()) prog.classes.push_back(std::move(c));
        // Variable v owns slots 2v and 2v + 1 for its start and end, the layout the matcher reads
        // the values from.
        const auto slot = static_cast<uint32_t>(2 * prog.variables.size());
        prog.variables.push_back(name);
        code.push_back({RouteOp::Save, slot});
        append(code, *frag);
        code.push_back({RouteOp::Save, slot + 1});
        // Stops early once the limit is passed. The depth is 0 at this point, so the brace check
        // below does not fire and the size check reports the failure.
        if (code.size() > maxRouteInstructions) break;
    }
    if (depth != 0) return common::Fail("unbalanced braces");
    literalText(tpl.substr(literalStart));
    // A thread that gets here before the path ends is dropped, so lower-priority ones can still
    // win: {x:a|ab} on the path ab gives x the value ab.
    code.push_back({RouteOp::Assert, uint32_t(RouteAssert::EndText)});
    code.push_back({RouteOp::Match});
    if (code.size() > maxRouteInstructions) {
        return common::Fail("template too large: over " + std::to_string(maxRouteInstructions) + " instructions");
    }
    prog.insts = std::move(code);
    return prog;
}

std::string RouteTemplateProblem(std::string_view tpl) {
    // Without braces nothing is compiled. Otherwise the whole template is compiled and the program
    // thrown away, so the text is the same error that CompileRouteTemplate gives.
    if (tpl.find_first_of("{}") == std::string_view::npos) return {};
    common::Result<RouteProgram> prog = CompileRouteTemplate(tpl);
    return prog ? std::string() : prog.error().Message();
}

}  // namespace protocol::http
