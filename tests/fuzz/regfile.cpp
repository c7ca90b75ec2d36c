// The registry export reader: any bytes give a reader or an error naming the file and line; the indexed reader
// answers every key and value the text mentions as the whole tree built line by line does; and a UTF-8 export
// and the same text as UTF-16LE with a byte-order mark read alike: same outcome, same keys, same value texts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "regscout/regfile/exportregistry.h"
#include "regscout/regfile/keypath.h"
#include "regscout/regfile/parser.h"
#include "regscout/winreg/valuetext.h"

namespace {

using regscout::model::RegEntry;
using regscout::model::RegistryFetcher;

// UTF-8 to UTF-16LE; none when s is not valid UTF-8 (then the two forms are not the same text).
std::optional<std::string> toUtf16le(std::string_view s) {
    // Starts with the little-endian byte-order mark; put then appends each unit low byte first to
    // match it.
    std::string out = "\xFF\xFE";
    auto put = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Sequence length from the lead byte, 0 for a byte that cannot lead. C0 and C1 are left
        // out because they could only start overlong two-byte forms, so the range check below
        // needs no case for n == 2.
        size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return std::nullopt;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n = 2, 3 or 4.
        // E2 82 AC gives 2, then 0x82, then 0x20AC, which is written as AC 20.
        uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return std::nullopt;
            cp = cp << 6 | (t & 0x3F);
        }
        // Refuses overlong forms, values above U+10FFFF, and encoded surrogates, which would
        // otherwise come out as bare UTF-16 surrogate units.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        // Above the BMP a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, giving D83D
        // and DE00.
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

// The keys and value names the text mentions, as requests to ask both hives.
std::vector<RegEntry> mentioned(std::string_view text) {
    std::vector<RegEntry> keys;
    // The empty name stands for a key's default value, so every key is asked for at least that.
    std::vector<std::string> names{""};
    // pos may equal the size, which reads as one last empty line; after a line without a newline
    // pos is size + 1 and the loop ends.
    for (size_t pos = 0; pos <= text.size() && keys.size() < 16;) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.starts_with('[')) {
            // The path runs to the last bracket of the line. Without one, npos - 1 is still a huge
            // count and substr clips it to the end of the line.
            std::string_view path = line.substr(1, line.rfind(']') - 1);
            // A leading '-' marks a key deletion; the key is asked for all the same, so both sides
            // must agree on what remains of it.
            if (path.starts_with('-')) path.remove_prefix(1);
            size_t sep = path.find('\\');
            keys.push_back({std::string(path.substr(0, sep)), sep == std::string_view::npos ? "" : std::string(path.substr(sep + 1)), {}});
        } else if (line.starts_with('"') && names.size() < 16) {
            size_t close = line.find('"', 1);
            names.emplace_back(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        }
    }
    // Set after the scan, so each key is also asked for names found under other keys, which covers
    // absent values too.
    for (RegEntry& k : keys) k.Values = names;
    return keys;
}

// The answers for the mentioned keys: existence, then each value's text or "-".
std::vector<std::string> answers(RegistryFetcher& reader, const std::vector<RegEntry>& keys) {
    std::vector<std::string> out;
    for (const RegEntry& e : keys) {
        if (!reader.IsKeyExists(e, true)) {
            out.push_back(e.FullPath() + ": no key");
            continue;
        }
        auto got = reader.FetchKVs(e, true);
        out.push_back(e.FullPath() + ": " + std::to_string(got.values.size()) + " values");
        for (const auto& [name, v] : got.values) out.push_back(fuzzcheck::show(name) + "=" + (v.Exist ? fuzzcheck::show(v.Data) : "-"));
    }
    return out;
}

// The same answers from the tree that ParseExport builds.
std::vector<std::string> treeAnswers(const regscout::regfile::Hive& hive, const std::vector<RegEntry>& keys) {
    std::vector<std::string> out;
    for (const RegEntry& e : keys) {
        // A path that does not split counts as a missing key, giving the same line as answers().
        auto levels = regscout::regfile::SplitKeyPath(e.WinPath());
        const regscout::regfile::HiveKey* key = levels ? hive.Find(e.Root, *levels) : nullptr;
        if (!key) {
            out.push_back(e.FullPath() + ": no key");
            continue;
        }
        // The map sorts the names and merges repeated ones; the count and the order of lines are
        // compared with those of answers().
        std::map<std::string, std::string> values;
        for (const std::string& name : e.Values) {
            const regscout::regfile::HiveValue* v = name.find('\0') == std::string::npos ? key->FindValue(name) : nullptr;
            // A value without a text form shows as "-", just like an absent one.
            auto text = v ? regscout::winreg::ValueText(v->type, v->bytes) : std::nullopt;
            values[name] = text ? fuzzcheck::show(*text) : "-";
        }
        out.push_back(e.FullPath() + ": " + std::to_string(values.size()) + " values");
        for (const auto& [name, v] : values) out.push_back(fuzzcheck::show(name) + "=" + v);
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto reader = regscout::regfile::ReadExport(input, "fuzz.reg");
    auto tree = regscout::regfile::ParseExport(input, "fuzz.reg");
    FUZZ_CHECK(reader.has_value() == tree.has_value(), reader ? tree.error().Message() : reader.error().Message());
    if (!reader) {
        const std::string m = reader.error().Message();
        // 9 is the length of "fuzz.reg:". In "fuzz.reg:12: " digits is 11; requiring more than 9
        // means at least one digit of line number.
        size_t digits = m.starts_with("fuzz.reg:") ? m.find_first_not_of("0123456789", 9) : std::string::npos;
        FUZZ_CHECK(digits != std::string::npos && digits > 9 && m.compare(digits, 2, ": ") == 0, m);
        FUZZ_CHECK(m == tree.error().Message(), m + " vs " + tree.error().Message());
    }
    const std::vector<RegEntry> keys = mentioned(input);
    std::vector<std::string> got;
    if (reader) {
        got = answers(**reader, keys);
        std::vector<std::string> want = treeAnswers(*tree, keys);
        FUZZ_CHECK(got == want, "indexed:\n" + joined(got) + "tree:\n" + joined(want));
        // Asked after the lookups, so a fault met while answering them counts as well.
        FUZZ_CHECK(!(*reader)->SourceFault(), (*reader)->SourceFault().Message());
    }

    const bool plainUtf8 = !input.starts_with("\xFF\xFE") && !input.starts_with("\xFE\xFF");
    // The UTF-8 mark is dropped because toUtf16le writes its own; kept, it would become a second
    // U+FEFF in the text.
    std::optional<std::string> wide = plainUtf8 ? toUtf16le(input.starts_with("\xEF\xBB\xBF") ? input.substr(3) : input)
                                                : std::nullopt;
    // Refused input gets this far too, so that the errors of both forms can be compared.
    if (!wide) return 0;
    auto wideReader = regscout::regfile::ReadExport(*wide, "fuzz.reg");
    FUZZ_CHECK(reader.has_value() == wideReader.has_value(),
               (reader ? std::string("UTF-8 read, UTF-16 refused: ") + wideReader.error().Message()
                       : "UTF-8 refused, UTF-16 read: " + reader.error().Message()));
    if (!reader) {
        FUZZ_CHECK(reader.error().Message() == wideReader.error().Message(),
                   reader.error().Message() + " vs " + wideReader.error().Message());
        return 0;
    }
    std::vector<std::string> wideGot = answers(**wideReader, keys);
    FUZZ_CHECK(got == wideGot, "UTF-8:\n" + joined(got) + "UTF-16:\n" + joined(wideGot));
    return 0;
}
