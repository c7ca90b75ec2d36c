// Reading registry hive files: the mount point, and damaged hives, keys and values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "platform/registry.h"
#include "regscout/hivefile/controlset.h"
#include "regscout/hivefile/hiveregistry.h"
#include "regscout/hivefile/mount.h"
#include "regscout/hivefile/signature.h"
#include "regscout/winreg/valuetext.h"
#include "support/hivebytes.h"
#include "support/hivewrite.h"
#include "support/hostilehive.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace {

using namespace regscout;
using hivefile::Place;

// Binary mode keeps the bytes as they are on disk, with no line-end translation on Windows. A file
// that cannot be opened reads as an empty string, so callers notice only through their later
// checks.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening truncates the existing file and writes into it, so a reader that already holds the file
// sees the change. The stream is a temporary, closed at the end of the statement, which puts the
// bytes in the file before the caller goes on.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

using testsupport::hivebytes::Get32;
using testsupport::hivebytes::Put32;

// The file offset of the cell (its size field) that holds the record with signature sig ("nk", "vk") named name.
size_t cellOf(const std::string& file, std::string_view sig, const std::string& name) {
    // Both offsets count from the record, which starts four bytes into the cell, after the size
    // field. The two record kinds keep the name and its length in different places.
    size_t nameAt = sig == "nk" ? 0x4C : 0x14;
    size_t lengthAt = sig == "nk" ? 0x48 : 0x02;
    // Cells lie on 8-byte boundaries after the 4096-byte base block, so the scan tries each such
    // offset instead of walking from cell to cell. The loop bound keeps the name comparison inside
    // the file.
    for (size_t at = 0x1000; at + 4 + nameAt + name.size() <= file.size(); at += 8) {
        size_t rec = at + 4;
        // The length field is 16 bits wide while Get32 reads four bytes, hence the mask. Comparing
        // the length as well as the text keeps "A" from matching a longer name such as "App". The
        // first match wins, so names looked up here should be unique among records of their kind.
        if (file.compare(rec, 2, sig) == 0 && (Get32(file, rec + lengthAt) & 0xFFFF) == name.size() &&
            file.compare(rec + nameAt, name.size(), name) == 0) {
            return at;
        }
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with offset
    // 0.
    ADD_FAILURE() << "no " << sig << " cell named " << name;
    return 0;
}

// Strings with embedded NULs carry an explicit length, or they would end at the first NUL: "top"
// in UTF-16LE with its terminator is 8 bytes. "Long" stands between "One" and "Two" so that
// damaging it shows whether the values on either side survive, and its 40 bytes are too many to be
// stored inline in the value record.
const testsupport::HiveKeyContent content = {
    "", {{"Top", winreg::REG_SZ, std::string("t\0o\0p\0\0\0", 8)}},
    {{"App", {{"One", winreg::REG_DWORD, std::string("\x01\0\0\0", 4)}, {"Long", winreg::REG_BINARY, std::string(40, 'L')},
              {"Two", winreg::REG_DWORD, std::string("\x02\0\0\0", 4)}},
      {{"Sub", {{"Deep", winreg::REG_BINARY, "deep"}}, {}}}}}};

}  // namespace

TEST(HiveFile, MountPoints) {
    struct Case {
        const char* text;
        std::string root;  // "" when refused
        std::vector<std::string> levels;
    } cases[] = {
        {"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE", {}},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE", "HKEY_LOCAL_MACHINE", {"SOFTWARE"}},
        {"HKEY_USERS/S-1-5-21-1/", "HKEY_USERS", {"S-1-5-21-1"}},
        {"HKEY_CURRENT_USER\\Software\\\\Classes\\", "HKEY_CURRENT_USER", {"Software", "Classes"}},
        {"HKEY_LOCAL_MACHINE\\", "HKEY_LOCAL_MACHINE", {}},
        {"", "", {}},
        {"HKLM\\SOFTWARE", "", {}},
        {"hkey_local_machine", "", {}},
        {"HKEY_CURRENT_USER\\\\Software", "", {}},  // as in a request, no level starts with a separator
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = hivefile::ParseMount(c.text);
        if (c.root.empty()) {
            ASSERT_FALSE(got);
            // rfind with position 0 can match only at the start, so a result of 0 means the
            // message begins with this prefix. The refused text must be quoted just as it was
            // given.
            EXPECT_EQ(got.error().Message().rfind(std::string("registryMount \"") + c.text + "\": ", 0), 0u) << got.error().Message();
        } else {
            ASSERT_TRUE(got) << got.error().Message();
            EXPECT_EQ(got->root, c.root);
            EXPECT_EQ(got->levels, c.levels);
        }
    }
}

// Locate sorts a key into three places. Inside means the key starts with the whole mount point,
// and the remaining levels are returned in below. Implied means the key lies above the mount point
// or is a bare known root, so it exists without being stored in the hive. Outside is the rest.
// Levels compare in any case, the root name exactly.
TEST(HiveFile, KeysAgainstTheMountPoint) {
    // Two levels let a key stop halfway to the mount point: SOFTWARE alone is Implied, while
    // SOFTWARE\Other leaves the path at the second level and is Outside.
    const hivefile::Mount software{"HKEY_LOCAL_MACHINE", {"SOFTWARE", "Vendor"}};
    struct Case {
        std::string root;
        std::vector<std::string> levels;
        Place place;
        std::vector<std::string> below;
    } cases[] = {
        {"HKEY_LOCAL_MACHINE", {"SOFTWARE", "Vendor"}, Place::Inside, {}},
        {"HKEY_LOCAL_MACHINE", {"software", "VENDOR", "App"}, Place::Inside, {"App"}},
        {"HKEY_LOCAL_MACHINE", {"SOFTWARE"}, Place::Implied, {}},
        {"HKEY_LOCAL_MACHINE", {}, Place::Implied, {}},
        {"HKEY_CURRENT_USER", {}, Place::Implied, {}},
        {"HKEY_LOCAL_MACHINE", {"SYSTEM"}, Place::Outside, {}},
        {"HKEY_LOCAL_MACHINE", {"SOFTWARE", "Other", "App"}, Place::Outside, {}},
        {"HKEY_CURRENT_USER", {"SOFTWARE", "Vendor"}, Place::Outside, {}},
        {"HKLM", {}, Place::Outside, {}},
        {"hkey_local_machine", {"SOFTWARE", "Vendor"}, Place::Outside, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.root + " " + ::testing::PrintToString(c.levels));
        auto got = hivefile::Locate(software, c.root, c.levels);
        EXPECT_EQ(got.place, c.place);
        EXPECT_EQ(got.below, c.below);
    }
}

