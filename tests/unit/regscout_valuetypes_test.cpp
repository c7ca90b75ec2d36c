// Every registry value type to its text, through the export reader and (where there is one) the live registry.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/registry.h"
#include "regscout/hivefile/hiveregistry.h"
#include "regscout/regfile/exportregistry.h"
#include "regscout/regfile/parser.h"
#include "regscout/winreg/valuetext.h"
#include "regscout/winreg/win.h"
#include "support/hivewrite.h"
#include "support/regwrite.h"
#include "support/tempdir.h"

namespace {

using namespace regscout;
using namespace std::literals;

// UTF-16LE bytes of s; with a final NUL unless bare.
std::string utf16(std::u16string_view s, bool nul = true) {
    std::string out;
    for (char16_t c : s) {
        // Low byte first, so 0xD83D becomes the bytes 3D D8. Each code unit is written alone and
        // unchecked, which lets the table hold unpaired surrogates.
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    // This NUL comes on top of any inside s. A literal that already ends in \0 therefore ends in
    // two, as a finished REG_MULTI_SZ list does.
    if (nul) out.append(2, '\0');
    return out;
}

// Takes ints so that callers can write 0xFF in braces without a narrowing error where char is
// signed. Zero bytes are kept as data.
std::string bytes(std::initializer_list<int> b) {
    std::string out;
    for (int x : b) out += static_cast<char>(x);
    return out;
}

// One stored value and what every reader must return for it. An empty name stands for the key's
// default value.
struct TypeCase {
    const char* name;
    uint32_t type;
    std::string data;
    // False for types and sizes that have no text form, such as a REG_DWORD of 3 or 5 bytes; text
    // is then empty.
    bool exist;
    std::string text;
};

// Names must stay unique even without regard to case, because all the cases are written to one
// key. "Missing" must stay out of the table and "Sz" must stay in it, since expectTable checks
// both by name.
const std::vector<TypeCase>& typeCases() {
    // The sv suffix keeps NULs inside a literal; a plain pointer would stop at the first.
    // MultiEndsInEmpty is stored as a, NUL, NUL, NUL: dropping the final NUL leaves "a" and an
    // empty string, each with its terminator, hence "a,".
    static const std::vector<TypeCase> cases = {
        {"", winreg::REG_SZ, utf16(u"default"sv), true, "default"},
        {"Sz", winreg::REG_SZ, utf16(u"1.2.3"sv), true, "1.2.3"},
        {"SzAfterNul", winreg::REG_SZ, utf16(u"ab\0cd"sv, true), true, "ab"},
        {"SzNoNul", winreg::REG_SZ, utf16(u"ab"sv, false), true, "ab"},
        {"SzOddByte", winreg::REG_SZ, utf16(u"ab"sv, false) + "x", true, "ab"},
        {"SzEmpty", winreg::REG_SZ, "", true, ""},
        {"SzUnpairedSurrogate", winreg::REG_SZ, utf16(u"a\xD800z"sv), true, "a\xEF\xBF\xBDz"},
        {"SzPair", winreg::REG_SZ, utf16(u"\xD83D\xDE00\x00E9"sv), true, "\xF0\x9F\x98\x80\xC3\xA9"},
        {"Expand", winreg::REG_EXPAND_SZ, utf16(u"%SystemRoot%\\system32"sv), true, "%SystemRoot%\\system32"},
        {"BinaryAbc", winreg::REG_BINARY, "ABC", true, "ABC"},
        {"BinaryFF00", winreg::REG_BINARY, bytes({0xFF, 0x00}), true, bytes({0xFF, 0x00})},
        {"BinaryEmpty", winreg::REG_BINARY, "", true, ""},
        {"Dword42", winreg::REG_DWORD, bytes({0x2A, 0, 0, 0}), true, "42"},
        {"DwordZero", winreg::REG_DWORD, bytes({0, 0, 0, 0}), true, "0"},
        {"DwordMax", winreg::REG_DWORD, bytes({0xFF, 0xFF, 0xFF, 0xFF}), true, "4294967295"},
        {"Dword3", winreg::REG_DWORD, bytes({1, 2, 3}), false, ""},
        {"Dword5", winreg::REG_DWORD, bytes({1, 0, 0, 0, 0}), false, ""},
        {"BigEndian", winreg::REG_DWORD_BIG_ENDIAN, bytes({0, 0, 0, 0x2A}), false, ""},
        {"QwordMax", winreg::REG_QWORD, std::string(8, '\xFF'), true, "18446744073709551615"},
        {"QwordOne", winreg::REG_QWORD, bytes({1, 0, 0, 0, 0, 0, 0, 0}), true, "1"},
        {"Qword7", winreg::REG_QWORD, std::string(7, '\x01'), false, ""},
        {"MultiAbc", winreg::REG_MULTI_SZ, utf16(u"a\0b\0c\0"sv, true), true, "a,b,c"},
        {"MultiEmptyMiddle", winreg::REG_MULTI_SZ, utf16(u"a\0\0b\0"sv, true), true, "a,,b"},
        {"MultiComma", winreg::REG_MULTI_SZ, utf16(u"a,b\0"sv, true), true, "a,b"},
        // A last string without its NUL is kept; one final NUL is dropped, and an odd last byte ignored.
        {"MultiUnterminated", winreg::REG_MULTI_SZ, utf16(u"a\0b"sv, false), true, "a,b"},
        {"MultiOneNul", winreg::REG_MULTI_SZ, utf16(u"abc"sv, true), true, "abc"},
        {"MultiNoNul", winreg::REG_MULTI_SZ, utf16(u"abc"sv, false), true, "abc"},
        {"MultiOddByte", winreg::REG_MULTI_SZ, utf16(u"a\0b"sv, false) + "x", true, "a,b"},
        {"MultiEndsInEmpty", winreg::REG_MULTI_SZ, utf16(u"a\0\0"sv, true), true, "a,"},
        {"MultiOnlyNul", winreg::REG_MULTI_SZ, utf16(u""sv, true), true, ""},
        {"MultiEmpty", winreg::REG_MULTI_SZ, "", true, ""},
        {"None", winreg::REG_NONE, bytes({1, 2}), false, ""},
        {"Link", winreg::REG_LINK, utf16(u"x"sv), false, ""},
        {"ResourceList", 8, bytes({1}), false, ""},
        {"FullResource", 9, bytes({1}), false, ""},
        {"Requirements", 10, bytes({1}), false, ""},
        {"OddType", 0x1234, bytes({1}), false, ""},
    };
    return cases;
}

model::RegEntry requestAll(std::string root, std::string key) {
    model::RegEntry entry{std::move(root), std::move(key), {}};
    for (auto& c : typeCases()) entry.Values.push_back(c.name);
    // Not in the table, so it shows what a reader reports for a value that is not there.
    entry.Values.push_back("Missing");
    entry.Values.push_back("sz");  // value names compare without regard to case
    return entry;
}

// Works through the fetcher interface, so all the readers are held to the same table. A failed
// ASSERT returns from this function only, and the calling test still goes on to its cleanup.
void expectTable(model::RegistryFetcher& reader, const model::RegEntry& entry) {
    bool is64 = reader.Is64BitWindows();
    ASSERT_TRUE(reader.IsKeyExists(entry, is64));
    model::FetchResult got = reader.FetchKVs(entry, is64);
    EXPECT_FALSE(got.error) << got.error.Message();
    // Every requested name gets its own entry, absent ones and "sz" beside "Sz" included: 37 cases
    // and 2 extras make 39. This has to come before the [] lookups below, which would insert a
    // name that was not there.
    EXPECT_EQ(got.values.size(), typeCases().size() + 2);
    for (auto& c : typeCases()) {
        // The checks share the same lines on every pass, so the trace tells which value failed.
        SCOPED_TRACE(std::string("value \"") + c.name + "\"");
        auto it = got.values.find(c.name);
        // Must stop here on a missing name, as the next lines dereference it.
        ASSERT_NE(it, got.values.end());
        EXPECT_EQ(it->second.Name, c.name);
        EXPECT_EQ(it->second.Exist, c.exist);
        EXPECT_EQ(it->second.Data, c.text);
    }
    EXPECT_FALSE(got.values["Missing"].Exist);
    EXPECT_TRUE(got.values["sz"].Exist);
    EXPECT_EQ(got.values["sz"].Data, "1.2.3");
}

std::string hexList(const std::string& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        // Room for two digits and the NUL.
        char buf[4];
        // Without the cast, a signed char of 0xFF would widen to a negative int and print as a run
        // of f digits instead of "ff".
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
        if (i) out += ',';
        out += buf;
    }
    return out;
}

}  // namespace

