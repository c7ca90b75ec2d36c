// Value data to text, by the registry's value type.
#include "regscout/winreg/valuetext.h"

#include <vector>

namespace regscout::winreg {
namespace {

// Turns raw value bytes into text in two steps: pairs of bytes become UTF-16 units, and the units
// are then written as UTF-8. ValueText picks the route by type: strings stop at the first NUL,
// lists are joined with commas, integers print as unsigned decimal and binary passes unchanged. An
// odd last byte is dropped from text, while an integer of the wrong size gives none. No state is
// kept between calls.
std::vector<char16_t> units(std::string_view bytes) {
    std::vector<char16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return out;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string narrow(const char16_t* u, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = u[i];
        // Joins a high surrogate with the low one behind it: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200, U+1F600. A half without its partner falls to the next branch and becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

std::string upToNul(std::string_view bytes) {
    std::vector<char16_t> u = units(bytes);
    size_t n = 0;
    while (n < u.size() && u[n] != 0) ++n;
    return narrow(u.data(), n);
}

std::string multiString(std::string_view bytes) {
    std::vector<char16_t> u = units(bytes);
    // Removes the NUL that closes the list, which would otherwise count as one more, empty string:
    // a, NUL, b, NUL, NUL gives "a,b".
    if (!u.empty() && u.back() == 0) u.pop_back();
    std::string out;
    size_t start = 0;
    // Testing out for emptiness would not do, since an empty first string still needs a comma
    // after it.
    bool first = true;
    for (size_t i = 0; i < u.size(); ++i) {
        if (u[i] != 0) continue;
        if (!first) out += ',';
        out += narrow(u.data() + start, i - start);
        first = false;
        start = i + 1;
    }
    // A last string that lacks its terminator is still a string: registries store such values and list it.
    if (start < u.size()) {
        if (!first) out += ',';
        out += narrow(u.data() + start, u.size() - start);
    }
    return out;
}

std::optional<std::string> littleEndian(std::string_view bytes, size_t width) {
    if (bytes.size() != width) return std::nullopt;
    uint64_t v = 0;
    // Runs from the last byte, the most significant, down to the first: 2A 01 00 00 gives 0x12A,
    // printed as 298.
    for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return std::to_string(v);
}

}  // namespace

// Has to list the same types as ValueText, which gives none for the others.
bool IsSupportedType(uint32_t type) {
    switch (type) {
        case REG_SZ: case REG_EXPAND_SZ: case REG_BINARY: case REG_DWORD: case REG_MULTI_SZ: case REG_QWORD:
            return true;
        default:
            return false;
    }
}

std::optional<std::string> ValueText(uint32_t type, std::string_view bytes) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: return upToNul(bytes);
        case REG_BINARY: return std::string(bytes);
        case REG_DWORD: return littleEndian(bytes, 4);
        case REG_QWORD: return littleEndian(bytes, 8);
        case REG_MULTI_SZ: return multiString(bytes);
        default: return std::nullopt;
    }
}

// Converts the whole input, NULs included, where upToNul would stop at the first.
std::string Utf16leToUtf8(std::string_view bytes) {
    std::vector<char16_t> u = units(bytes);
    return narrow(u.data(), u.size());
}

}  // namespace regscout::winreg
