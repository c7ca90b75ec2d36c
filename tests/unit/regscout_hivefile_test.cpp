// Reading registry hive files: the mount point, and damaged hives, keys and values.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "regscout/hivefile/hiveregistry.h"
#include "regscout/hivefile/mount.h"
#include "regscout/hivefile/signature.h"
#include "regscout/winreg/valuetext.h"
#include "support/hivewrite.h"
#include "support/tempdir.h"

namespace {

using namespace regscout;
using hivefile::Place;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

uint32_t get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// The file offset of the cell (its size field) that holds the record with signature sig ("nk", "vk") named name.
size_t cellOf(const std::string& file, std::string_view sig, const std::string& name) {
    size_t nameAt = sig == "nk" ? 0x4C : 0x14;
    size_t lengthAt = sig == "nk" ? 0x48 : 0x02;
    for (size_t at = 0x1000; at + 4 + nameAt + name.size() <= file.size(); at += 8) {
        size_t rec = at + 4;
        if (file.compare(rec, 2, sig) == 0 && (get32(file, rec + lengthAt) & 0xFFFF) == name.size() &&
            file.compare(rec + nameAt, name.size(), name) == 0) {
            return at;
        }
    }
    ADD_FAILURE() << "no " << sig << " cell named " << name;
    return 0;
}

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
            EXPECT_EQ(got.error().Message().rfind(std::string("registryMount \"") + c.text + "\": ", 0), 0u) << got.error().Message();
        } else {
            ASSERT_TRUE(got) << got.error().Message();
            EXPECT_EQ(got->root, c.root);
            EXPECT_EQ(got->levels, c.levels);
        }
    }
}

TEST(HiveFile, KeysAgainstTheMountPoint) {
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

TEST(HiveFile, SignatureDecidesTheKind) {
    testsupport::TempDir dir;
    EXPECT_TRUE(hivefile::HasHiveSignature(dir.Write("a.reg", "regf")));
    EXPECT_FALSE(hivefile::HasHiveSignature(dir.Write("b.dat", "reg")));
    EXPECT_FALSE(hivefile::HasHiveSignature(dir.Write("c.dat", "Windows Registry Editor Version 5.00\r\n")));
    EXPECT_FALSE(hivefile::HasHiveSignature((dir.path() / "missing").string()));
    EXPECT_FALSE(hivefile::HasHiveSignature(dir.str()));
}

TEST(HiveFile, DamagedHivesAreRefusedWithTheirPath) {
    if (!hivefile::HiveFilesSupported()) GTEST_SKIP() << "this build has no hive reader";
    testsupport::TempDir dir;
    const std::string good = (dir.path() / "good.hive").string();
    ASSERT_EQ(testsupport::WriteHive(good, content), "");
    const std::string bytes = readFile(good);
    ASSERT_TRUE(hivefile::LoadHive(good, "HKEY_LOCAL_MACHINE"));

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"signature alone", [](std::string& b) { b.resize(4); }},
        {"base block alone", [](std::string& b) { b.resize(0x1000); }},
        {"cut inside the first bin", [](std::string& b) { b.resize(0x1000 + 100); }},
        {"header checksum", [](std::string& b) { b[0x30] ^= 1; }},
        {"major version 2", [](std::string& b) {
             put32(b, 0x14, 2);
             uint32_t sum = 0;
             for (size_t i = 0; i < 0x1FC; i += 4) sum ^= get32(b, i);
             put32(b, 0x1FC, sum);
         }},
        {"bin signature", [](std::string& b) { b[0x1000] = 'x'; }},
        {"cell size zero", [](std::string& b) { put32(b, 0x1020, 0); }},
        {"root cell elsewhere", [](std::string& b) {
             put32(b, 0x24, 0x10000000);
             uint32_t sum = 0;
             for (size_t i = 0; i < 0x1FC; i += 4) sum ^= get32(b, i);
             put32(b, 0x1FC, sum);
         }},
        {"root name longer than its cell", [](std::string& b) { b[0x1024 + 0x48] = '\xFF'; b[0x1024 + 0x49] = '\x7F'; }},
        {"root key list", [](std::string& b) { put32(b, 0x1024 + 0x1C, 0x7FFFFFF0); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = bytes;
        c.damage(damaged);
        const std::string path = dir.Write(std::string(c.what) + ".hive", damaged);
        auto got = hivefile::LoadHive(path, "HKEY_LOCAL_MACHINE");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Message().rfind(path + ": damaged", 0), 0u) << got.error().Message();
    }
}

TEST(HiveFile, ADamagedValueOrKeyListIsMissingAndTheRestStillAnswers) {
    if (!hivefile::HiveFilesSupported()) GTEST_SKIP() << "this build has no hive reader";
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "h.hive").string();
    ASSERT_EQ(testsupport::WriteHive(path, content), "");
    std::string bytes = readFile(path);
    put32(bytes, cellOf(bytes, "vk", "Long") + 4 + 0x08, 0x7FFFFFF0);  // data far beyond the file
    put32(bytes, cellOf(bytes, "nk", "App") + 4 + 0x1C, 0x7FFFFFF0);   // subkey list likewise
    writeFile(path, bytes);

    auto loaded = hivefile::LoadHive(path, "HKEY_CURRENT_USER\\Software");
    ASSERT_TRUE(loaded) << loaded.error().Message();
    model::RegistryFetcher& reader = **loaded;
    model::RegEntry app{"HKEY_CURRENT_USER", "Software/App", {"One", "Long", "Two"}};
    ASSERT_TRUE(reader.IsKeyExists(app, true));
    auto values = reader.FetchKVs(app, true);
    EXPECT_FALSE(values.error);
    EXPECT_EQ(values.values["One"].Data, "1");
    EXPECT_FALSE(values.values["Long"].Exist);
    EXPECT_EQ(values.values["Two"].Data, "2");
    EXPECT_FALSE(reader.IsKeyExists({"HKEY_CURRENT_USER", "Software/App/Sub", {}}, true));
    EXPECT_EQ(reader.FetchKVs({"HKEY_CURRENT_USER", "Software", {"Top"}}, true).values["Top"].Data, "top");
}

TEST(HiveFile, KeysOutsideTheHiveAndOnTheWayToIt) {
    if (!hivefile::HiveFilesSupported()) GTEST_SKIP() << "this build has no hive reader";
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
        model::RegEntry entry{c.root, c.key, {"Top", ""}};
        EXPECT_EQ(reader.IsKeyExists(entry, true), c.exists);
        auto got = reader.FetchKVs(entry, true);
        EXPECT_EQ(static_cast<bool>(got.error), !c.exists);
        EXPECT_EQ(got.values.size(), 2u);
        EXPECT_FALSE(got.values[""].Exist);
    }
}
