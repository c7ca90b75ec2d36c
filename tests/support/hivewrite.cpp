// Test hives from key contents: names to UTF-16 units, then the bytes as hivebytes.h lays them out.
#include "support/hivewrite.h"

#include <fstream>

#include "regscout/regfile/hive.h"

namespace testsupport {

// Turns a tree of key contents into a hive file. HiveBytes fixes the root's name and the sorting
// rule, ToKeySpec converts the tree's names to UTF-16 recursively, and hivebytes lays out the
// result, which WriteBytes puts on disk.
std::u16string Utf16Units(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t n = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (n == 1 || i + n > s.size()) {
            out.push_back(b);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits. For E2 82 AC, n is 3 and the mask 0x0F, so
        // cp goes from 2 to 0x82 to 0x20AC.
        uint32_t cp = b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            // Above 0xFFFF a surrogate pair is needed: 0x1F600 becomes D83D DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

char16_t RegistryUpper(char16_t u) {
    char16_t f = regscout::regfile::FoldUnit(u);
    // Case decides the order of units between the two alphabets: '_' sorts after 'Z' but before
    // 'a'.
    return static_cast<char16_t>(f >= 'a' && f <= 'z' ? f - 32 : f);
}

hivebytes::KeySpec ToKeySpec(const HiveKeyContent& key) {
    hivebytes::KeySpec keySpec{Utf16Units(key.name), {}, {}};
    for (const HiveValueSpec& v : key.values) keySpec.values.push_back({Utf16Units(v.name), v.type, v.bytes});
    for (const HiveKeyContent& sub : key.subkeys) keySpec.subkeys.push_back(ToKeySpec(sub));
    return keySpec;
}

std::string HiveBytes(const HiveKeyContent& root, hivebytes::Layout layout) {
    HiveKeyContent named = root;
    named.name = "ROOT";
    layout.upper = RegistryUpper;
    return hivebytes::WriteHiveBytes(ToKeySpec(named), layout);
}

std::string WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, so this one test reports those
    // as well.
    return out.flush() ? "" : path + ": cannot write";
}

std::string WriteEmptyHive(const std::string& path) { return WriteBytes(path, HiveBytes({})); }

std::string WriteHive(const std::string& path, const HiveKeyContent& root, hivebytes::Layout layout) {
    return WriteBytes(path, HiveBytes(root, layout));
}

}  // namespace testsupport