TEST(ValueTypes, ExportReaderGivesEachTypeItsText) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Types]\r\n";
    for (auto& c : typeCases()) {
        // The type number goes between the parentheses in hex, so 0x1234 is written as hex(1234).
        char type[16];
        std::snprintf(type, sizeof type, "%x", c.type);
        // In an export file @ names the default value. Other names are quoted without escaping, so
        // table names must not contain quotes or backslashes.
        text += *c.name ? std::string(1, '"').append(c.name).append(1, '"') : std::string("@");
        // Dword42 becomes "Dword42"=hex(4):2a,00,00,00. Using the hex form for every type puts the
        // exact bytes in the file, even those of a wrong size.
        text.append("=hex(").append(type).append("):").append(hexList(c.data)).append("\r\n");
    }
    auto reader = regfile::ReadExport(text, "types.reg");
    ASSERT_TRUE(reader) << reader.error().Message();
    expectTable(**reader, requestAll("HKEY_CURRENT_USER", "Software/Types"));
}

TEST(ValueTypes, HiveReaderGivesEachTypeItsText) {
    testsupport::HiveKeyContent types{"Types", {}, {}};
    for (auto& c : typeCases()) types.values.push_back({c.name, c.type, c.data});
    // Declared before the reader, so it is destroyed after it.
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "types.hive").string();
    ASSERT_EQ(testsupport::WriteHive(path, {"", {}, {types}}), "");
    // The hive's unnamed root is loaded as HKEY_CURRENT_USER\Software, which makes its subkey
    // Types answer to Software/Types.
    auto reader = hivefile::LoadHive(path, "HKEY_CURRENT_USER\\Software");
    ASSERT_TRUE(reader) << reader.error().Message();
    expectTable(**reader, requestAll("HKEY_CURRENT_USER", "Software/Types"));
}

