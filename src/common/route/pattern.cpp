// Parses patterns of route templates. The parser keeps its own stack of open groups instead of recursing,
// so no pattern can run it off the end of a thread's stack, and keeps count of the program it will build,
// so that every step costs in proportion to what it adds.
#include "common/route/pattern.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/route/charclass.h"

namespace route {
namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
uint32_t hexValue(char c) { return c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10); }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) { return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

struct flags {
    bool caseless = false;   // i
    bool multiLine = false;  // m: ^ and $ also at line ends
    bool dotNewline = false; // s: . matches \n
    bool ungreedy = false;   // U: quantifiers lazy unless marked with ?
};

// The last item of a sequence, which a quantifier after it repeats.
struct piece {
    Frag code;
    int product = 1;  // the largest product of nested repeat counts inside it
};

// An open group (the outermost is the whole pattern).
struct level {
    std::vector<Frag> alternatives;
    Frag sequence;
    std::optional<piece> last;
    int product = 1;
    flags saved;  // the flags outside the group, back in force once it closes
};

class patternParser {
public:
    patternParser(std::string_view s, size_t from, std::vector<CharClass>& classes, size_t budget)
        : s_(s), i_(from), classes_(classes), budget_(budget) {}

    common::Result<ParsedPattern> parse() {
        levels_.emplace_back();
        for (;;) {
            if (i_ >= s_.size()) return ParsedPattern{};  // the variable is never closed
            // A quantifier may not follow another straight away; anything between, even a flag group or
            // an empty \Q\E, lets it apply to the item before.
            const bool afterRepeat = std::exchange(repeatRead_, false);
            const char c = s_[i_];
            if (c == '}' && braces_ == 0) break;
            switch (c) {
                case '(': TRY(openGroup()); break;
                case ')': TRY(closeGroup()); break;
                case '|':
                    ++i_;
                    TRY(endAlternative());
                    TRY(grow(2));  // the split before the alternative ended and the jump after it
                    break;
                case '*': case '+': case '?': {
                    ++i_;
                    const int low = c == '+' ? 1 : 0, high = c == '?' ? 1 : -1;
                    TRY(quantify(std::string(1, c), low, high, false, afterRepeat));
                    break;
                }
                case '{': {
                    const size_t from = i_;
                    int low = 0, high = 0;
                    if (!readCount(low, high)) {  // not a count: a literal brace
                        i_ = from + 1;
                        ++braces_;
                        TRY(literal('{'));
                        break;
                    }
                    TRY(quantify(std::string(s_.substr(from, i_ - from)), low, high, true, afterRepeat));
                    break;
                }
                case '}':
                    ++i_;
                    --braces_;
                    TRY(literal('}'));
                    break;
                case '^':
                    ++i_;
                    TRY(addAssert(flags_.multiLine ? Assert::BeginLine : Assert::BeginText));
                    break;
                case '$':
                    ++i_;
                    TRY(addAssert(flags_.multiLine ? Assert::EndLine : Assert::EndText));
                    break;
                case '.':
                    ++i_;
                    TRY(addClass(flags_.dotNewline ? CharClass{{0, lastCharacter}} : Negate({{'\n', '\n'}}), false));
                    break;
                case '[': TRY(bracket()); break;
                case '\\': TRY(escapeOutsideClass()); break;
                default: {
                    size_t width = 1;
                    const uint32_t ch = DecodeChar(s_, i_, width);
                    i_ += width;
                    TRY(literal(ch));
                }
            }
        }
        if (levels_.size() > 1) return common::Fail("missing closing ): " + std::string(pattern()));
        TRY(endAlternative());
        return ParsedPattern{Alternation(levels_.back().alternatives), i_};
    }

private:
    // The pattern read so far, for messages.
    std::string_view pattern() const { return s_.substr(start_, i_ - start_); }

    // --- groups and alternatives ---

    common::Status openGroup() {
        ++i_;
        flags inner = flags_;
        if (startsWith("?")) {
            ++i_;
            if (startsWith("=") || startsWith("!") || startsWith("<=") || startsWith("<!")) {
                return common::Fail("look-around is not supported: (?" + std::string(s_.substr(i_, startsWith("<") ? 2 : 1)));
            }
            if (startsWith("P=") || startsWith("P>")) return common::Fail("back-reference is not supported: (?" + std::string(s_.substr(i_, 2)));
            if (startsWith("P<") || startsWith("<")) {
                i_ += startsWith("P<") ? 2 : 1;
                const size_t end = s_.find('>', i_);
                if (end == std::string_view::npos || end == i_ ||
                    !std::all_of(s_.begin() + long(i_), s_.begin() + long(end), [](char c) { return isAsciiAlnum(c) || c == '_'; })) {
                    return common::Fail("invalid named capture group");
                }
                i_ = end + 1;
            } else {
                const size_t from = i_;
                bool negated = false, any = false;
                for (;; ++i_) {
                    if (i_ >= s_.size()) return common::Fail("missing closing ): " + std::string(pattern()));
                    const char f = s_[i_];
                    bool* flag = f == 'i' ? &inner.caseless : f == 'm' ? &inner.multiLine : f == 's' ? &inner.dotNewline
                                 : f == 'U' ? &inner.ungreedy : nullptr;
                    if (flag) {
                        *flag = !negated;
                        any = true;
                    } else if (f == '-' && !negated) {
                        negated = true;
                        any = false;
                    } else if ((f == ':' || f == ')') && (any || !negated)) {
                        // (?) and (?:...) set nothing; a "-" must be followed by a flag.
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
        if (levels_.size() > maxNesting) return common::Fail("groups nested deeper than " + std::to_string(maxNesting));
        settle();
        levels_.emplace_back();
        levels_.back().saved = flags_;
        flags_ = inner;
        return {};
    }

    common::Status closeGroup() {
        ++i_;
        if (levels_.size() == 1) return common::Fail("unexpected ): " + std::string(pattern()));
        TRY(endAlternative());
        level done = std::move(levels_.back());
        levels_.pop_back();
        flags_ = done.saved;
        settle();
        levels_.back().last = piece{Alternation(done.alternatives), done.product};
        return {};
    }

    common::Status endAlternative() {
        settle();
        level& l = levels_.back();
        l.alternatives.push_back(std::move(l.sequence));
        l.sequence = Frag{};
        return {};
    }

    // --- sequences ---

    // Moves the last piece into the sequence.
    void settle() {
        level& l = levels_.back();
        if (l.last) {
            Append(l.sequence, l.last->code);
            l.product = std::max(l.product, l.last->product);
            l.last.reset();
        }
    }

    common::Status add(Frag code) {
        settle();
        const size_t size = code.code.size();
        levels_.back().last = piece{std::move(code), 1};
        return grow(size);
    }

    common::Status addAssert(Assert test) { return add(Frag{{{Op::Assert, uint32_t(test)}}, true}); }

    common::Status addClass(CharClass c, bool fold) {
        if (fold) FoldCase(c);
        Normalize(c);
        if (c.size() == 1 && c[0].first == c[0].second) return add(Frag{{{Op::Char, c[0].first}}, false});
        classes_.push_back(std::move(c));
        return add(Frag{{{Op::Class, static_cast<uint32_t>(classes_.size() - 1)}}, false});
    }

    common::Status literal(uint32_t ch) { return addClass({{ch, ch}}, flags_.caseless); }

    // Everything held so far ends up in the program, so it must fit as a whole.
    common::Status grow(size_t n) {
        held_ += n;
        if (held_ > budget_) return tooLarge();
        return {};
    }

    static common::Status tooLarge() {
        return common::Fail("pattern too large: over " + std::to_string(maxInstructions) + " instructions");
    }

    // --- quantifiers ---

    common::Status quantify(const std::string& op, int low, int high, bool counted, bool afterRepeat) {
        level& l = levels_.back();
        if (!l.last) return common::Fail("missing argument to repetition operator: " + op);
        if (afterRepeat) return common::Fail("invalid nested repetition operator: " + op);
        bool lazy = flags_.ungreedy;
        if (startsWith("?")) {
            ++i_;
            lazy = !lazy;
        }
        repeatRead_ = true;
        piece& p = *l.last;
        if (counted) {
            if (low > maxRepeat || high > maxRepeat || (high >= 0 && high < low)) {
                return common::Fail("invalid repeat count: " + op);
            }
            const int count = high >= 0 ? high : low;
            if (count > 0 && p.product > maxRepeat / count) {
                return common::Fail("nested repeat counts multiply past " + std::to_string(maxRepeat) + ": " + op);
            }
            if (count > 0) p.product *= count;
        }
        const size_t before = p.code.code.size(), after = RepeatSize(before, low, high);
        if (after > before && held_ + (after - before) > budget_) return tooLarge();
        p.code = Repeat(p.code, low, high, lazy);
        held_ = held_ - before + p.code.code.size();
        return {};
    }

    // {n}, {n,} or {n,m} at i_; moves past it when it is one.
    bool readCount(int& low, int& high) {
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

    // A count is written without leading zeros and in at most nine digits; other digits make the brace
    // literal text.
    bool readNumber(int& n) {
        const size_t from = i_;
        if (s_.size() - i_ >= 2 && s_[i_] == '0' && isDigit(s_[i_ + 1])) return false;
        for (n = 0; i_ < s_.size() && isDigit(s_[i_]); ++i_) {
            if (i_ - from == 9) return false;
            n = n * 10 + (s_[i_] - '0');
        }
        return i_ > from;
    }

    // --- escapes ---

    // An escape: one character, a class of them, a position test or the start of quoted text.
    struct escape {
        enum { Char, Class, Assert, Quote } kind = Char;
        uint32_t ch = 0;
        CharClass cls;
        route::Assert test = route::Assert::BeginText;
    };

    common::Result<escape> readEscape() {
        ++i_;  // the backslash
        if (i_ >= s_.size()) return common::Fail("trailing backslash at end of expression");
        const char c = s_[i_++];
        escape e;
        auto character = [&](uint32_t ch) { e.ch = ch; return e; };
        auto ofClass = [&](CharClass cls) { e.kind = escape::Class; e.cls = std::move(cls); return e; };
        auto test = [&](route::Assert t) { e.kind = escape::Assert; e.test = t; return e; };
        switch (c) {
            case 'a': return character(7);
            case 'f': return character('\f');
            case 't': return character('\t');
            case 'n': return character('\n');
            case 'r': return character('\r');
            case 'v': return character('\v');
            case 'd': return ofClass(DigitChars());
            case 'D': return ofClass(NegatedClass(DigitChars(), flags_.caseless));
            case 's': return ofClass(SpaceChars());
            case 'S': return ofClass(NegatedClass(SpaceChars(), flags_.caseless));
            case 'w': return ofClass(WordChars());
            case 'W': return ofClass(NegatedClass(WordChars(), flags_.caseless));
            case 'C': return ofClass({{0, lastCharacter}});
            case 'A': return test(route::Assert::BeginText);
            case 'z': return test(route::Assert::EndText);
            case 'b': return test(route::Assert::WordBoundary);
            case 'B': return test(route::Assert::NotWordBoundary);
            case 'Q': e.kind = escape::Quote; return e;
            case 'p': case 'P':
                return common::Fail("Unicode character classes are not supported: \\" + std::string(1, c));
            case 'x': {
                uint32_t v = 0;
                if (startsWith("{")) {
                    const size_t end = s_.find('}', i_);
                    if (end == std::string_view::npos || end == i_ + 1) return badEscape(c);
                    for (size_t k = i_ + 1; k < end; ++k) {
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
            for (int k = 0; k < 2 && i_ < s_.size() && isOctal(s_[i_]); ++k) v = v * 8 + uint32_t(s_[i_++] - '0');
            return character(v);
        }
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
            case escape::Assert: return addAssert(e.test);
            case escape::Quote: {
                // Up to \E, or to the end of the text.
                const size_t end = std::min(s_.find("\\E", i_), s_.size());
                while (i_ < end) {
                    size_t width = 1;
                    const uint32_t ch = DecodeChar(s_, i_, width);
                    i_ += width;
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
    common::Status bracketItem(CharClass& into, std::optional<uint32_t>& single) {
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
        single = DecodeChar(s_, i_, width);
        i_ += width;
        return {};
    }

    common::Status bracket() {
        const size_t from = i_++;
        CharClass c;
        const bool negated = startsWith("^");
        if (negated) ++i_;
        for (bool first = true;; first = false) {
            if (i_ >= s_.size()) return common::Fail("missing closing ]: " + std::string(s_.substr(from)));
            if (s_[i_] == ']' && !first) break;
            if (startsWith("[:")) {
                const size_t end = posixClassEnd();
                if (end != std::string_view::npos) {
                    std::string_view name = s_.substr(i_ + 2, end - i_ - 2);
                    const bool not_ = name.starts_with('^');
                    if (not_) name.remove_prefix(1);
                    std::optional<CharClass> named = PosixClass(name);
                    if (!named) return common::Fail("invalid character class range: [:" + std::string(name) + ":]");
                    CharClass add = not_ ? NegatedClass(std::move(*named), flags_.caseless) : std::move(*named);
                    c.insert(c.end(), add.begin(), add.end());
                    i_ = end + 2;
                    continue;
                }
            }
            std::optional<uint32_t> lo, hi;
            TRY(bracketItem(c, lo));
            if (!lo) continue;
            if (i_ + 1 < s_.size() && s_[i_] == '-' && s_[i_ + 1] != ']') {
                ++i_;
                CharClass ignored;
                TRY(bracketItem(ignored, hi));
                if (!hi || *hi < *lo) return common::Fail("invalid character class range: " + std::string(s_.substr(from, i_ - from)));
                c.emplace_back(*lo, *hi);
            } else {
                c.emplace_back(*lo, *lo);
            }
        }
        ++i_;
        if (flags_.caseless) FoldCase(c);
        return addClass(negated ? Negate(std::move(c)) : std::move(c), false);
    }

    // The first ":]" after the "[:" at i_. The last one found still is while i_ has not passed it, and none
    // is found again once none was: so a class of many "[:" costs one look through the text, not one each.
    size_t posixClassEnd() {
        if (posixEnd_ != std::string_view::npos && posixEnd_ < i_ + 2) posixEnd_ = s_.find(":]", i_ + 2);
        return posixEnd_;
    }

    bool startsWith(std::string_view what) const { return s_.substr(i_).starts_with(what); }

    std::string_view s_;
    size_t i_;
    const size_t start_ = i_;
    std::vector<CharClass>& classes_;
    size_t budget_;
    size_t held_ = 0;         // instructions the fragment will have
    int braces_ = 0;          // literal "{" not yet closed
    bool repeatRead_ = false; // the item just read was a quantifier
    size_t posixEnd_ = 0;     // see posixClassEnd
    flags flags_;
    std::vector<level> levels_;
};

}  // namespace

common::Result<ParsedPattern> ParsePattern(std::string_view text, size_t from, std::vector<CharClass>& classes,
                                           size_t budget) {
    return patternParser(text, from, classes, budget).parse();
}

}  // namespace route