// The content decides, not the extension: a .reg file holding "regf" counts as a hive, and
// registry editor text in a .dat file does not.
TEST(HiveFile, SignatureDecidesTheKind) {
    testsupport::TempDir dir;
    EXPECT_TRUE(hivefile::HasHiveSignature(dir.Write("a.reg", "regf")));
    EXPECT_TRUE(hivefile::HasHiveSignature(dir.Write("b.dat", "reg"))) << "a hive cut inside its signature";
    EXPECT_FALSE(hivefile::HasHiveSignature(dir.Write("d.dat", "rega")));
    // An empty file is not taken for a cut signature, although "reg" is.
    EXPECT_FALSE(hivefile::HasHiveSignature(dir.Write("e.dat", "")));
    EXPECT_FALSE(hivefile::HasHiveSignature(dir.Write("c.dat", "Windows Registry Editor Version 5.00\r\n")));
    // A missing path, and below it a directory, must answer false rather than throw.
    EXPECT_FALSE(hivefile::HasHiveSignature((dir.path() / "missing").string()));
    EXPECT_FALSE(hivefile::HasHiveSignature(dir.str()));
}

// Start-up reads the base block, the first bin's header and the root key with its subkey list: damage there
// refuses the hive, naming the file and what is wrong.
TEST(HiveFile, DamagedHivesAreRefusedWithTheirPath) {
    testsupport::TempDir dir;
    const std::string good = (dir.path() / "good.hive").string();
    ASSERT_EQ(testsupport::WriteHive(good, content), "");
    const std::string bytes = readFile(good);
    // The undamaged hive has to load first, so that each refusal below can be put down to the
    // damage alone.
    ASSERT_TRUE(hivefile::LoadHive(good, "HKEY_LOCAL_MACHINE"));
    // The base block holds the root cell's offset at 0x24, counted from the first bin, which
    // starts at 0x1000 in the file.
    const size_t root = 0x1000 + Get32(bytes, 0x24);  // the root key's cell in the file
    // Builds a damage step that overwrites one 32-bit field. A patch inside the base block needs
    // the checksum set again, or the checksum test would refuse the hive before the patched field
    // is looked at. Patches in the bins lie outside the checksum. The inner lambda copies its
    // arguments because it runs after patched has returned.
    auto patched = [](size_t at, uint32_t v, bool checksum = false) {
        return [=](std::string& b) {
            Put32(b, at, v);
            if (checksum) testsupport::hivebytes::SetChecksum(b);
        };
    };

    // Where a message goes on with an offset or size that depends on the layout, why stops before
    // it. Some of the numbers: 0x1234 is 4660, no multiple of 4096; a cell in use has a negative
    // size, so 0x58 marks the root cell free, and 0x80000008 claims a cell of almost 2 GiB; name
    // length bytes FF 7F make 32767.
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string why;  // what follows "PATH: "
    } cases[] = {
        {"signature alone", [](std::string& b) { b.resize(4); }, "damaged registry hive: the file is shorter than a base block (4096 bytes), and no transaction log gives a sound one"},
        {"cut inside the signature", [](std::string& b) { b.resize(3); }, "damaged registry hive: the file is shorter than a base block (4096 bytes), and no transaction log gives a sound one"},
        {"base block alone", [](std::string& b) { b.resize(0x1000); }, "damaged registry hive: the file ends at 4096 bytes, inside its hive bins, which end at "},
        {"cut inside the bins", [&](std::string& b) { b.resize(b.size() - 8); }, "damaged registry hive: the file ends at "},
        {"header checksum", [](std::string& b) { b[0x30] ^= 1; }, "damaged registry hive: its base block fails its checks (checksum does not match), and no transaction log gives a sound one"},
        {"major version 2", patched(0x14, 2, true), "unsupported registry hive: version 2.5"},
        {"version 1.1", patched(0x18, 1, true), "unsupported registry hive: version 1.1"},
        {"a transaction log", patched(0x1C, 6, true), "unsupported registry hive: file type 6 (a transaction log, not a primary hive file)"},
        {"bins size not in pages", patched(0x28, 0x1234, true), "damaged registry hive: hive bins size 4660 is not a whole number"},
        {"bin signature", [](std::string& b) { b[0x1000] = 'x'; }, "damaged registry hive: the first hive bin's header is damaged"},
        {"root cell outside the bins", patched(0x24, 0x10000000, true), "damaged registry hive: the root key cannot be read (key at cell 0x10000000: outside the hive bins)"},
        {"root cell not 8-aligned", patched(0x24, 0x24, true), "damaged registry hive: the root key cannot be read (key at cell 0x24: outside the hive bins)"},
        {"root cell free", patched(root, 0x58), "damaged registry hive: the root key cannot be read (key at cell "},
        {"root cell size zero", patched(root, 0), "damaged registry hive: the root key cannot be read (key at cell "},
        {"root cell past the bins", patched(root, 0x80000008), "damaged registry hive: the root key cannot be read (key at cell "},
        {"root not a key", [=](std::string& b) { b[root + 4] = 'v'; }, "damaged registry hive: the root key cannot be read (key at cell "},
        {"root name longer than its cell", [=](std::string& b) { b[root + 4 + 0x48] = '\xFF'; b[root + 4 + 0x49] = '\x7F'; },
         "damaged registry hive: the root key cannot be read (key at cell "},
        {"root key list", patched(root + 4 + 0x1C, 0x7FFFFFF0), "damaged registry hive: the root key's subkeys cannot be read (subkey list at cell 0x7FFFFFF0: outside the hive bins)"},
        {"root key list points at the root", [=](std::string& b) { Put32(b, root + 4 + 0x1C, Get32(b, 0x24)); },
         "damaged registry hive: the root key's subkeys cannot be read (subkey list at cell "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages its own copy, so the damage never adds up.
        std::string damaged = bytes;
        c.damage(damaged);
        const std::string path = dir.Write(std::string(c.what) + ".hive", damaged);
        auto got = hivefile::LoadHive(path, "HKEY_LOCAL_MACHINE");
        ASSERT_FALSE(got);
        // Only the start of the message is compared: the path, then the reason.
        EXPECT_EQ(got.error().Message().rfind(path + ": " + c.why, 0), 0u) << got.error().Message();
    }
}

