// The registry export parser: header, [key] and [-key] lines, "name"=data and @=data lines.
#include "regscout/regfile/parser.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/readfile.h"
#include "regscout/winreg/valuetext.h"
#include "regscout/winreg/win.h"

namespace regscout::regfile {
namespace {

// The registry's own limits: 512 levels, 255 characters per key name, 16383 per value name.
constexpr size_t maxDepth = 512;
// Both name limits count UTF-16 units, not UTF-8 bytes or code points, so a character past U+FFFF
// takes two of them.
constexpr size_t maxKeyNameUnits = 255;
constexpr size_t maxValueNameUnits = 16383;

constexpr std::string_view header5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view header4 = "REGEDIT4";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Nothing but blanks, or a comment.
bool isTail(std::string_view s) {
    s = trimLeft(s);
    return s.empty() || s.front() == ';';
}

// Folds s but not prefix, so the prefix has to be passed in folded form, as the callers do with
// "dword:" and "hex(".
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && FoldCase(s.substr(0, prefix.size())) == prefix;
}

// Hex digit values by byte, -1 for the rest: hex data is most of a large export.
constexpr auto hexDigits = [] {
    std::array<int8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        t[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    }
    return t;
}();

// The cast keeps bytes from 0x80 up, negative where char is signed, inside the table.
int hexDigit(char c) { return hexDigits[static_cast<unsigned char>(c)]; }

// The code point of the valid UTF-8 sequence that starts at s[i], and its length; none for a byte that starts
// none (overlong forms, surrogates and code points past U+10FFFF are not valid).
std::optional<std::pair<uint32_t, size_t>> utf8At(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return std::pair{uint32_t{c}, size_t{1}};
    // The lead byte fixes the length. 0xC0 and 0xC1 could start nothing but overlong forms and
    // bytes from 0xF5 up lie past U+10FFFF, so they get 0, as continuation bytes do.
    size_t want = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (!want || i + want > s.size()) return std::nullopt;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. E2 82 AC goes
    // 0x2, 0x82, 0x20AC.
    uint32_t v = c & (want == 2 ? 0x1F : want == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < want; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return std::nullopt;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    // Two-byte forms need no check for overlong values: the lowest lead, 0xC2, already gives at
    // least 0x80.
    if ((want == 3 && v < 0x800) || (want == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair{v, want};
}

bool isUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto at = utf8At(s, i);
        if (!at) return false;
        i += at->second;
    }
    return true;
}

// UTF-8 to UTF-16LE bytes; a byte that is not part of a valid sequence becomes U+FFFD.
std::string utf8ToUtf16le(std::string_view s) {
    std::string out;
    // Enough for any input: one to three bytes of UTF-8 become two bytes, four become four, and an
    // invalid byte becomes two.
    out.reserve(s.size() * 2);
    auto put = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t i = 0; i < s.size();) {
        auto at = utf8At(s, i);
        uint32_t cp = at ? at->first : 0xFFFD;
        if (cp >= 0x10000) {
            // A surrogate pair carries the 20 bits left after subtracting 0x10000, ten in each
            // half: U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
        // An invalid byte is stepped over alone, so a valid sequence right behind it is still
        // read.
        i += at ? at->second : 1;
    }
    return out;
}

// Windows-1252 bytes 0x80 to 0x9F; the rest of the code page is Latin-1, and the five bytes it leaves
// undefined stand for the control character of the same number, as the system's conversion gives them.
constexpr uint16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The text of a REGEDIT4 file, written in the system's ANSI code page by old tools and in UTF-8 by newer
// ones: valid UTF-8 is read as UTF-8, anything else as Windows-1252. As UTF-16LE bytes, for value data.
std::string ansiToUtf16le(std::string_view s) {
    // Decided for the string as a whole: a single invalid byte turns all of it to Windows-1252.
    // The bytes 63 61 66 E9 end in a lead byte with nothing after it, so E9 is read as U+00E9.
    if (isUtf8(s)) return utf8ToUtf16le(s);
    std::string out;
    out.reserve(s.size() * 2);
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        uint16_t u = c >= 0x80 && c < 0xA0 ? cp1252High[c - 0x80] : c;
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// The same as UTF-8, for key and value names.
std::string ansiText(std::string_view s) {
    return isUtf8(s) ? std::string(s) : winreg::Utf16leToUtf8(ansiToUtf16le(s));
}

// Mostly ASCII, so counted without converting where possible.
size_t utf16Units(std::string_view utf8) {
    // An ASCII byte is one unit, so the byte count serves until the first byte from 0x80 up, where
    // the whole string is converted and its bytes halved.
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) return utf8ToUtf16le(utf8).size() / 2;
    }
    return utf8.size();
}

// The escapes that registry tools write in quoted strings: backslash, quote, and line feed and carriage return.
std::optional<char> unescape(char e) {
    switch (e) {
        case '\\': return '\\';
        case '"': return '"';
        case 'n': return '\n';
        case 'r': return '\r';
        default: return std::nullopt;
    }
}

// Gives the table's own spelling instead of part, so the result does not point into the line being
// parsed. The exact pass comes first and saves folding for names in the usual case; an empty
// result means no such root.
std::string_view rootNamed(std::string_view part) {
    for (const auto& [name, handle] : winreg::possibleRootKeys) {
        if (part == name) return name;
    }
    for (const auto& [name, handle] : winreg::possibleRootKeys) {
        if (FoldCase(name) == FoldCase(part)) return name;
    }
    return {};
}

}  // namespace

