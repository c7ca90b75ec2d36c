// The registry export parser: header, [key] and [-key] lines, "name"=data and @=data lines.
#include "regscout/regfile/parser.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "regscout/winreg/valuetext.h"
#include "regscout/winreg/win.h"

namespace regscout::regfile {
namespace {

// The registry's own limits: 512 levels, 255 characters per key name, 16383 per value name.
constexpr size_t maxDepth = 512;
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

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && FoldCase(s.substr(0, prefix.size())) == prefix;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// UTF-8 to UTF-16LE bytes; a byte that is not part of a valid sequence becomes U+FFFD.
std::string utf8ToUtf16le(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    auto put = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t i = 0; i < s.size();) {
        auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        unsigned char c = b(i);
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            size_t want = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            if (want && i + want <= s.size()) {
                uint32_t v = c & (want == 2 ? 0x1F : want == 3 ? 0x0F : 0x07);
                bool ok = true;
                for (size_t k = 1; k < want && ok; ++k) {
                    ok = (b(i + k) & 0xC0) == 0x80;
                    v = (v << 6) | (b(i + k) & 0x3F);
                }
                bool valid = ok && !(want == 3 && v < 0x800) && !(want == 4 && (v < 0x10000 || v > 0x10FFFF)) &&
                             !(v >= 0xD800 && v <= 0xDFFF);
                if (valid) {
                    cp = v;
                    n = want;
                }
            }
        }
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
        i += n;
    }
    return out;
}

// The registry editor's ANSI strings (REGEDIT4) widened byte by byte.
std::string widenBytes(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char c : s) {
        out += c;
        out += '\0';
    }
    return out;
}

size_t utf16Units(std::string_view utf8) { return utf8ToUtf16le(utf8).size() / 2; }

// Walks the text line by line without holding the lines, so that a file of empty lines costs nothing.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    std::optional<std::string_view> Next() {
        if (pos_ > text_.size()) return std::nullopt;
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        std::string_view line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number_;
        return line;
    }
    size_t Number() const { return number_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
    size_t number_ = 0;
};

class Parser {
public:
    Parser(std::string_view text, std::string_view fileName) : lines_(text), file_(fileName) {}

    common::Result<Hive> Run() {
        TRY(readHeader());
        while (auto line = lines_.Next()) {
            std::string_view s = trimLeft(*line);
            if (s.empty() || s.front() == ';') continue;
            if (s.front() == '[') {
                TRY(keyLine(s));
            } else if (s.front() == '"' || s.front() == '@') {
                TRY(valueLine(s));
            } else {
                return fail("expected a [key] line or a value line");
            }
        }
        return std::move(hive_);
    }

private:
    std::unexpected<common::Error> fail(std::string_view what) const {
        return common::Fail(std::string(file_) + ":" + std::to_string(lines_.Number()) + ": " + std::string(what));
    }

    common::Status readHeader() {
        auto first = lines_.Next();
        std::string_view h = first ? trimRight(trimLeft(*first)) : std::string_view();
        if (h == header5) {
            regedit4_ = false;
        } else if (h == header4) {
            regedit4_ = true;
        } else {
            return fail("not a registry export: the first line must be \"" + std::string(header5) + "\" or \"" +
                        std::string(header4) + "\"");
        }
        return {};
    }

    common::Status keyLine(std::string_view s) {
        size_t close = s.rfind(']');
        if (close == std::string_view::npos) return fail("key line without \"]\"");
        if (!isTail(s.substr(close + 1))) return fail("unexpected text after \"]\"");
        std::string_view path = s.substr(1, close - 1);
        bool remove = !path.empty() && path.front() == '-';
        if (remove) path.remove_prefix(1);

        std::vector<std::string> levels;
        std::string root;
        size_t start = 0;
        for (;;) {
            size_t sep = path.find('\\', start);
            std::string_view part = path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
            if (root.empty()) {
                for (const auto& [name, handle] : winreg::possibleRootKeys) {
                    if (FoldCase(name) == FoldCase(part)) root = name;
                }
                if (root.empty()) return fail("unknown root key \"" + std::string(part) + "\"");
            } else {
                if (part.empty()) return fail("empty key name in path");
                if (utf16Units(part) > maxKeyNameUnits) return fail("key name longer than 255 characters");
                if (levels.size() >= maxDepth) return fail("key path deeper than 512 levels");
                levels.emplace_back(part);
            }
            if (sep == std::string_view::npos) break;
            start = sep + 1;
        }
        if (remove) {
            if (levels.empty()) return fail("a root key cannot be removed");
            hive_.Remove(root, levels);
            current_ = nullptr;
        } else {
            current_ = &hive_.Create(root, levels);
        }
        haveKey_ = true;
        return {};
    }

    // A quoted string with the escapes \\ and \"; s starts at the opening quote and is advanced past the close.
    common::Result<std::string> quoted(std::string_view& s) {
        std::string out;
        size_t i = 1;
        for (;;) {
            if (i >= s.size()) return fail("unterminated string");
            char c = s[i++];
            if (c == '"') break;
            if (c == '\\') {
                if (i >= s.size()) return fail("unterminated string");
                char e = s[i++];
                if (e != '\\' && e != '"') return fail(std::string("unknown escape \"\\") + e + "\" in string");
                out += e;
            } else {
                out += c;
            }
        }
        s.remove_prefix(i);
        return out;
    }