// The damage lies below the root key, so the hive still loads and the loss shows only when a
// lookup reaches it.
TEST(HiveFile, ADamagedValueOrKeyListIsMissingAndTheRestStillAnswers) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "h.hive").string();
    ASSERT_EQ(testsupport::WriteHive(path, content), "");
    std::string bytes = readFile(path);
    // The record begins 4 bytes into the cell, and 0x08 is where a value record keeps the offset
    // of its data.
    Put32(bytes, cellOf(bytes, "vk", "Long") + 4 + 0x08, 0x7FFFFFF0);  // data far beyond the file
    // App itself stays reachable because the root's list names it; only the way down to its own
    // subkeys is broken.
    Put32(bytes, cellOf(bytes, "nk", "App") + 4 + 0x1C, 0x7FFFFFF0);   // subkey list likewise
    writeFile(path, bytes);

    // The hive's root key stands at the mount point, so the stored key App answers as
    // Software/App.
    auto loaded = hivefile::LoadHive(path, "HKEY_CURRENT_USER\\Software");
    ASSERT_TRUE(loaded) << loaded.error().Message();
    // The first star opens the result and the second the pointer in it. The reference is good only
    // as long as loaded lives.
    model::RegistryFetcher& reader = **loaded;
    model::RegEntry app{"HKEY_CURRENT_USER", "Software/App", {"One", "Long", "Two"}};
    ASSERT_TRUE(reader.IsKeyExists(app, true));
    auto values = reader.FetchKVs(app, true);
    // A value that cannot be read is reported as not existing, while error is kept for the key as
    // a whole. DWORD data comes back as decimal text.
    EXPECT_FALSE(values.error);
    EXPECT_EQ(values.values["One"].Data, "1");
    EXPECT_FALSE(values.values["Long"].Exist);
    EXPECT_EQ(values.values["Two"].Data, "2");
    // Sub is still in the file, but the list that leads to it is gone, so it counts as missing.
    EXPECT_FALSE(reader.IsKeyExists({"HKEY_CURRENT_USER", "Software/App/Sub", {}}, true));
    // The mount point itself is answered from the hive's root key, where Top is stored.
    EXPECT_EQ(reader.FetchKVs({"HKEY_CURRENT_USER", "Software", {"Top"}}, true).values["Top"].Data, "top");
}

// The hive holds nothing named S-1-5-21 or Software at its top: those levels come from the mount
// point alone. They still have to exist for the caller, as do the bare roots, one of which lies
// outside the mounted tree.
TEST(HiveFile, KeysOutsideTheHiveAndOnTheWayToIt) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "h.hive").string();
    ASSERT_EQ(testsupport::WriteHive(path, content), "");
    auto loaded = hivefile::LoadHive(path, "HKEY_USERS\\S-1-5-21\\Software");
    ASSERT_TRUE(loaded) << loaded.error().Message();
    model::RegistryFetcher& reader = **loaded;
    struct Case {
        const char* root;
        const char* key;
        bool exists;
    } cases[] = {
        {"HKEY_USERS", "S-1-5-21/Software/App/Sub", true},
        {"HKEY_USERS", "s-1-5-21\\SOFTWARE\\app", true},
        {"HKEY_USERS", "S-1-5-21", true},
        {"HKEY_USERS", "", true},
        {"HKEY_LOCAL_MACHINE", "", true},
        {"HKEY_USERS", "S-1-5-21/Software/None", false},
        {"HKEY_USERS", "S-1-5-22", false},
        {"HKEY_USERS", "\\S-1-5-21", false},
        {"HKEY_LOCAL_MACHINE", "S-1-5-21/Software", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + "\\" + c.key);
        // The empty name asks for the key's default value, which none of the stored keys has.
        model::RegEntry entry{c.root, c.key, {"Top", ""}};
        EXPECT_EQ(reader.IsKeyExists(entry, true), c.exists);
        auto got = reader.FetchKVs(entry, true);
        // A missing key sets error, but an implied key does not, although no record in the hive
        // backs it.
        EXPECT_EQ(static_cast<bool>(got.error), !c.exists);
        // Both requested names get an entry in the result, whether or not the key or the value
        // exists.
        EXPECT_EQ(got.values.size(), 2u);
        EXPECT_FALSE(got.values[""].Exist);
    }
}

