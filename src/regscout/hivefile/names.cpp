// Decoding and comparing stored names, with the registry's case fold shared with the other readers.
#include "regscout/hivefile/names.h"

#include "regscout/regfile/hive.h"
#include "regscout/winreg/valuetext.h"

namespace regscout::hivefile {
namespace {

bool isSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// The upper case by which lists are sorted: the fold's representative, whose ASCII letters are lower case.
char16_t upper(char16_t u) {
    // Case matters for the order: '_' (0x5F) sorts after 'Z' (0x5A) but before 'a' (0x61), so
    // comparing lower case would break halving over sorted lists.
    char16_t f = regfile::FoldUnit(u);
    return static_cast<char16_t>(f >= 'a' && f <= 'z' ? f - ('a' - 'A') : f);
}

}  // namespace

StoredName DecodeName(std::span<const uint8_t> bytes, bool compressed) {
    StoredName name;
    name.compressed = compressed;
    if (compressed) {
        // Each byte widens to one unit below 0x100, so no surrogate can arise and decodes stays
        // true.
        name.units.assign(bytes.begin(), bytes.end());
        return name;
    }
    // An odd last byte is dropped from units, so this flag alone keeps the name from passing as
    // the shorter one.
    name.decodes = bytes.size() % 2 == 0;
    name.units.resize(bytes.size() / 2);
    for (size_t i = 0; i < name.units.size(); ++i) {
        name.units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    for (size_t i = 0; i < name.units.size() && name.decodes; ++i) {
        char16_t u = name.units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < name.units.size() && name.units[i + 1] >= 0xDC00 &&
            name.units[i + 1] <= 0xDFFF) {
            // Steps over the low half of a pair, which would otherwise be taken for an unpaired
            // surrogate on the next turn.
            ++i;
        } else if (isSurrogate(u)) {
            name.decodes = false;
        }
    }
    return name;
}

std::optional<std::u16string> RequestUnits(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; 0 marks a byte that cannot start one.
        size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return std::nullopt;
        // The mask keeps the lead byte's own bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        uint32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return std::nullopt;
            cp = cp << 6 | (c & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // least is indexed by length: E0 80 80 yields 0, below the 0x800 that three bytes need.
        if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600, which gives the pair D83D DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

std::string NameText(const StoredName& name) {
    std::string bytes;
    bytes.reserve(name.units.size() * 2);
    for (char16_t u : name.units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return winreg::Utf16leToUtf8(bytes);
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && regfile::FoldUnit(a[i]) != regfile::FoldUnit(b[i])) return false;
    }
    return true;
}

int CompareNames(std::u16string_view a, std::u16string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = upper(a[i]), y = upper(b[i]);
        // The first differing unit decides; length counts only when one name is a prefix of the
        // other.
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

uint32_t NameHash(std::u16string_view name) {
    uint32_t h = 0;
    // Unsigned arithmetic wraps modulo 2^32. "ab" and "AB" both give 65 * 37 + 66 = 2471.
    for (char16_t u : name) h = h * 37 + upper(u);
    return h;
}

}  // namespace regscout::hivefile