    common::Status valueLine(std::string_view s) {
        if (!haveKey_) return fail("value line before the first [key] line");
        std::string name;
        if (s.front() == '@') {
            s.remove_prefix(1);
        } else {
            name = TRY(quoted(s));
            if (utf16Units(name) > maxValueNameUnits) return fail("value name longer than 16383 characters");
        }
        s = trimLeft(s);
        if (s.empty() || s.front() != '=') return fail("expected \"=\" after the value name");
        s = trimLeft(s.substr(1));

        HiveValue value{name, 0, {}};
        if (!s.empty() && s.front() == '-') {
            if (!isTail(s.substr(1))) return fail("unexpected text after \"-\"");
            if (current_) current_->values.erase(FoldCase(name));
            return {};
        }
        if (!s.empty() && s.front() == '"') {
            std::string text = TRY(quoted(s));
            if (!isTail(s)) return fail("unexpected text after the string");
            value.type = winreg::REG_SZ;
            value.bytes = utf8ToUtf16le(text);
            value.bytes.append(2, '\0');
        } else if (startsWithNoCase(s, "dword:")) {
            s.remove_prefix(6);
            size_t n = 0;
            uint32_t v = 0;
            while (n < s.size() && hexDigit(s[n]) >= 0) {
                if (n == 8) return fail("dword value longer than 8 hex digits");
                v = (v << 4) | static_cast<uint32_t>(hexDigit(s[n++]));
            }
            if (n == 0) return fail("dword value without hex digits");
            if (!isTail(s.substr(n))) return fail("unexpected text after the dword value");
            value.type = winreg::REG_DWORD;
            for (int k = 0; k < 4; ++k) value.bytes += static_cast<char>((v >> (8 * k)) & 0xFF);
        } else if (startsWithNoCase(s, "hex:") || startsWithNoCase(s, "hex(")) {
            value.type = winreg::REG_BINARY;
            if (s[3] == '(') {
                size_t n = 4;
                uint32_t t = 0;
                while (n < s.size() && hexDigit(s[n]) >= 0) {
                    if (n == 12) return fail("value type longer than 8 hex digits");
                    t = (t << 4) | static_cast<uint32_t>(hexDigit(s[n++]));
                }
                if (n == 4 || s.substr(n, 2) != "):") return fail("expected hex(<type>): with a hex type number");
                value.type = t;
                s.remove_prefix(n + 2);
            } else {
                s.remove_prefix(4);
            }
            value.bytes = TRY(hexBytes(s));
            bool narrowText = value.type == winreg::REG_SZ || value.type == winreg::REG_EXPAND_SZ ||
                              value.type == winreg::REG_MULTI_SZ;
            if (regedit4_ && narrowText) value.bytes = widenBytes(value.bytes);
        } else {
            return fail("unknown value type (expected \"...\", dword:, hex: or hex(<type>):)");
        }
        // Values below a removed key are read for their syntax only, as the registry editor skips them.
        if (current_) current_->values[FoldCase(name)] = std::move(value);
        return {};
    }

    // Comma-separated hex bytes; a "\" at the end of a line continues them on the next one.
    common::Result<std::string> hexBytes(std::string_view s) {
        std::string out;
        for (;;) {
            s = trimLeft(s);
            if (s.empty() || s.front() == ';') return out;
            if (s.front() == '\\') {
                if (!trimLeft(s.substr(1)).empty()) return fail("unexpected text after \"\\\"");
                auto next = lines_.Next();
                if (!next) return fail("hex data continued past the end of the file");
                s = *next;
                continue;
            }
            int hi = hexDigit(s.front());
            if (hi < 0) return fail("invalid hex byte");
            s.remove_prefix(1);
            int lo = s.empty() ? -1 : hexDigit(s.front());
            if (lo >= 0) {
                s.remove_prefix(1);
                out += static_cast<char>(hi * 16 + lo);
            } else {
                out += static_cast<char>(hi);
            }
            s = trimLeft(s);
            if (s.empty() || s.front() == ';' || s.front() == '\\') continue;
            if (s.front() != ',') return fail("expected \",\" between hex bytes");
            s.remove_prefix(1);
        }
    }

    Lines lines_;
    std::string_view file_;
    Hive hive_;
    HiveKey* current_ = nullptr;  // null below a removed key
    bool haveKey_ = false;
    bool regedit4_ = false;
};

}  // namespace

common::Result<Hive> ParseExport(std::string_view bytes, std::string_view fileName) {
    std::string text;
    if (bytes.starts_with("\xFF\xFE")) {
        text = winreg::Utf16leToUtf8(bytes.substr(2));
    } else if (bytes.starts_with("\xFE\xFF")) {
        return common::Fail(std::string(fileName) + ":1: UTF-16 big-endian exports are not supported");
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        text = bytes.substr(3);
    } else {
        text = bytes;
    }
    return Parser(text, fileName).Run();
}

common::Result<Hive> LoadExportFile(const std::string& path) {
    std::filesystem::path p(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(p, ec);
    if (ec) return common::Fail(path + ": " + ec.message());
    if (size > maxExportBytes) return common::Fail(path + ": file larger than " + std::to_string(maxExportBytes) + " bytes");
    std::ifstream in(p, std::ios::binary);
    if (!in) return common::Fail(path + ": cannot open the file");
    std::string bytes(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) return common::Fail(path + ": read error");
    return ParseExport(bytes, path);
}

}  // namespace regscout::regfile