// Names beyond ASCII match in any case as the registry matches them: each character by its simple uppercase,
// ß left as it is.
TEST(HiveFile, NamesBeyondAsciiMatchInAnyCase) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "h.hive").string();
    const std::string wert("1\0\0\0", 4);  // "1" as UTF-16LE with its terminator
    const testsupport::HiveKeyContent root{"", {}, {{"Ключ", {}, {{"Grüße", {{"Wert", winreg::REG_SZ, wert}}, {}}}}}};
    ASSERT_EQ(testsupport::WriteHive(path, root), "");
    auto loaded = hivefile::LoadHive(path, "HKEY_LOCAL_MACHINE\\SOFTWARE");
    ASSERT_TRUE(loaded) << loaded.error().Message();
    model::RegistryFetcher& reader = **loaded;
    // GRÜßE matches Grüße because ß has no single-character uppercase and stays itself. GRÜSSE
    // does not match: simple uppercasing maps one character to one and never turns ß into SS.
    // Ключи has one letter more than the stored name.
    struct Case {
        const char* key;
        const char* value;
        bool keyExists;
        bool valueExists;
    } cases[] = {
        {"SOFTWARE\\КЛЮЧ\\GRÜßE", "WERT", true, true},
        {"software\\ключ\\grüße", "wert", true, true},
        {"SOFTWARE\\Ключ\\GRÜSSE", "Wert", false, false},
        {"SOFTWARE\\Ключи\\Grüße", "Wert", false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        model::RegEntry entry{"HKEY_LOCAL_MACHINE", c.key, {c.value}};
        EXPECT_EQ(reader.IsKeyExists(entry, true), c.keyExists);
        auto got = reader.FetchKVs(entry, true);
        // The result is keyed by the spelling that was asked for, not by the one stored in the
        // hive.
        EXPECT_EQ(got.values[c.value].Exist, c.valueExists);
        if (c.valueExists) {
            EXPECT_EQ(got.values[c.value].Data, "1");
        }
    }
}

// The data must be a REG_DWORD of exactly four bytes, read in little-endian order. The number is
// padded to at least three digits: 0x0C gives ControlSet012, and E8 03 is 1000, which gives
// ControlSet1000 uncut. Other types and lengths name no set, even when their bytes would make a
// sensible number.
TEST(HiveFile, ControlSetNamedBySelectCurrent) {
    struct Case {
        uint32_t type;
        std::string data;
        std::optional<std::string> name;
    } cases[] = {
        {winreg::REG_DWORD, std::string("\x01\0\0\0", 4), "ControlSet001"},
        {winreg::REG_DWORD, std::string("\x0C\0\0\0", 4), "ControlSet012"},
        {winreg::REG_DWORD, std::string("\xE8\x03\0\0", 4), "ControlSet1000"},
        {winreg::REG_DWORD, std::string("\0\0\0\0", 4), "ControlSet000"},  // names none that Windows makes
        {winreg::REG_DWORD, std::string("\x01\0\0", 3), std::nullopt},
        {winreg::REG_DWORD, std::string("\x01\0\0\0\0", 5), std::nullopt},
        {winreg::REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\x01", 4), std::nullopt},
        {winreg::REG_BINARY, std::string("\x01\0\0\0", 4), std::nullopt},
        {winreg::REG_SZ, std::string("1\0", 2), std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.type) + " " + ::testing::PrintToString(c.data));
        EXPECT_EQ(hivefile::ControlSetName(c.type, c.data), c.name);
    }
}

// CurrentControlSet is linked at the SYSTEM hive's root through Select\Current; a hive that stores a key of
// that name keeps it.
TEST(HiveFile, CurrentControlSetInASystemHive) {
    // The braces choose the constructor that takes a list of characters, so the three NULs are
    // kept and the result is a four-byte little-endian number.
    auto dword = [](char n) { return std::string{n, 0, 0, 0}; };
    // Each control set carries a marker with its own text, so the answer tells which set the
    // lookup went through.
    auto controlSet = [](const char* name, const char* marker) {
        std::string text;  // UTF-16LE with its terminating NUL
        // The loop has no condition because the terminator must be written too: the check comes
        // after the append. "one" gives eight bytes.
        for (const char* c = marker; ; ++c) {
            text += {*c, '\0'};
            if (!*c) break;
        }
        return testsupport::HiveKeyContent{name, {}, {{"Services", {{"Marker", winreg::REG_SZ, text}}, {}}}};
    };
    auto select = [](std::vector<testsupport::HiveValueSpec> values) { return testsupport::HiveKeyContent{"Select", values, {}}; };
    const auto one = controlSet("ControlSet001", "one");
    const auto two = controlSet("ControlSet002", "two");
    // The link needs the mount point HKEY_LOCAL_MACHINE\SYSTEM, in any case, and works only
    // directly below it. With Current at 2, currentcontrolset/services is read from ControlSet002
    // and answers "two". With Current at 3 there is no such set, and the key is missing like any
    // other.
    struct Case {
        const char* what;
        testsupport::HiveKeyContent root;
        std::string mount;
        std::string key;
        std::string marker;  // "" when the key is missing
    } cases[] = {
        {"current 1", {"", {}, {one, two, select({{"Current", winreg::REG_DWORD, dword(1)}})}},
         "HKEY_LOCAL_MACHINE\\SYSTEM", "SYSTEM\\CurrentControlSet\\Services", "one"},
        {"current 2, any case", {"", {}, {one, two, select({{"CURRENT", winreg::REG_DWORD, dword(2)}})}},
         "HKEY_LOCAL_MACHINE/system", "system/currentcontrolset/services", "two"},
        {"no Select", {"", {}, {one, two}}, "HKEY_LOCAL_MACHINE\\SYSTEM", "SYSTEM\\CurrentControlSet\\Services", ""},
        {"Current names an absent set", {"", {}, {one, two, select({{"Current", winreg::REG_DWORD, dword(3)}})}},
         "HKEY_LOCAL_MACHINE\\SYSTEM", "SYSTEM\\CurrentControlSet\\Services", ""},
        {"Current not a DWORD", {"", {}, {one, select({{"Current", winreg::REG_BINARY, dword(1)}})}},
         "HKEY_LOCAL_MACHINE\\SYSTEM", "SYSTEM\\CurrentControlSet\\Services", ""},
        {"a stored CurrentControlSet wins",
         {"", {}, {one, controlSet("CurrentControlSet", "stored"), select({{"Current", winreg::REG_DWORD, dword(1)}})}},
         "HKEY_LOCAL_MACHINE\\SYSTEM", "SYSTEM\\CurrentControlSet\\Services", "stored"},
        {"another hive's place", {"", {}, {one, select({{"Current", winreg::REG_DWORD, dword(1)}})}},
         "HKEY_LOCAL_MACHINE\\SOFTWARE", "SOFTWARE\\CurrentControlSet\\Services", ""},
        {"below the mount point", {"", {}, {one, select({{"Current", winreg::REG_DWORD, dword(1)}})}},
         "HKEY_LOCAL_MACHINE\\SYSTEM\\Setup", "SYSTEM\\Setup\\CurrentControlSet\\Services", ""},
        {"only at the root", {"", {}, {{"Sub", {}, {one, select({{"Current", winreg::REG_DWORD, dword(1)}})}}}},
         "HKEY_LOCAL_MACHINE\\SYSTEM", "SYSTEM\\Sub\\CurrentControlSet\\Services", ""},
    };
    testsupport::TempDir dir;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir.path() / (std::string(c.what) + ".hive")).string();
        ASSERT_EQ(testsupport::WriteHive(path, c.root), "");
        auto loaded = hivefile::LoadHive(path, c.mount);
        ASSERT_TRUE(loaded) << loaded.error().Message();
        model::RegEntry entry{"HKEY_LOCAL_MACHINE", c.key, {"Marker"}};
        EXPECT_EQ((*loaded)->IsKeyExists(entry, true), !c.marker.empty());
        // For a missing key the marker has empty data, which is why "" can stand for missing in
        // the table.
        EXPECT_EQ((*loaded)->FetchKVs(entry, true).values["Marker"].Data, c.marker);
    }
}