// Leaves format_ at its defaults, which Open replaces once it knows the encoding and has read the
// header.
ExportParser::ExportParser(LineReader lines, std::string fileName) : lines_(std::move(lines)), file_(std::move(fileName)) {}

// The header is not read again, so format has to come from the earlier pass. The line count
// restarts at 0, so errors number lines from offset. No key is known yet, which is why offset must
// be at a [key] line: a value line there would be refused. The name is copied for lines_ and moved
// for file_, which is initialised after it.
ExportParser::ExportParser(ReadAt read, const ExportFormat& format, uint64_t offset, std::string fileName, size_t firstRead)
    : lines_(std::move(read), format.encoding, offset, 0, fileName, firstRead), file_(std::move(fileName)),
      format_(format) {}

common::Result<ExportParser> ExportParser::Open(ReadAt read, std::string fileName) {
    char first[3] = {};
    size_t got = TRY(read(0, first, sizeof first));
    // Limited to the bytes that were read, so the zero filling of a shorter file is not taken for
    // content.
    auto encoding = DetectEncoding(std::string_view(first, got));
    if (!encoding) return common::Fail(fileName + ":1: UTF-16 big-endian exports are not supported");
    // The second field of encoding is the length of the byte order mark, so the header line is
    // read without it. Reads are positional, so the one above has not moved anything.
    ExportParser parser(LineReader(std::move(read), encoding->first, encoding->second, 0, fileName), fileName);
    parser.format_.encoding = encoding->first;
    TRY(parser.readHeader());
    return parser;
}

std::unexpected<common::Error> ExportParser::fail(std::string_view what) const { return failAt(lines_.Number(), what); }

// For errors that belong to a line before the last one read, as when hex data runs out after a
// continuation.
std::unexpected<common::Error> ExportParser::failAt(uint64_t line, std::string_view what) const {
    return common::Fail(file_ + ":" + std::to_string(line) + ": " + std::string(what));
}

namespace {
constexpr std::string_view notAnExport = "not a registry export";
}  // namespace

// Recognises the error by its text, so fileName has to be the one given to Open, and the message
// in readHeader has to go on starting with notAnExport.
bool IsNotAnExport(const common::Error& error, const std::string& fileName) {
    return error.Message().starts_with(fileName + ":1: " + std::string(notAnExport));
}

common::Status ExportParser::readHeader() {
    // An empty file still yields one empty line, numbered 1, so it fails below with the ":1:" that
    // IsNotAnExport looks for.
    auto first = TRY(lines_.Next());
    std::string_view h = first ? trimRight(trimLeft(*first)) : std::string_view();
    // Blanks around the header are accepted, but its letters must match in case.
    if (h == header5) {
        format_.regedit4 = false;
    } else if (h == header4) {
        format_.regedit4 = true;
    } else {
        return fail(std::string(notAnExport) + ": the first line must be \"" + std::string(header5) + "\" or \"" +
                    std::string(header4) + "\"");
    }
    return {};
}