TEST(ValueTypes, LiveReaderGivesEachTypeItsText) {
    if (!platform::registry::Available()) GTEST_SKIP() << "no registry on this platform";
    const uint32_t hkcu = 0x80000001;
    const std::string key = "Software\\RegscoutUnitTest\\Types";
    // Clears what a stopped earlier run may have left, as the ASSERT in the loop below can end the
    // test before its cleanup.
    ASSERT_EQ(testsupport::DeleteRegistryTree(hkcu, key), "");
    for (auto& c : typeCases()) ASSERT_EQ(testsupport::SetRegistryValue(hkcu, key, c.name, c.type, c.data), "") << c.name;
    winreg::Registry reader;
    expectTable(reader, requestAll("HKEY_CURRENT_USER", "Software/RegscoutUnitTest/Types"));
    // Removes the parent key, not just Types. The other live test uses the same parent, so the two
    // must not run at the same time.
    EXPECT_EQ(testsupport::DeleteRegistryTree(hkcu, "Software\\RegscoutUnitTest"), "");
}

TEST(ValueTypes, LiveReaderReadsValuesLargerThanItsFirstBuffer) {
    if (!platform::registry::Available()) GTEST_SKIP() << "no registry on this platform";
    const uint32_t hkcu = 0x80000001;
    const std::string key = "Software\\RegscoutUnitTest\\Large";
    // Has to stay larger than the reader's first buffer for the test to mean anything. REG_BINARY
    // comes back byte for byte, so the result can be compared with the input directly.
    std::string big(100000, 'x');
    ASSERT_EQ(testsupport::SetRegistryValue(hkcu, key, "Big", winreg::REG_BINARY, big), "");
    winreg::Registry reader;
    auto got = reader.FetchKVs({"HKEY_CURRENT_USER", "Software/RegscoutUnitTest/Large", {"Big"}}, true);
    // EXPECT rather than ASSERT, so that a mismatch still reaches the delete below.
    EXPECT_TRUE(got.values["Big"].Exist);
    EXPECT_EQ(got.values["Big"].Data, big);
    EXPECT_EQ(testsupport::DeleteRegistryTree(hkcu, "Software\\RegscoutUnitTest"), "");
}