// Registry names are any UTF-16, a lone surrogate included. Such a name cannot be asked for, and it hides none
// of the names after it. Written here as "AAAAAAAA" and then patched into UTF-16 "AAA" U+D800.
TEST(HiveFile, AnUndecodableNameHidesNoSibling) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "names.hive").string();
    const testsupport::HiveKeyContent root{
        "", {{"AAAAAAAA", winreg::REG_SZ, std::string("a\0\0\0", 4)}, {"Zeta", winreg::REG_SZ, std::string("z\0\0\0", 4)}},
        {{"AAAAAAAA", {}, {}}, {"Zeta", {}, {}}}};
    ASSERT_EQ(testsupport::WriteHive(path, root), "");
    std::string bytes = readFile(path);
    // Three letters and U+D800 in UTF-16LE take 8 bytes, as many as the eight Latin-1 letters they
    // replace, so the length fields and the cells need no change.
    const std::string lone("A\0A\0A\0\x00\xD8", 8);
    size_t nk = cellOf(bytes, "nk", "AAAAAAAA") + 4;
    bytes[nk + 0x02] = static_cast<char>(bytes[nk + 0x02] & ~0x20);  // the name is UTF-16, not Latin-1
    bytes.replace(nk + 0x4C, 8, lone);
    size_t vk = cellOf(bytes, "vk", "AAAAAAAA") + 4;
    // For a value record, bit 0x01 at 0x10 says that the name is Latin-1. Clearing it makes the
    // same bytes read as UTF-16.
    bytes[vk + 0x10] = static_cast<char>(bytes[vk + 0x10] & ~0x01);
    bytes.replace(vk + 0x14, 8, lone);
    writeFile(path, bytes);

    // An independent reader sees both keys and both values.
    if (!platform::registry::Available()) {
        auto listed = testsupport::Run("/usr/bin/reglookup", {"-H", path});
        // The NULs and the surrogate's bytes show as percent escapes, which proves that the
        // patched names are really in the file and that the lists around them are whole.
        EXPECT_EQ(listed.out, "/,KEY,,1970-01-01 00:00:00\n//A%00A%00A%00%00%D8,SZ,a,\n//Zeta,SZ,z,\n"
                              "/A%00A%00A%00%00%D8,KEY,,1970-01-01 00:00:00\n/Zeta,KEY,,1970-01-01 00:00:00\n");
    }

    auto loaded = hivefile::LoadHive(path, "HKEY_LOCAL_MACHINE");
    ASSERT_TRUE(loaded) << loaded.error().Message();
    model::RegistryFetcher& reader = **loaded;
    // Zeta comes after the undecodable name in the list, so a walk that gave up at that name would
    // miss it.
    EXPECT_TRUE(reader.IsKeyExists({"HKEY_LOCAL_MACHINE", "zeta", {}}, true));
    // These three bytes are how U+D800 would look if UTF-8 allowed surrogates. Asking with them
    // must not reach the stored name.
    EXPECT_FALSE(reader.IsKeyExists({"HKEY_LOCAL_MACHINE", "AAA\xED\xA0\x80", {}}, true));
    // Plain "AAA" is asked as well, to show that the stored name is not cut down to the part that
    // can be decoded.
    auto values = reader.FetchKVs({"HKEY_LOCAL_MACHINE", "", {"ZETA", "AAA\xED\xA0\x80", "AAA"}}, true);
    EXPECT_EQ(values.values["ZETA"].Data, "z");
    EXPECT_FALSE(values.values["AAA\xED\xA0\x80"].Exist);
    EXPECT_FALSE(values.values["AAA"].Exist);
    // A strange name is no fault of the source; that is kept for a file that changes underneath
    // the reader.
    EXPECT_FALSE(reader.SourceFault());
}