common::Result<ExportParser::Item> ExportParser::Next() {
    for (;;) {
        auto line = TRY(lines_.Next());
        if (!line) return Item::End;
        std::string_view s = trimLeft(*line);
        if (s.empty() || s.front() == ';') continue;
        // Taken before the line is parsed: hex data may read continuation lines, after which
        // lines_.Offset() is that of the last of them.
        itemOffset_ = lines_.Offset();
        if (s.front() == '[') {
            TRY(keyLine(s));
            return Item::Key;
        }
        if (s.front() == '"' || s.front() == '@') {
            TRY(valueLine(s));
            return Item::Value;
        }
        return fail("expected a [key] line or a value line");
    }
}

common::Status ExportParser::keyLine(std::string_view s) {
    // The last "]" closes the line because a key name may hold one itself:
    // `[HKEY_CURRENT_USER\a]b]` names the key `a]b`.
    size_t close = s.rfind(']');
    if (close == std::string_view::npos) return fail("key line without \"]\"");
    if (!isTail(s.substr(close + 1))) return fail("unexpected text after \"]\"");
    std::string_view path = s.substr(1, close - 1);
    // Owns the converted text that path views from here on, so it must live to the end of the
    // method.
    std::string decoded;
    if (format_.regedit4) path = decoded = ansiText(path);
    key_.remove = !path.empty() && path.front() == '-';
    if (key_.remove) path.remove_prefix(1);

    size_t sep = path.find('\\');
    key_.root = rootNamed(path.substr(0, sep));
    if (key_.root.empty()) return fail("unknown root key \"" + std::string(path.substr(0, sep)) + "\"");
    path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
    // Tells `[ROOT]`, which names the root itself, from `[ROOT\]`, whose one level is empty and is
    // refused in the loop.
    if (sep != std::string_view::npos) {
        size_t depth = 0;
        for (size_t start = 0;;) {
            size_t end = path.find('\\', start);
            std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (part.empty()) return fail("empty key name in path");
            if (utf16Units(part) > maxKeyNameUnits) return fail("key name longer than 255 characters");
            // Counted before the comparison, so 512 levels pass and the 513th fails.
            if (++depth > maxDepth) return fail("key path deeper than 512 levels");
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    if (key_.remove && path.empty()) return fail("a root key cannot be removed");
    // Copied, because path views the line buffer or decoded, and neither outlasts the next read.
    // The root needs no copy, as it comes from the table.
    key_.path.assign(path);
    // Set once the whole line has passed, which lets value lines follow.
    haveKey_ = true;
    return {};
}

// A quoted string with its escapes; s starts at the opening quote and is advanced past the close.
common::Result<std::string> ExportParser::quoted(std::string_view& s) {
    std::string out;
    size_t i = 1;
    for (;;) {
        size_t stop = s.find_first_of("\"\\", i);
        if (stop == std::string_view::npos) return fail("unterminated string");
        out.append(s.substr(i, stop - i));
        i = stop + 1;
        if (s[stop] == '"') break;
        // A backslash was the last character of the line; a quoted string cannot go on to the next
        // one.
        if (i >= s.size()) return fail("unterminated string");
        char e = s[i++];
        auto c = unescape(e);
        if (!c) return fail(std::string("unknown escape \"\\") + e + "\" in string");
        out += *c;
    }
    s.remove_prefix(i);
    return out;
}

common::Status ExportParser::valueLine(std::string_view s) {
    if (!haveKey_) return fail("value line before the first [key] line");
    // Clears what the previous line left, including a value that the caller has moved from through
    // Value().
    value_ = {};
    // The default value keeps the empty name it got from the reset.
    if (s.front() == '@') {
        s.remove_prefix(1);
    } else {
        value_.value.name = TRY(quoted(s));
        // Comes before the length check, which counts units and therefore needs UTF-8.
        if (format_.regedit4) value_.value.name = ansiText(value_.value.name);
        if (utf16Units(value_.value.name) > maxValueNameUnits) return fail("value name longer than 16383 characters");
    }
    s = trimLeft(s);
    if (s.empty() || s.front() != '=') return fail("expected \"=\" after the value name");
    s = trimLeft(s.substr(1));
    if (!s.empty() && s.front() == '-') {
        if (!isTail(s.substr(1))) return fail("unexpected text after \"-\"");
        value_.remove = true;
        // A removal carries no data, so type and bytes stay at their defaults and keep is not
        // asked.
        return {};
    }
    // The filter sees the decoded name, empty for "@". Data it turns down is still parsed, so a
    // syntax error is reported either way.
    return valueData(s, !keep || keep(value_.value.name));
}

common::Status ExportParser::valueData(std::string_view s, bool keepData) {
    HiveValue& value = value_.value;
    if (!s.empty() && s.front() == '"') {
        std::string text = TRY(quoted(s));
        if (!isTail(s)) return fail("unexpected text after the string");
        value.type = winreg::REG_SZ;
        if (keepData) {
            value.bytes = format_.regedit4 ? ansiToUtf16le(text) : utf8ToUtf16le(text);
            // The string's terminator, one UTF-16 NUL that the export does not write out: `""`
            // becomes two zero bytes.
            value.bytes.append(2, '\0');
        }
    } else if (startsWithNoCase(s, "dword:")) {
        s.remove_prefix(6);
        size_t n = 0;
        uint32_t v = 0;
        while (n < s.size() && hexDigit(s[n]) >= 0) {
            // Reached with a ninth digit in hand; eight digits are as many as v can hold.
            if (n == 8) return fail("dword value longer than 8 hex digits");
            v = (v << 4) | static_cast<uint32_t>(hexDigit(s[n++]));
        }
        if (n == 0) return fail("dword value without hex digits");
        if (!isTail(s.substr(n))) return fail("unexpected text after the dword value");
        value.type = winreg::REG_DWORD;
        // Stored low byte first whatever the number of digits written: `dword:1f` gives 1F 00 00
        // 00.
        for (int k = 0; k < 4; ++k) value.bytes += static_cast<char>((v >> (8 * k)) & 0xFF);
    } else if (startsWithNoCase(s, "hex:") || startsWithNoCase(s, "hex(")) {
        value.type = winreg::REG_BINARY;
        // Index 3 exists, since both accepted prefixes are four characters long.
        if (s[3] == '(') {
            size_t n = 4;
            uint32_t t = 0;
            while (n < s.size() && hexDigit(s[n]) >= 0) {
                // n started at 4, behind "hex(", so 12 means eight digits are already read.
                if (n == 12) return fail("value type longer than 8 hex digits");
                t = (t << 4) | static_cast<uint32_t>(hexDigit(s[n++]));
            }
            // An n still at 4 means empty parentheses. `hex(2):` gives type 2, and any number of
            // up to eight digits is accepted, known type or not.
            if (n == 4 || s.substr(n, 2) != "):") return fail("expected hex(<type>): with a hex type number");
            value.type = t;
            s.remove_prefix(n + 2);
        } else {
            s.remove_prefix(4);
        }
        TRY(hexBytes(s, keepData ? &value.bytes : nullptr));
        bool narrowText = value.type == winreg::REG_SZ || value.type == winreg::REG_EXPAND_SZ ||
                          value.type == winreg::REG_MULTI_SZ;
        // REGEDIT4 writes these strings narrow, in the same text as its quoted strings.
        if (format_.regedit4 && narrowText) value.bytes = ansiToUtf16le(value.bytes);
    } else {
        return fail("unknown value type (expected \"...\", dword:, hex: or hex(<type>):)");
    }
    // The dword branch fills bytes without asking keepData, so they are dropped here.
    if (!keepData) value.bytes.clear();
    return {};
}

// Comma-separated hex bytes, kept in out when it is set; a "\" at the end of a line continues them on the next.
common::Status ExportParser::hexBytes(std::string_view s, std::string* out) {
    // A turn takes the run of regular "xx," bytes, then handles what stopped it: the end, a
    // continuation, or one byte in another form, such as the last one without a comma.
    for (;;) {
        s = trimLeft(s);
        // The form the registry editor writes, "xx,", taken three characters at a time.
        size_t i = 0;
        while (i + 3 <= s.size() && hexDigit(s[i]) >= 0 && hexDigit(s[i + 1]) >= 0 && s[i + 2] == ',') {
            if (out) *out += static_cast<char>(hexDigit(s[i]) * 16 + hexDigit(s[i + 1]));
            i += 3;
        }
        s.remove_prefix(i);
        s = trimLeft(s);
        // Reached with no bytes read or after a comma too, so `hex:` is empty data and a trailing
        // comma is accepted.
        if (s.empty() || s.front() == ';') return {};
        if (s.front() == '\\') {
            if (!trimLeft(s.substr(1)).empty()) return fail("unexpected text after \"\\\"");
            // Remembered before the next line is read, so that the error points at the line with
            // the "\".
            uint64_t continued = lines_.Number();
            auto next = TRY(lines_.Next());
            // A file cut after the "\" ends there, or in the empty text after its last line end.
            if (!next || (lines_.AtEnd() && trimLeft(*next).empty())) {
                return failAt(continued, "hex data continued past the end of the file");
            }
            // The old view ended with the call to lines_.Next(), so parsing goes on in the new
            // line alone; bytes gathered so far are in out.
            s = *next;
            continue;
        }
        int hi = hexDigit(s.front());
        if (hi < 0) return fail("invalid hex byte");
        s.remove_prefix(1);
        // A lone digit counts as a whole byte: `a,5` gives 0A 05.
        int lo = s.empty() ? -1 : hexDigit(s.front());
        if (lo >= 0) {
            s.remove_prefix(1);
            if (out) *out += static_cast<char>(hi * 16 + lo);
        } else if (out) {
            *out += static_cast<char>(hi);
        }
        s = trimLeft(s);
        // The loop's top deals with the end, a comment or a continuation; anything else has to be
        // a comma.
        if (s.empty() || s.front() == ';' || s.front() == '\\') continue;
        if (s.front() != ',') return fail("expected \",\" between hex bytes");
        s.remove_prefix(1);
    }
}

ReadAt MemoryReader(std::string_view bytes) {
    // The lambda holds a view, so the memory behind bytes must outlive the reader and any parser
    // built on it.
    return [bytes](uint64_t offset, char* buf, size_t n) -> common::Result<size_t> {
        // Zero bytes tell LineReader that the input has ended. The test also keeps the subtraction
        // below from wrapping around.
        if (offset >= bytes.size()) return size_t{0};
        size_t got = std::min<uint64_t>(n, bytes.size() - offset);
        std::memcpy(buf, bytes.data() + offset, got);
        return got;
    };
}

common::Result<Hive> ParseExport(std::string_view bytes, std::string_view fileName) {
    ExportParser parser = TRY(ExportParser::Open(MemoryReader(bytes), std::string(fileName)));
    Hive hive;
    HiveKey* current = nullptr;  // null below a removed key, whose values are read for their syntax only
    for (;;) {
        auto item = TRY(parser.Next());
        if (item == ExportParser::Item::End) return hive;
        if (item == ExportParser::Item::Key) {
            const KeyLine& key = parser.Key();
            std::vector<std::string> levels;
            // The parser has already refused empty levels, so a plain split is enough. An empty
            // path gives no levels, meaning the root itself; the last level, with no separator
            // after it, ends at the path's size.
            for (size_t start = 0; start < key.path.size();) {
                size_t end = std::min(key.path.find('\\', start), key.path.size());
                levels.emplace_back(key.path.substr(start, end - start));
                start = end + 1;
            }
            if (key.remove) {
                hive.Remove(key.root, levels);
                current = nullptr;
            } else {
                current = &hive.Create(key.root, levels);
            }
        } else if (current) {
            ValueLine& line = parser.Value();
            if (line.remove) {
                current->values.erase(FoldCase(line.value.name));
            } else {
                // Names are matched without case and a later line replaces an earlier one. The
                // name is folded for the index before the assignment moves the value away.
                current->values[FoldCase(line.value.name)] = std::move(line.value);
            }
        }
    }
}

common::Result<Hive> LoadExportFile(const std::string& path) {
    // Has to stay alive through the parse, which reads from it by view; the path doubles as the
    // name in error messages.
    std::string bytes = TRY(platform::ReadWholeFile(path));
    return ParseExport(bytes, path);
}

}  // namespace regscout::regfile
