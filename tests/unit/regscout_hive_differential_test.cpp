// The hive reader against what was written and against an independent reader (reglookup, natively): every key
// and value of hives with a key of 70,001 subkeys (an ri index over lh leaves), a key of 110,001 values, a
// 9 MB value in db segments, NUL inside names, Latin-1 and UTF-16 names, and the existing fixtures. Each key
// and value is also looked up by name through the fetcher, as requests do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "platform/registry.h"
#include "regscout/hivefile/hiveregistry.h"
#include "regscout/hivefile/reader.h"
#include "regscout/regfile/parser.h"
#include "regscout/winreg/valuetext.h"
#include "support/hivewrite.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace {

using namespace regscout;
using testsupport::HiveKeyContent;

// One key as a reader sees it: its path of stored names, its values' names, types and bytes.
struct SeenValue {
    // Kept as stored, not as text, because shownName needs the units and the compressed flag to
    // tell how reglookup prints the name.
    hivefile::StoredName name;
    uint32_t type = 0;
    std::string bytes;
};
// The root has an empty path; its own name is not recorded. Values stay in the order in which the
// reader gives them, which expectWritten relies on.
struct SeenKey {
    std::vector<hivefile::StoredName> path;
    std::vector<SeenValue> values;
};

// Every key and value, walked through the reader's own lists.
std::vector<SeenKey> walk(const std::string& bytes) {
    // The source reads from the string in memory, which it holds by reference, so the string must
    // outlive it. A read that crosses the end comes back short and one beyond it gives 0 bytes;
    // testing the offset first keeps the subtraction from wrapping.
    hivefile::HiveSource source([&](uint64_t at, char* buf, size_t n) -> common::Result<size_t> {
        size_t got = at >= bytes.size() ? 0 : std::min(n, bytes.size() - static_cast<size_t>(at));
        std::copy_n(bytes.data() + at, got, buf);
        return got;
    }, bytes.size(), {});
    auto base = hivefile::ParseBaseBlock(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), 4096));
    EXPECT_TRUE(base);
    std::vector<std::string> damage;
    // Damage reports are collected instead of ending the walk, and the list must be empty at the
    // end.
    hivefile::HiveReader reader(source, *base, [&](const std::string& what) { damage.push_back(what); });
    std::vector<SeenKey> keys;
    // A std::function, so that the lambda can call itself. The path is passed by value: each
    // subkey extends a copy of its own, and siblings do not see each other's names.
    std::function<void(const hivefile::HiveKeyNode&, std::vector<hivefile::StoredName>)> visit =
        [&](const hivefile::HiveKeyNode& node, std::vector<hivefile::StoredName> path) {
            SeenKey key{path, {}};
            reader.Values(node, [&](const hivefile::HiveValueNode& v) {
                auto data = reader.Data(v);
                EXPECT_TRUE(data);
                key.values.push_back({v.name, v.type, data.value_or("")});
                return true;
            });
            // The key is stored before its subkeys are visited, so parents precede children in the
            // result. The path is still usable after the move because the key holds a copy.
            keys.push_back(std::move(key));
            reader.Subkeys(node, [&](const hivefile::HiveKeyNode& sub) {
                auto below = path;
                below.push_back(sub.name);
                visit(sub, std::move(below));
                return true;
            });
        };
    auto root = reader.Root();
    EXPECT_TRUE(root);
    if (root) visit(*root, {});
    // front() is evaluated only when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(damage.empty()) << damage.front();
    return keys;
}

std::string utf8(const hivefile::StoredName& name) { return hivefile::NameText(name); }