// A hive changed on disk after it was opened: its answer is spoiled as a whole. Cut short, the lookups that
// reach past the new end come short and say so; changed in other ways, the file's stamp tells. A file replaced
// by another under its name is still read as the one opened: the answer describes it, or, where the replacing
// moved the opened file's change time (its link count fell), says that the file changed.
TEST(HiveFile, AHiveChangedWhileOpenSpoilsTheAnswer) {
    testsupport::TempDir dir;
    testsupport::HiveKeyContent many;
    // A hundred values of 2000 bytes make a file of about 200 KB, so that cutting it to 0x2000
    // bytes removes most of what the lookups need.
    for (int i = 0; i < 100; ++i) many.subkeys.push_back({"Key" + std::to_string(i), {{"V", winreg::REG_BINARY, std::string(2000, 'v')}}, {}});
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> change;  // false: the system does not allow it
        const char* code;  // none: the answer stands
        const char* why;
    } cases[] = {
        {"cut short", [](const std::string& p) { std::filesystem::resize_file(p, 0x2000); return true; },
         "ErrRegistryFileChanged", "the file was cut short while it was read"},
        {"rewritten in place", [](const std::string& p) {
             // The bytes are read before the file is truncated and go back unchanged, so only the
             // file's times can give the change away. The pause makes sure that the new time
             // differs from the old one.
             std::string same = readFile(p);
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             writeFile(p, same);
             return true;
         }, "ErrRegistryFileChanged", "the file changed on disk while it was read"},
        {"replaced", [](const std::string& p) {
             // The new file is written beside the old one and renamed over it, so the path leads
             // to another file while the reader keeps the one it opened.
             writeFile(p + ".new", "not a hive");
             std::error_code ec;  // Windows may refuse to replace a file that is open
             std::filesystem::rename(p + ".new", p, ec);
             return !ec;
         }, nullptr, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir.path() / (std::string(c.what) + ".hive")).string();
        ASSERT_EQ(testsupport::WriteHive(path, many), "");
        auto loaded = hivefile::LoadHive(path, "HKEY_LOCAL_MACHINE");
        ASSERT_TRUE(loaded) << loaded.error().Message();
        model::RegistryFetcher& reader = **loaded;
        // One lookup succeeds before the change, so a fault found later comes from the change and
        // not from loading.
        ASSERT_EQ(reader.FetchKVs({"HKEY_LOCAL_MACHINE", "Key1", {"V"}}, true).values["V"].Data, std::string(2000, 'v'));
        ASSERT_FALSE(reader.SourceFault());
        if (!c.change(path)) continue;
        // Key99 has not been asked for before, so this lookup has to reach for data after the
        // change.
        auto late = reader.FetchKVs({"HKEY_LOCAL_MACHINE", "Key99", {"V"}}, true);
        // The fault is asked for after the lookup, since a file cut short is noticed by the reads
        // that come up short.
        common::Error failure = reader.SourceFault();
        // Two outcomes are right for a replaced file: a fault that names the change, or no fault
        // and the old hive's data in full. Text from the new file is never acceptable.
        if (!c.code) {
            if (failure) {
                EXPECT_EQ(failure.Message(), "ErrRegistryFileChanged");
                EXPECT_NE(failure.Format(common::Verb::V).find(path + ": the file changed on disk"), std::string::npos)
                    << failure.Format(common::Verb::V);
            } else {
                EXPECT_EQ(late.values["V"].Data, std::string(2000, 'v'));
            }
            continue;
        }
        // Message gives only the error code; the path and the reason appear in the verbose format.
        EXPECT_EQ(failure.Message(), c.code);
        EXPECT_NE(failure.Format(common::Verb::V).find(path + ": " + c.why), std::string::npos) << failure.Format(common::Verb::V);
        // Key2 was in the hive when it was opened. Once a fault is noted, even such keys answer as
        // missing.
        EXPECT_FALSE(reader.IsKeyExists({"HKEY_LOCAL_MACHINE", "Key2", {}}, true)) << "nothing more is read";
    }
}

