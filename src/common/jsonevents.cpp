// The JSON event reader's driver and its syntax error texts.
#include "common/jsonevents.h"

#include <cstdio>

namespace common {
namespace {

// One byte of input as it is shown in an error: 'x', '\n', '\'' or, for a byte that is not printable
// ASCII, 0xff.
std::string shownByte(unsigned char c) {
    switch (c) {
        case '\n': return "'\\n'";
        case '\r': return "'\\r'";
        case '\t': return "'\\t'";
        case '\'': return "'\\''";
        case '\\': return "'\\\\'";
        default: break;
    }
    char buf[8];
    if (c < 0x20 || c >= 0x7f) std::snprintf(buf, sizeof buf, "0x%02x", c);
    else std::snprintf(buf, sizeof buf, "'%c'", c);
    return buf;
}

bool has(std::string_view what, std::string_view part) { return what.find(part) != std::string_view::npos; }

// The reader's name for the token it did not expect, from "... unexpected X; expected Y".
std::string_view unexpectedToken(std::string_view what) {
    size_t at = what.find("unexpected ");
    if (at == std::string_view::npos) return {};
    std::string_view rest = what.substr(at + 11);
    return rest.substr(0, rest.find(';'));
}

}  // namespace

std::string JsonSyntaxText(std::string_view text, std::size_t position, std::string_view what, int id) {
    // Only the reader's own words: what it last read is input, which may hold any text.
    what = what.substr(0, what.find("; last read:"));
    const std::string offset = std::to_string(position > 0 ? position - 1 : 0);
    // The reader counts the end of input as a byte read: a position past the text means it ran out.
    if (position == 0 || position > text.size() || has(what, "unexpected end of input") || has(what, "missing closing quote")) {
        return "unexpected end of JSON input";
    }
    if (id == 406) return "number out of range ending at offset " + offset;
    const auto c = static_cast<unsigned char>(text[position - 1]);
    const std::string shown = shownByte(c);
    if (has(what, "ill-formed UTF-8")) return "invalid UTF-8 byte " + shown + " in string literal (offset " + offset + ")";
    if (has(what, "control character")) return "invalid character " + shown + " in string literal (offset " + offset + ")";
    if (has(what, "after backslash")) return "invalid character " + shown + " in string escape code (offset " + offset + ")";
    if (has(what, "4 hex digits")) {
        return "invalid character " + shown + " in \\u hexadecimal character escape (offset " + offset + ")";
    }
    if (has(what, "surrogate")) return "invalid surrogate pair in \\u escape (offset " + offset + ")";
    if (has(what, "invalid number")) return "invalid character " + shown + " in numeric literal (offset " + offset + ")";
    if (has(what, "invalid literal")) {
        // A letter after letters is inside true, false or null; anything else starts no value at all.
        bool inWord = position >= 2 && text[position - 2] >= 'a' && text[position - 2] <= 'z';
        return "invalid character " + shown + (inWord ? " in literal" : " looking for beginning of value") +
               " (offset " + offset + ")";
    }
    std::string_view token = unexpectedToken(what);
    if (!token.empty()) {
        const bool afterValue = has(what, "expected end of input");
        const bool long_ = token.ends_with("literal");
        return "unexpected " + std::string(token) + (afterValue ? " after top-level value" : "") +
               (long_ ? " ending at offset " : " at offset ") + offset;
    }
    return "invalid character " + shown + " (offset " + offset + ")";
}

Status JsonEvents::Read(std::string_view text) {
    text_ = text;
    syntax_ = Error();
    refused_ = Error();
    nlohmann::json::sax_parse(text.begin(), text.end(), this, nlohmann::json::input_format_t::json, true);
    if (syntax_) return Fail(syntax_);
    if (refused_) return Fail(refused_);
    return {};
}

bool JsonEvents::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    syntax_ = Error(JsonSyntaxText(text_, position, e.what(), e.id));
    return false;
}

void JsonEvents::Refuse(std::string message) {
    if (!refused_) refused_ = Error(std::move(message));
}

}  // namespace common
