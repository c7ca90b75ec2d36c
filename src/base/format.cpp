// printf-style formatting with the verbs the logger and the error texts use; mismatches render in place.
#include "base/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace common {
namespace {

std::string decimal(int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room and its error code needs no test.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string decimal(uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Shortest text that reads back as the same number; exponent form outside 1e-4 <= |d| < 1e6, as %g does.
std::string floatText(double d) {
    // NaN and the infinities must leave first: their to_chars text has no exponent, and std::stoi
    // below would throw on it.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    size_t e = sci.find('e');
    // std::stoi takes the sign and the leading zero, so "e-05" gives -5 and "e+03" gives 3.
    int exp = std::stoi(sci.substr(e + 1));
    if (exp < -4 || exp >= 6) return sci;
    bool negative = sci[0] == '-';
    std::string digits;
    // Collects the mantissa without sign and point: -2.5e-03 leaves "25", and the sign is put back
    // from negative.
    for (size_t i = negative ? 1 : 0; i < e; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    // Built by appending only: GCC 12 warns falsely about overlapping copies in string concatenation here.
    std::string out;
    if (negative) out += '-';
    if (exp < 0) {
        out += "0.";
        // The first digit stands at decimal place -exp, so -exp - 1 zeros come before it: 2.5e-03
        // has exp -3 and becomes 0.0025.
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
    } else {
        // Number of digits before the decimal point. 1.2e+03 has whole 4 and digits "12", so two
        // zeros are added for 1200; 1.25e+01 has whole 2 and splits "125" into 12.5.
        size_t whole = static_cast<size_t>(exp) + 1;
        out.append(digits, 0, std::min(whole, digits.size()));
        if (digits.size() <= whole) {
            out.append(whole - digits.size(), '0');
        } else {
            out += '.';
            out.append(digits, whole);
        }
    }
    return out;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes there are not valid UTF-8.
size_t decodeRune(std::string_view s, size_t i, char32_t& r) {
    // Reads s[i] unchecked, so callers must pass i below s.size(). The cast keeps bytes from 0x80
    // up from turning negative where char is signed.
    auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    if (b < 0x80) { r = b; return 1; }
    // 0xC0 and 0xC1 are left out because they could only start overlong forms. r takes the payload
    // bits of the lead byte; the loop below adds six bits for each continuation byte.
    if (b >= 0xC2 && b <= 0xDF) { n = 2; r = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { n = 3; r = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { n = 4; r = b & 0x07; }
    else return 0;
    // A sequence cut off by the end of the text counts as invalid and keeps the loop from reading
    // past it.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        r = (r << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid.
    if ((n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10FFFF)) || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    return n;
}

// Characters that a quoted text spells out as escapes although they are valid: controls and invisible formatting.
bool printable(char32_t r) {
    if (r < 0x20 || r == 0x7F) return false;
    if (r >= 0x80 && r <= 0x9F) return false;
    // Soft hyphen, line separator, paragraph separator and the byte order mark: a reader would not
    // see them in the quoted text.
    return r != 0xAD && r != 0x2028 && r != 0x2029 && r != 0xFEFF;
}

void appendHex(std::string& out, const char* lead, uint32_t v, int width) {
    // The longest result is \U with eight digits, 10 characters and the terminator, which fits.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*x", lead, width, v);
    out += buf;
}

// A double-quoted text with escapes, in the manner of Go's strconv.Quote.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        char32_t r;
        size_t n = decodeRune(s, i, r);
        if (n == 0) {
            // An invalid byte is escaped alone and the scan moves on by just one, since the next
            // byte may start a valid sequence. Without the unsigned cast, 0xFF could be
            // sign-extended and print as ffffffff.
            appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
            ++i;
            continue;
        }
        switch (r) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (printable(r)) out.append(s.substr(i, n));
                else if (r < 0x80) appendHex(out, "\\x", r, 2);
                else if (r < 0x10000) appendHex(out, "\\u", r, 4);
                else appendHex(out, "\\U", r, 8);
        }
        i += n;
    }
    return out + "\"";
}

// Names used in the mismatch texts. Arg keeps only the signedness of an integer, so a value of any
// width shows as int or uint.
const char* typeName(const Arg& a) {
    switch (a.kind()) {
        case Arg::Kind::Text: return "string";
        case Arg::Kind::Int: return "int";
        case Arg::Kind::Uint: return "uint";
        case Arg::Kind::Float: return "float64";
        case Arg::Kind::Bool: return "bool";
        case Arg::Kind::Err: return "error";
    }
    return "?";
}

// "%v" form of an operand, used in the texts that report a mismatch.
std::string plain(const Arg& a) {
    return a.kind() == Arg::Kind::Err ? a.error().Format(Verb::V) : a.Text();
}

// One parsed directive. verb is a view into the format string and must not outlive it; width 0
// means no padding.
struct Directive {
    bool plus = false, minus = false, zero = false;
    size_t width = 0;
    std::string_view verb;
};

size_t runeCount(std::string_view s) {
    size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes, so a two-byte é takes one column of
    // the width.
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string pad(std::string s, const Directive& directive, bool numeric) {
    size_t len = runeCount(s);
    if (len >= directive.width) return s;
    size_t fill = directive.width - len;
    // Tested before zero, so minus wins when both flags are given: zeros on the right would change
    // a number.
    if (directive.minus) return s + std::string(fill, ' ');
    if (directive.zero && numeric) {
        // Zeros go after a sign: -42 with %05d becomes -0042. Text is not numeric and gets spaces
        // even with the zero flag.
        size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
        return s.insert(at, std::string(fill, '0'));
    }
    return std::string(fill, ' ') + s;
}

std::string signedText(const Arg& a, bool plus) {
    std::string s;
    // A negative number brings its own sign from Text(); zero counts as positive and gets a plus.
    if (plus && (a.kind() == Arg::Kind::Uint || a.integer() >= 0)) s += '+';
    s += a.Text();
    return s;
}

// Renders one operand for a verb; returns false when the verb does not apply to the operand's kind.
bool render(const Arg& a, const Directive& directive, std::string& out, bool& numeric) {
    // A multi-byte verb becomes '\0', which matches no case, so it ends in default and is reported
    // as a mismatch.
    char verb = directive.verb.size() == 1 ? directive.verb[0] : '\0';
    bool isInt = a.kind() == Arg::Kind::Int || a.kind() == Arg::Kind::Uint;
    numeric = isInt || a.kind() == Arg::Kind::Float;
    switch (verb) {
        case 'v':
            // As in Go, the plus flag of %v asks for detail, not for a sign.
            if (a.kind() == Arg::Kind::Err) out = a.error().Format(directive.plus ? Verb::PlusV : Verb::V);
            else out = a.Text();
            return true;
        case 's':
            if (a.kind() == Arg::Kind::Text) out = std::string(a.text());
            else if (a.kind() == Arg::Kind::Err) out = a.error().Format(Verb::S);
            else return false;
            return true;
        case 'd':
            // A bool is refused although Arg stores it in the same field as a signed integer,
            // because the test goes by kind.
            if (!isInt) return false;
            out = signedText(a, directive.plus);
            return true;
        case 'q':
            if (a.kind() == Arg::Kind::Text) out = quote(a.text());
            else if (a.kind() == Arg::Kind::Err) out = quote(a.error().Message());
            else return false;
            numeric = false;
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string Arg::Text() const {
    switch (kind_) {
        case Kind::Text: return std::string(text_);
        case Kind::Int: return decimal(int_);
        case Kind::Uint: return decimal(uint_);
        case Kind::Float: return floatText(float_);
        case Kind::Bool: return int_ ? "true" : "false";
        case Kind::Err: return err_->Message();
    }
    return {};
}

std::string Sprintf(std::string_view format, std::span<const Arg> args) {
    std::string out;
    // Only a guess at the final size, 16 bytes for each operand; the string still grows when that
    // is too little.
    out.reserve(format.size() + 16 * args.size());
    // Index of the next unused operand. Only a directive that takes an operand moves it, which is
    // what the EXTRA check at the end relies on.
    size_t next = 0;
    size_t i = 0;
    while (i < format.size()) {
        size_t pct = format.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, pct - i));
        i = pct + 1;

        Directive directive;
        // Flags may come in any order and repeat; space and # are accepted without effect. A
        // leading 0 is taken here as a flag, so %08d gives zero and width 8, while the 0 in %10d
        // belongs to the width.
        for (; i < format.size(); ++i) {
            char c = format[i];
            if (c == '+') directive.plus = true;
            else if (c == '-') directive.minus = true;
            else if (c == '0') directive.zero = true;
            else if (c != ' ' && c != '#') break;
        }
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            directive.width = directive.width * 10 + static_cast<size_t>(format[i] - '0');
            ++i;
        }
        // The format ended inside a directive: "50%" gives "50%!(NOVERB)". The break leaves the
        // main loop, so unused operands are still reported below.
        if (i >= format.size()) {
            out += "%!(NOVERB)";
            break;
        }
        // A verb is one character; a multi-byte one is kept whole so the mismatch text stays valid UTF-8.
        char32_t r;
        size_t n = decodeRune(format, i, r);
        // An invalid byte serves as a one-byte verb, so the scan still moves forward.
        if (n == 0) n = 1;
        directive.verb = format.substr(i, n);
        i += n;

        // Tested before the operands are looked at, so %% uses none and works when none are left.
        // Its flags and width have no effect.
        if (directive.verb == "%") {
            out += '%';
            continue;
        }
        if (next >= args.size()) {
            out += "%!";
            out.append(directive.verb);
            out += "(MISSING)";
            continue;
        }
        const Arg& a = args[next++];
        std::string text;
        bool numeric = false;
        if (render(a, directive, text, numeric)) {
            out += pad(std::move(text), directive, numeric);
        } else {
            // The operand is used up even though the verb does not fit it, so later directives
            // keep their own operands. %d with the text abc gives "%!d(string=abc)", without
            // padding.
            out += "%!";
            out.append(directive.verb);
            out += "(";
            out += typeName(a);
            out += "=";
            out += plain(a);
            out += ")";
        }
    }
    // Format("x", 1) ends up here and gives "x%!(EXTRA int=1)".
    if (next < args.size()) {
        out += "%!(EXTRA ";
        for (size_t k = next; k < args.size(); ++k) {
            if (k > next) out += ", ";
            out += typeName(args[k]);
            out += "=";
            out += plain(args[k]);
        }
        out += ")";
    }
    return out;
}

}  // namespace common