// Lookups halve the subkey lists in the order the registry writes them; a list in another order (here written
// backwards, a NUL look-alike first) is found out and scanned, whatever kind of leaves it has, under an index
// or not. Each key answers as itself.
TEST(HiveFile, SubkeyListsOfEveryKindAndOrder) {
    testsupport::HiveKeyContent root;
    // Each key stores its own number, so a lookup that lands on a neighbour shows up as a wrong
    // value and not just as a hit.
    for (int i = 0; i < 40; ++i) {
        root.subkeys.push_back({"Key" + std::to_string(i), {{"N", winreg::REG_DWORD, std::string{char(i), 0, 0, 0}}}, {}});
    }
    // This name has three characters with a NUL in the middle. Code that stopped at the NUL would
    // take it for "x"; the stored numbers, 99 here and 100 for the real "x", tell the two apart.
    root.subkeys.push_back({std::string("x\0y", 3), {{"N", winreg::REG_DWORD, std::string("\x63\0\0\0", 4)}}, {}});
    root.subkeys.push_back({"x", {{"N", winreg::REG_DWORD, std::string("\x64\0\0\0", 4)}}, {}});
    // After the reversal the keys run from "x" through Key39 down to Key0, which is the order a
    // hive gets when the writer is told not to sort.
    std::reverse(root.subkeys.begin(), root.subkeys.end());
    testsupport::TempDir dir;
    for (const char* leaf : {"lh", "lf", "li"}) {
        // There are 42 subkeys. A limit of 500 puts them in one leaf, while a limit of 3 takes 14
        // leaves, which need an index above them.
        for (size_t leafMax : {size_t{500}, size_t{3}}) {
            for (bool sorted : {true, false}) {
                SCOPED_TRACE(std::string(leaf) + " of at most " + std::to_string(leafMax) + (sorted ? " sorted" : " backwards"));
                // One path serves each round. The loaded hive goes out of scope at the end of the
                // round, before the next one writes the file again.
                const std::string path = (dir.path() / "h.hive").string();
                ASSERT_EQ(testsupport::WriteHive(path, root, {.leaf = leaf, .leafMax = leafMax, .sorted = sorted}), "");
                auto loaded = hivefile::LoadHive(path, "HKEY_LOCAL_MACHINE");
                ASSERT_TRUE(loaded) << loaded.error().Message();
                for (int i = 0; i < 40; ++i) {
                    // Key and value are asked for in another case than they are stored in, so
                    // sorted lists must be searched without regard to case too.
                    auto got = (*loaded)->FetchKVs({"HKEY_LOCAL_MACHINE", "KEY" + std::to_string(i), {"n"}}, true);
                    EXPECT_EQ(got.values["n"].Data, std::to_string(i));
                }
                EXPECT_EQ((*loaded)->FetchKVs({"HKEY_LOCAL_MACHINE", "X", {"N"}}, true).values["N"].Data, "100");
                EXPECT_FALSE((*loaded)->IsKeyExists({"HKEY_LOCAL_MACHINE", "Key40", {}}, true));
                // The backslash makes this a path of two levels, and "x" has no subkeys. It must
                // not be mixed up with the name that holds a NUL.
                EXPECT_FALSE((*loaded)->IsKeyExists({"HKEY_LOCAL_MACHINE", "x\\y", {}}, true));
            }
        }
    }
}

// Damage inside the hive makes what it hits missing, and only that: a list that points back on itself, counts
// that do not fit their cells, records that are not what they should be, data that runs past its cell.
TEST(HiveFile, DamageMissesOnlyWhatItHits) {
    testsupport::HiveKeyContent root{"", {}, {{"Wide", {}, {}}, {"Vals", {}, {}}, {"Other", {{"V", winreg::REG_BINARY, "v"}}, {}}}};
    for (int i = 0; i < 10; ++i) root.subkeys[0].subkeys.push_back({"K" + std::to_string(i), {}, {}});
    // The sizes pick the ways data is stored: "tt" fits inline in the value record, 20 bytes take
    // a cell of their own, 16344 bytes are the most one cell holds, and 20000 bytes are split into
    // two segments, 16344 and 3656.
    root.subkeys[1].values = {{"A", winreg::REG_BINARY, std::string(20, 'a')}, {"Big", winreg::REG_BINARY, std::string(20000, 'b')},
                              {"Tiny", winreg::REG_BINARY, "tt"}, {"Z", winreg::REG_BINARY, "z"},
                              {"Edge", winreg::REG_BINARY, std::string(16344, 'e')}};  // the longest value of one cell
    // With at most three entries to a leaf, the ten keys under Wide fill four leaves below an
    // index: K0 to K2, K3 to K5, K6 to K8, and K9.
    const std::string bytes = testsupport::HiveBytes(root, {.leafMax = 3});
    // Offsets stored in the hive count from the end of the base block, so 0x1000 turns them into
    // file offsets.
    auto cellAt = [](uint32_t cell) { return size_t{0x1000} + cell; };
    auto nk = [&](const std::string& b, const std::string& name) { return cellOf(b, "nk", name) + 4; };
    auto vk = [&](const std::string& b, const std::string& name) { return cellOf(b, "vk", name) + 4; };
    // Follows Wide's subkey list offset to the index record. Its count is at 2 and its first leaf
    // offset at 4, so index + 8 names the second leaf, the one that begins with K3.
    auto index = [&](const std::string& b) { return cellAt(Get32(b, nk(b, "Wide") + 0x1C)) + 4; };
    // Big's data offset leads to a segment record instead of the data: the segment count is at 2,
    // and the offset of the segment list at 4.
    auto db = [&](const std::string& b) { return cellAt(Get32(b, vk(b, "Big") + 0x08)) + 4; };
    // The set names just what the damage may take away; the loop below demands that the other keys
    // and values still answer in full. A bad entry costs one key, a bad leaf its own keys, and a
    // bad index or value list everything below it.
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::set<std::string> missing;
    } cases[] = {
        {"none", [](std::string&) {}, {}},
        {"an index that lists itself", [&](std::string& b) { Put32(b, index(b) + 4, Get32(b, nk(b, "Wide") + 0x1C)); }, {"K0"}},
        {"an index count beyond its cell", [&](std::string& b) { b[index(b) + 2] = '\xFF'; }, {"K0", "K3", "K5", "K9"}},
        {"a leaf count beyond its cell", [&](std::string& b) { b[cellAt(Get32(b, index(b) + 4)) + 4 + 2] = '\x7F'; }, {"K0"}},
        {"a leaf entry outside the bins", [&](std::string& b) { Put32(b, cellAt(Get32(b, index(b) + 8)) + 4 + 4, 0x7FFFFFF8); }, {"K3"}},
        {"a key name past its cell", [&](std::string& b) { b[nk(b, "K5") + 0x49] = '\x7F'; }, {"K5"}},
        {"a value count beyond its list", [&](std::string& b) { Put32(b, nk(b, "Vals") + 0x24, 0x10000); }, {"A", "Big", "Tiny", "Z", "Edge"}},
        {"a value that is no value record", [&](std::string& b) { b[vk(b, "A")] = 'x'; }, {"A"}},
        {"inline data of five bytes", [&](std::string& b) { Put32(b, vk(b, "Tiny") + 4, 0x80000005); }, {"Tiny"}},
        {"data past its cell", [&](std::string& b) { Put32(b, vk(b, "A") + 4, 1000); }, {"A"}},
        {"a big value short of segments", [&](std::string& b) { b[db(b) + 2] = 1; }, {"Big"}},
        {"big value segments outside the bins", [&](std::string& b) { Put32(b, db(b) + 4, 0x7FFFFFF0); }, {"Big"}},
        {"a big value that is no big value record", [&](std::string& b) { b[db(b)] = 'x'; }, {"Big"}},
        {"a big value with more segments than its size takes", [&](std::string& b) { b[db(b) + 2] = 3; }, {"Big"}},
        {"a big value whose list names a segment twice",
         [&](std::string& b) { const size_t list = cellAt(Get32(b, db(b) + 4)) + 4; Put32(b, list + 4, Get32(b, list)); }, {"Big"}},
        {"data in a cell that ends where the hive bins end", [&](std::string& b) {
             // 20 + 4040 bytes and the 4-byte size field make a cell of 4064, which together with
             // the 32-byte bin header fills a 4096-byte page. The cell therefore ends exactly at
             // the end of the file, where a bounds check that is off by one would refuse it.
             const uint32_t last = testsupport::hostile::AppendCells(b, {std::string(20, 'a') + std::string(4040, '\0')})[0];
             // ASSERT_EQ returns from the lambda only, so on a failure the patch is skipped and
             // the case still goes on.
             ASSERT_EQ(cellAt(last) + 4064, b.size());
             Put32(b, vk(b, "A") + 0x08, last);
         }, {}},
        {"a tombstone in a version 1.6 hive", [&](std::string& b) {
             // The tombstone flag counts only from minor version 6, so the version is raised
             // first, and the checksum set again because the field lies in the base block.
             Put32(b, 0x18, 6);
             testsupport::hivebytes::SetChecksum(b);
             b[vk(b, "Z") + 0x10] |= 2;
         }, {"Z"}},
        {"the tombstone flag below version 1.6", [&](std::string& b) { b[vk(b, "Z") + 0x10] |= 2; }, {}},
    };
    testsupport::TempDir dir;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from the sound bytes each time keeps one case's damage out of the next.
        std::string damaged = bytes;
        c.damage(damaged);
        const std::string path = dir.Write("h.hive", damaged);
        auto loaded = hivefile::LoadHive(path, "HKEY_LOCAL_MACHINE");
        ASSERT_TRUE(loaded) << loaded.error().Message();
        model::RegistryFetcher& reader = **loaded;
        // These keys cover the first leaf, both ends of the second, and the last leaf, so damage
        // to one leaf can be told from damage to the whole index.
        for (const char* key : {"K0", "K3", "K5", "K9"}) {
            EXPECT_EQ(reader.IsKeyExists({"HKEY_LOCAL_MACHINE", std::string("Wide\\") + key, {}}, true), !c.missing.count(key)) << key;
        }
        auto values = reader.FetchKVs({"HKEY_LOCAL_MACHINE", "Vals", {"A", "Big", "Tiny", "Z", "Edge"}}, true).values;
        const std::map<std::string, std::string> data{{"A", std::string(20, 'a')}, {"Big", std::string(20000, 'b')}, {"Tiny", "tt"},
                                                      {"Z", "z"}, {"Edge", std::string(16344, 'e')}};
        for (const auto& [name, text] : data) {
            // A value lost to damage must give no partial data: its text is empty and it does not
            // exist.
            EXPECT_EQ(values[name].Data, c.missing.count(name) ? "" : text) << name;
            EXPECT_EQ(values[name].Exist, !c.missing.count(name)) << name;
        }
        // No case touches Other, so it must answer whatever happened to its siblings.
        EXPECT_EQ(reader.FetchKVs({"HKEY_LOCAL_MACHINE", "Other", {"V"}}, true).values["V"].Data, "v");
        // Damage that was in the file from the start is no change on disk and must not spoil the
        // whole answer.
        EXPECT_FALSE(reader.SourceFault());
    }
}