// The lines reglookup prints for what a reader saw: names and data that do not convert to ASCII as their raw
// bytes, those that do cut at their first NUL; ',', '%', '"', bytes outside printable ASCII (and '/' in
// names) as %XX.
std::string escaped(std::string_view bytes, bool name) {
    // For example, the name "a/b,c" becomes "a%2Fb%2Cc", while as data it keeps its slash. The
    // loop variable is unsigned so that bytes from 0x80 up print as two digits and not as a
    // sign-extended number.
    std::string out;
    for (unsigned char b : bytes) {
        if (b < 0x20 || b >= 0x7F || b == ',' || b == '%' || b == '"' || (name && b == '/')) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", b);
            out += hex;
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

// Narrow output keeps only the low byte of a unit, so it suits only units below 0x100; wide output
// is little-endian, U+041A giving 1A 04.
std::string rawUnits(const std::u16string& units, bool narrow) {
    std::string out;
    for (char16_t u : units) {
        out.push_back(static_cast<char>(u & 0xFF));
        if (!narrow) out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

// Only a UTF-16 name with a unit outside ASCII is shown whole, each unit as two bytes. Other names
// are cut at the first NUL, so "x\0y" shows as "x"; without a NUL, find gives npos and substr
// keeps everything.
std::string shownName(const hivefile::StoredName& name) {
    bool ascii = std::all_of(name.units.begin(), name.units.end(), [](char16_t u) { return u < 0x80; });
    if (!name.compressed && !ascii) return escaped(rawUnits(name.units, false), true);
    std::string text = rawUnits(name.units, true);
    return escaped(text.substr(0, text.find('\0')), true);
}

// Reads little-endian pairs and drops an odd last byte: 41 00 42 gives the one unit "A". The
// uint8_t casts prevent sign extension.
std::u16string unitsOf(const std::string& bytes) {
    std::u16string u(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<char16_t>(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    return u;
}

std::string shownData(uint32_t type, const std::string& bytes) {
    // Byte i counts from the low end, which for big-endian data is the last byte. 2A 00 00 00 read
    // as little-endian prints as 0x0000002A; eight bytes print with sixteen digits.
    auto number = [&](bool bigEndian) {
        uint64_t v = 0;
        for (size_t i = 0; i < bytes.size(); ++i) v |= uint64_t(uint8_t(bytes[bigEndian ? bytes.size() - 1 - i : i])) << (8 * i);
        char text[24];
        std::snprintf(text, sizeof text, bytes.size() == 8 ? "0x%016llX" : "0x%08llX", static_cast<unsigned long long>(v));
        return std::string(text);
    };
    std::u16string u = unitsOf(bytes);
    // Data of odd length counts as not ASCII, so a string type with a stray byte is shown as raw
    // bytes.
    bool ascii = bytes.size() % 2 == 0 && std::all_of(u.begin(), u.end(), [](char16_t c) { return c < 0x80; });
    // A break leads to the raw form at the end. That covers text outside ASCII, numbers of the
    // wrong size and the types with no case here, such as REG_BINARY.
    switch (type) {
        case winreg::REG_SZ:
        case winreg::REG_EXPAND_SZ:
            if (!ascii) break;
            return escaped(rawUnits(u.substr(0, u.find(u'\0')), true), false);
        case winreg::REG_MULTI_SZ: {
            if (!ascii) break;
            std::string out;
            // Joins the strings with '|' and skips empty ones: "a", NUL, "b", NUL, NUL gives
            // "a|b". When no NUL is left, min turns npos into the end of the data, and the step
            // past it ends the loop.
            for (size_t at = 0; at < u.size();) {
                size_t end = std::min(u.find(u'\0', at), u.size());
                if (end > at) out += (out.empty() ? "" : "|") + escaped(rawUnits(u.substr(at, end - at), true), false);
                at = end + 1;
            }
            return out;
        }
        case winreg::REG_DWORD:
            if (bytes.size() == 4) return number(false);
            break;
        case winreg::REG_DWORD_BIG_ENDIAN:
            if (bytes.size() == 4) return number(true);
            break;
        case winreg::REG_QWORD:
            if (bytes.size() == 8) return number(false);
            break;
    }
    // reglookup prints at most the first MiB of a value's data; the whole of it is compared with what was written.
    return escaped(std::string_view(bytes).substr(0, size_t{1} << 20), false);
}

std::string typeName(uint32_t type) {
    // Types without a name here print as eight hex digits, so type 6 is 0x00000006.
    static const std::map<uint32_t, std::string> names = {{0, "NONE"}, {1, "SZ"}, {2, "EXPAND_SZ"}, {3, "BINARY"},
                                                          {4, "DWORD"}, {5, "DWORD_BE"}, {7, "MULTI_SZ"}, {11, "QWORD"}};
    if (auto it = names.find(type); it != names.end()) return it->second;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(type));
    return text;
}

std::vector<std::string> reglookupLines(const std::vector<SeenKey>& keys) {
    std::vector<std::string> lines;
    for (const SeenKey& key : keys) {
        std::string path;
        for (const auto& name : key.path) path += "/" + shownName(name);
        // The time is fixed text, so the hives compared must hold key times that reglookup prints
        // this way.
        lines.push_back((path.empty() ? "/" : path) + ",KEY,,1970-01-01 00:00:00");
        for (const SeenValue& v : key.values) {
            // The root contributes "/" and the separator another, so a root value "x" is listed as
            // "//x".
            lines.push_back((path.empty() ? "/" : path) + "/" + shownName(v.name) + "," + typeName(v.type) + "," + shownData(v.type, v.bytes) + ",");
        }
    }
    // Sorted, as is reglookup's own list, so the comparison does not depend on the order of either
    // walk.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What was written, keyed as the walk gives it: UTF-8 path and value names.
void expectWritten(const HiveKeyContent& root, const std::vector<SeenKey>& keys) {
    // Points into the written tree, which must outlive the map. Two siblings of the same name
    // would share one entry and fail the count below.
    std::map<std::string, const HiveKeyContent*> written;
    std::function<void(const HiveKeyContent&, const std::string&)> add = [&](const HiveKeyContent& k, const std::string& path) {
        written[path] = &k;
        for (const auto& sub : k.subkeys) add(sub, path + "\\" + sub.name);
    };
    add(root, "");
    ASSERT_EQ(keys.size(), written.size());
    for (const SeenKey& key : keys) {
        std::string path;
        for (const auto& name : key.path) path += "\\" + utf8(name);
        SCOPED_TRACE(path);
        // Must stay ahead of the lookup by operator[], which would insert a null pointer for an
        // unknown path.
        ASSERT_TRUE(written.count(path));
        const HiveKeyContent& k = *written[path];
        ASSERT_EQ(key.values.size(), k.values.size());
        // Compared by position, so the order of the values is checked along with their content.
        for (size_t i = 0; i < k.values.size(); ++i) {
            EXPECT_EQ(utf8(key.values[i].name), k.values[i].name);
            EXPECT_EQ(key.values[i].type, k.values[i].type);
            // EXPECT_TRUE on the comparison, since EXPECT_EQ would print both values on a
            // mismatch, up to 9 MB each.
            EXPECT_TRUE(key.values[i].bytes == k.values[i].bytes) << k.values[i].name;
        }
    }
}

// Every key and value that a request can name (no NUL, no unpaired surrogate), through the fetcher.
void expectLookups(const std::string& path, const std::vector<SeenKey>& keys) {
    // The hive's root is loaded as HKEY_LOCAL_MACHINE\SOFTWARE, which is why every key requested
    // below starts with SOFTWARE.
    auto loaded = hivefile::LoadHive(path, "HKEY_LOCAL_MACHINE\\SOFTWARE");
    ASSERT_TRUE(loaded) << loaded.error().Message();
    model::RegistryFetcher& reader = **loaded;
    auto nameable = [](const hivefile::StoredName& n) { return n.decodes && n.units.find(u'\0') == std::u16string::npos; };
    for (const SeenKey& key : keys) {
        // One name that cannot be requested rules out the key and everything below it, as each
        // descendant's path contains that name.
        if (!std::all_of(key.path.begin(), key.path.end(), nameable)) continue;
        model::RegEntry entry{"HKEY_LOCAL_MACHINE", "SOFTWARE", {}};
        entry.KeepSlashes = true;  // the stored names joined by backslashes: a slash is part of a name
        for (const auto& name : key.path) entry.Key += "\\" + utf8(name);
        // The first value of each name answers; the expected text follows from what the walk read.
        std::map<std::string, std::optional<std::string>> want;
        // Holds folded names, so of two values that differ only in case the later one is not asked
        // for.
        std::set<std::string> taken;
        for (const SeenValue& v : key.values) {
            if (!nameable(v.name) || !taken.insert(regfile::FoldCase(utf8(v.name))).second) continue;
            // Empty when ValueText gives no text for the data; the fetcher must then report the
            // value as not existing.
            want[utf8(v.name)] = winreg::ValueText(v.type, v.bytes);
            entry.Values.push_back(utf8(v.name));
        }
        SCOPED_TRACE(entry.Key);
        ASSERT_TRUE(reader.IsKeyExists(entry, true));
        auto got = reader.FetchKVs(entry, true);
        for (const auto& [name, text] : want) {
            const auto& v = got.values[name];
            EXPECT_EQ(v.Exist, text.has_value()) << name;
            EXPECT_TRUE(v.Data == text.value_or("")) << name;
        }
    }
    // Asked after all lookups, so that a read failure in any of them shows up here.
    EXPECT_FALSE(reader.SourceFault());
}

void expectSameAsReglookup(const std::string& path, const std::vector<SeenKey>& keys) {
    // reglookup runs natively; under Windows the walk is compared with what was written alone.
    if (platform::registry::Available()) return;
    auto listed = testsupport::Run("/usr/bin/reglookup", {"-H", path});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::vector<std::string> theirs;
    for (size_t at = 0; at < listed.out.size();) {
        size_t end = listed.out.find('\n', at);
        theirs.push_back(listed.out.substr(at, end - at));
        at = end + 1;
    }
    std::sort(theirs.begin(), theirs.end());
    std::vector<std::string> ours = reglookupLines(keys);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] != theirs[i]) {
            // Finds the first differing byte and backs up 100 bytes for context: a difference at
            // byte 250 is shown from byte 150. The position cannot pass the end of the shorter
            // line, so both substr calls stay in range.
            size_t at = std::mismatch(ours[i].begin(), ours[i].end(), theirs[i].begin(), theirs[i].end()).first - ours[i].begin();
            at = at < 100 ? 0 : at - 100;
            ADD_FAILURE() << "first difference, from byte " << at << ":\n ours:   " << ours[i].substr(at, 300)
                          << "\n theirs: " << theirs[i].substr(at, 300);
            break;
        }
    }
}

// One walk feeds all three comparisons. It reads the bytes in memory, while the fetcher and
// reglookup open the file, so the file must be written first and the temporary directory must live
// to the end.
void differential(const std::string& what, const HiveKeyContent& root) {
    SCOPED_TRACE(what);
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "h.hive").string();
    const std::string bytes = testsupport::HiveBytes(root);
    ASSERT_EQ(testsupport::WriteBytes(path, bytes), "");
    std::vector<SeenKey> keys = walk(bytes);
    expectWritten(root, keys);
    expectLookups(path, keys);
    expectSameAsReglookup(path, keys);
}

// Little-endian units with a closing NUL unit. A multi-string is made by adding utf16(u""): "a"
// then becomes 61 00 00 00 00 00, with its second terminator.
std::string utf16(const std::u16string& text) {
    std::string out;
    for (char16_t u : text) out += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    return out + std::string(2, '\0');
}

}  // namespace

TEST(HiveDifferential, LargeKeysAndValues) {
    HiveKeyContent wide{"Wide", {}, {}};
    // 7919 is prime and does not divide 70001, so the products give each number from 0 to 70000
    // once, out of order: Key0, Key7919 and, for i = 9, Key1270.
    for (int i = 0; i < 70001; ++i) wide.subkeys.push_back({"Key" + std::to_string(i * 7919 % 70001), {}, {}});
    // Puts data on one key deep in the list, Key38659. The length is given because the literal
    // would otherwise end at its first NUL.
    wide.subkeys[12345].values.push_back({"Marker", winreg::REG_DWORD, std::string("\x07\0\0\0", 4)});
    HiveKeyContent many{"Many", {}, {}};
    for (int i = 0; i < 110001; ++i) {
        std::string n = std::to_string(i);
        // Each value holds its own number as text, so a value paired with another's data is
        // noticed.
        many.values.push_back({"Value" + n, winreg::REG_BINARY, n});
    }
    std::string big(9 << 20, '\0');
    // The pattern repeats every 251 bytes. A piece read from 4096 bytes too early would differ, as
    // 4096 leaves 80 when divided by 251.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    HiveKeyContent large{"Big", {{"Nine", winreg::REG_BINARY, big}, {"Small", winreg::REG_BINARY, "s"}}, {}};
    differential("70,001 subkeys, 110,001 values, a 9 MB value", {"", {}, {wide, many, large}});
}

TEST(HiveDifferential, NamesWithNulLatin1AndUtf16) {
    // The explicit lengths keep the NULs. Cut at the NUL, both names would read "x", so a lookup
    // of "x" that stops there would find "hidden" and not "shown".
    const std::string xy("x\0y", 3), xz("x\0", 2);
    HiveKeyContent root{"", {}, {}};
    // Values keep the order given: the look-alikes come first.
    root.values = {{xy, winreg::REG_SZ, utf16(u"hidden")}, {xz, winreg::REG_SZ, utf16(u"hidden too")},
                   {"x", winreg::REG_SZ, utf16(u"shown")}, {"", winreg::REG_SZ, utf16(u"default")},
                   {"Grüße", winreg::REG_SZ, utf16(u"Latin-1")}, {"café", winreg::REG_BINARY, "\xE9"},
                   {"Ключ", winreg::REG_SZ, utf16(u"UTF-16")}, {"日本語", winreg::REG_MULTI_SZ, utf16(u"a") + utf16(u"")},
                   {"a,b%c/d \"e\"", winreg::REG_DWORD, std::string("\x2A\0\0\0", 4)}};
    // The same trap for keys, then names that fit Latin-1, names that do not, mixtures of both
    // along one path, and a name that needs a surrogate pair.
    root.subkeys = {{xy, {{"v", winreg::REG_SZ, utf16(u"in x\\0y")}}, {}},
                    {"x", {{"v", winreg::REG_SZ, utf16(u"in x")}}, {}},
                    {"Grüße", {{"é", winreg::REG_SZ, utf16(u"é")}}, {{"ÀÉÎÕÜ ÿ", {}, {}}}},
                    {"Ключ", {}, {{"Grüße", {}, {}}, {"日本", {{"値", winreg::REG_SZ, utf16(u"値")}}, {}}}},
                    {"😀", {}, {}}};
    differential("names", root);
}

TEST(HiveDifferential, ExistingFixtures) {
    auto exported = regfile::LoadExportFile(testsupport::ExecutableDir() + "/fixtures/regscout_types_utf8.reg");
    ASSERT_TRUE(exported) << exported.error().Message();
    // Copies the parsed export into the writer's form, recursively. The maps are keyed by folded
    // names, so the stored spelling is taken from the entry itself.
    std::function<HiveKeyContent(const regfile::HiveKey&)> content = [&](const regfile::HiveKey& key) {
        HiveKeyContent c{key.name, {}, {}};
        for (const auto& [folded, value] : key.values) c.values.push_back({value.name, value.type, value.bytes});
        for (const auto& [folded, sub] : key.subkeys) c.subkeys.push_back(content(*sub));
        return c;
    };
    const std::vector<std::string> software{"SOFTWARE"};
    // The top key becomes the hive's root, so its name does not appear in the paths that are
    // compared.
    differential("the export fixture", content(*exported->Find("HKEY_LOCAL_MACHINE", software)));
}
