// The registry export parser: any bytes give a hive or an error naming the file and line. A UTF-8 export and
// the same text as UTF-16LE with a byte-order mark read alike: same outcome, same keys, same value texts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "regscout/regfile/exportregistry.h"
#include "regscout/regfile/parser.h"

namespace {

using regscout::model::RegEntry;

// UTF-8 to UTF-16LE; none when s is not valid UTF-8 (then the two forms are not the same text).
std::optional<std::string> toUtf16le(std::string_view s) {
    std::string out = "\xFF\xFE";
    auto put = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return std::nullopt;
        uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return std::nullopt;
            cp = cp << 6 | (t & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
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

// The keys and value names the text mentions, as requests to ask both hives.
std::vector<RegEntry> mentioned(std::string_view text) {
    std::vector<RegEntry> keys;
    std::vector<std::string> names{""};
    for (size_t pos = 0; pos <= text.size() && keys.size() < 16;) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.starts_with('[')) {
            std::string_view path = line.substr(1, line.rfind(']') - 1);
            if (path.starts_with('-')) path.remove_prefix(1);
            size_t sep = path.find('\\');
            keys.push_back({std::string(path.substr(0, sep)), sep == std::string_view::npos ? "" : std::string(path.substr(sep + 1)), {}});
        } else if (line.starts_with('"') && names.size() < 16) {
            size_t close = line.find('"', 1);
            names.emplace_back(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        }
    }
    for (RegEntry& k : keys) k.Values = names;
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto hive = regscout::regfile::ParseExport(input, "fuzz.reg");
    if (!hive) {
        const std::string m = hive.error().Message();
        size_t digits = m.starts_with("fuzz.reg:") ? m.find_first_not_of("0123456789", 9) : std::string::npos;
        FUZZ_CHECK(digits != std::string::npos && digits > 9 && m.compare(digits, 2, ": ") == 0, m);
    }

    const bool plainUtf8 = !input.starts_with("\xFF\xFE") && !input.starts_with("\xFE\xFF");
    std::optional<std::string> wide = plainUtf8 ? toUtf16le(input.starts_with("\xEF\xBB\xBF") ? input.substr(3) : input)
                                                : std::nullopt;
    if (!wide) return 0;
    auto wideHive = regscout::regfile::ParseExport(*wide, "fuzz.reg");
    FUZZ_CHECK(hive.has_value() == wideHive.has_value(),
               (hive ? std::string("UTF-8 read, UTF-16 refused: ") + wideHive.error().Message()
                     : "UTF-8 refused, UTF-16 read: " + hive.error().Message()));
    if (!hive) {
        FUZZ_CHECK(hive.error().Message() == wideHive.error().Message(),
                   hive.error().Message() + " vs " + wideHive.error().Message());
        return 0;
    }
    regscout::regfile::ExportRegistry narrowReg(std::move(*hive)), wideReg(std::move(*wideHive));
    for (const RegEntry& e : mentioned(input)) {
        bool exists = narrowReg.IsKeyExists(e, true);
        FUZZ_CHECK(exists == wideReg.IsKeyExists(e, true), fuzzcheck::show(e.FullPath()));
        auto a = narrowReg.FetchKVs(e, true);
        auto b = wideReg.FetchKVs(e, true);
        FUZZ_CHECK(a.values.size() == b.values.size(), fuzzcheck::show(e.FullPath()));
        for (const auto& [name, v] : a.values) {
            const auto& w = b.values[name];
            FUZZ_CHECK(v.Exist == w.Exist && v.Data == w.Data, fuzzcheck::show(e.FullPath()) + " " + fuzzcheck::show(name) +
                                                                  ": " + fuzzcheck::show(v.Data) + " vs " + fuzzcheck::show(w.Data));
        }
    }
    return 0;
}