// Halving follows the registry's order, by each unit's upper case ("A_B" after "AAB", as '_' comes after 'A'), and
// an `lh` leaf out of order still finds a key by the hash of its name's upper case.
TEST(HiveFile, ListsSortedByUpperCaseAndHashedByIt) {
    // In upper case the order is AAB, A_B, B, since '_' is 0x5F and 'A' is 0x41. In lower case 'a'
    // is 0x61 and a_b would come first, so a search comparing lower case would turn the wrong way
    // and miss one of them. In the last case B, C, A is out of order and "a" must still be found.
    struct Case {
        const char* leaf;
        bool sorted;
        std::vector<std::string> names;  // as written when not sorted
        std::string ask;
    } cases[] = {
        {"lf", true, {"b", "a_b", "aab"}, "aab"},
        {"li", true, {"b", "a_b", "aab"}, "AAB"},
        {"lf", true, {"b", "a_b", "aab"}, "a_b"},
        {"lh", false, {"B", "C", "A"}, "a"},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " " + c.ask);
        testsupport::HiveKeyContent root;
        for (const std::string& name : c.names) root.subkeys.push_back({name, {}, {}});
        const std::string path = dir.Write("h.hive", testsupport::HiveBytes(root, {.leaf = c.leaf, .sorted = c.sorted}));
        auto loaded = hivefile::LoadHive(path, "HKEY_LOCAL_MACHINE");
        ASSERT_TRUE(loaded) << loaded.error().Message();
        EXPECT_TRUE((*loaded)->IsKeyExists({"HKEY_LOCAL_MACHINE", c.ask, {}}, true));
        // A name with one more letter must stay missing, so that a match on the beginning of a
        // name does not pass.
        EXPECT_FALSE((*loaded)->IsKeyExists({"HKEY_LOCAL_MACHINE", c.ask + "x", {}}, true));
    }
}
