// Opening keys: root names, path forms and views, the same for the live registry and an export.
#include <gtest/gtest.h>

#include <memory>

#include "platform/registry.h"
#include "regscout/regfile/exportregistry.h"
#include "regscout/regfile/parser.h"
#include "regscout/winreg/valuetext.h"
#include "regscout/winreg/win.h"
#include "support/regwrite.h"

namespace {

using namespace regscout;

// Windows' predefined handle for HKEY_CURRENT_USER. The write helpers take this number, while the
// readers under test take the root by name.
constexpr uint32_t hkcu = 0x80000001;

struct PathCase {
    const char* root;
    // A std::string rather than a char pointer, because one case holds a NUL inside the key and
    // must keep the bytes after it.
    std::string key;
    bool exists;
};

// The same questions for every reader; what the live registry answers is what an export must answer.
const std::vector<PathCase>& pathCases() {
    // Only Paths\Sub is ever created, so Paths exists merely as its parent. Either slash works,
    // and doubled or trailing separators are tolerated, but a leading one fails. Case is ignored
    // in the key, not in the root name. An empty key opens the root itself. The length 36 counts
    // 31 characters up to Paths, the NUL and the four of "/Sub"; cut at the NUL, the path would
    // name an existing key.
    static const std::vector<PathCase> cases = {
        {"HKEY_CURRENT_USER", "Software/RegscoutUnitTest/Paths", true},
        {"HKEY_CURRENT_USER", "Software\\RegscoutUnitTest\\Paths\\Sub", true},
        {"HKEY_CURRENT_USER", "Software/RegscoutUnitTest\\Paths/Sub", true},
        {"HKEY_CURRENT_USER", "software/regscoutunittest/PATHS/sub", true},
        {"HKEY_CURRENT_USER", "Software/RegscoutUnitTest/Paths/", true},
        {"HKEY_CURRENT_USER", "/Software/RegscoutUnitTest/Paths", false},
        {"HKEY_CURRENT_USER", "Software//RegscoutUnitTest/Paths", true},
        {"HKEY_CURRENT_USER", "Software/RegscoutUnitTest/Paths//Sub//", true},
        {"HKEY_CURRENT_USER", "\\Software", false},
        {"HKEY_CURRENT_USER", "Software/RegscoutUnitTest/Nope", false},
        {"HKEY_CURRENT_USER", std::string("Software/RegscoutUnitTest/Paths\0/Sub", 36), false},
        {"HKEY_CURRENT_USER", "   ", false},
        {"HKEY_CURRENT_USER", "", true},
        {"HKEY_LOCAL_MACHINE", "", true},
        {"HKEY_USERS", "", true},
        {"HKEY_CLASSES_ROOT", "", true},
        {"HKEY_CURRENT_CONFIG", "", true},
        {"HKCU", "Software/RegscoutUnitTest/Paths", false},
        {"hkey_current_user", "Software/RegscoutUnitTest/Paths", false},
        {"HKEY_CURRENT_USER ", "", false},
        {"", "", false},
    };
    return cases;
}

// The reader must already hold Paths\Sub with V set to "leaf"; both callers arrange that first.
void expectPaths(model::RegistryFetcher& reader) {
    for (auto& c : pathCases()) {
        SCOPED_TRACE(std::string(c.root) + " | " + c.key);
        model::RegEntry entry{c.root, c.key, {"V"}};
        EXPECT_EQ(reader.IsKeyExists(entry, true), c.exists);
        model::FetchResult got = reader.FetchKVs(entry, true);
        // A failed ASSERT returns from this helper only, so the live test still goes on to delete
        // its keys.
        ASSERT_EQ(got.values.size(), 1u);
        // The error reports a missing key, not a missing value: Paths has no V, yet fetching V
        // from it must succeed.
        EXPECT_EQ(static_cast<bool>(got.error), !c.exists);
        if (!c.exists) {
            EXPECT_FALSE(got.values["V"].Exist);
        }
    }
    // Asking for no values reads none, and a value name holding a NUL is never found.
    model::RegEntry leaf{"HKEY_CURRENT_USER", "Software/RegscoutUnitTest/Paths/Sub", {}};
    EXPECT_TRUE(reader.FetchKVs(leaf, true).values.empty());
    // Three names with one repeated give two entries, since the name that is not found still gets
    // its own. The explicit length 3 keeps the NUL and the x, as a name cut to "V" would be found.
    leaf.Values = {"V", std::string("V\0x", 3), "V"};
    model::FetchResult got = reader.FetchKVs(leaf, true);
    EXPECT_EQ(got.values.size(), 2u);
    EXPECT_TRUE(got.values["V"].Exist);
    EXPECT_EQ(got.values["V"].Data, "leaf");
    EXPECT_FALSE(got.values[std::string("V\0x", 3)].Exist);
}

}  // namespace

TEST(KeyPaths, ExportReaderOpensKeysAsTheRegistryDoes) {
    // The export lists only the Sub key, so the reader has to supply Software, RegscoutUnitTest
    // and Paths as its parents.
    auto reader = regfile::ReadExport(
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\RegscoutUnitTest\\Paths\\Sub]\n"
        "\"V\"=\"leaf\"\n",
        "paths.reg");
    ASSERT_TRUE(reader) << reader.error().Message();
    expectPaths(**reader);
}

TEST(KeyPaths, LiveReaderOpensKeysAsTheRegistryDoes) {
    if (!platform::registry::Available()) GTEST_SKIP() << "no registry on this platform";
    const std::string key = "Software\\RegscoutUnitTest\\Paths\\Sub";
    // REG_SZ data is UTF-16LE: four letters of two bytes and a two-byte terminator make 10. The
    // helper returns an empty string on success.
    ASSERT_EQ(testsupport::SetRegistryValue(hkcu, key, "V", winreg::REG_SZ, std::string("l\0e\0a\0f\0\0\0", 10)), "");
    winreg::Registry reader;
    expectPaths(reader);
    // Deletes from RegscoutUnitTest down, which also removes the parents created along with Sub.
    EXPECT_EQ(testsupport::DeleteRegistryTree(hkcu, "Software\\RegscoutUnitTest"), "");
}

TEST(KeyPaths, MasksAskForQueryRightsInOneView) {
    // 0x001 is the right to query values; 0x100 selects the 64-bit view and 0x200 the 32-bit one.
    EXPECT_EQ(winreg::MaskFor(true), 0x101u);
    EXPECT_EQ(winreg::MaskFor(false), 0x201u);
    EXPECT_EQ(winreg::possibleRootKeys.size(), 6u);
    EXPECT_EQ(*winreg::RootHandle("HKEY_PERFORMANCE_DATA"), 0x80000004u);
    EXPECT_EQ(*winreg::RootHandle("HKEY_CURRENT_CONFIG"), 0x80000005u);
}

TEST(KeyPaths, ViewFollowsTheBuild) {
    if (!platform::registry::Available()) {
        EXPECT_FALSE(platform::registry::Is64BitWindows());
        EXPECT_FALSE(platform::registry::OpenKey(0x80000001, "", 0x101));
        // Returns instead of skipping, because the answers given without a registry have just been
        // checked.
        return;
    }
    // A 64-bit build runs on 64-bit Windows only and is never under WOW64; a 32-bit build asks IsWow64Process,
    // which must have been bound (the test machine's Windows is 64-bit).
    if (sizeof(void*) == 8) {
        EXPECT_FALSE(platform::registry::IsWow64());
        EXPECT_TRUE(platform::registry::Is64BitWindows());
    } else {
        EXPECT_EQ(platform::registry::Is64BitWindows(), platform::registry::IsWow64());
    }
    EXPECT_EQ(winreg::Registry().Is64BitWindows(), platform::registry::Is64BitWindows());
}

TEST(KeyPaths, LiveReaderReadsTheRequestedView) {
    if (!platform::registry::Available()) GTEST_SKIP() << "no registry on this platform";
    // HKLM\SOFTWARE is split into two views: a key made in the 64-bit view is missing from the 32-bit one.
    const uint32_t hklm = 0x80000002;
    // A REG_DWORD is stored little-endian, so the bytes 07 00 00 00 are the number 7, which the
    // reader returns as the text "7".
    ASSERT_EQ(testsupport::SetRegistryValue(hklm, "SOFTWARE\\RegscoutViewTest", "V", winreg::REG_DWORD,
                                            std::string("\x07\0\0\0", 4)), "");
    winreg::Registry reader;
    model::RegEntry entry{"HKEY_LOCAL_MACHINE", "SOFTWARE/RegscoutViewTest", {"V"}};
    // The checks from here on are EXPECTs, so a failure still reaches the deletion at the end.
    EXPECT_TRUE(reader.IsKeyExists(entry, true));
    EXPECT_FALSE(reader.IsKeyExists(entry, false));
    EXPECT_EQ(reader.FetchKVs(entry, true).values["V"].Data, "7");
    EXPECT_FALSE(reader.FetchKVs(entry, false).values["V"].Exist);
    EXPECT_EQ(testsupport::DeleteRegistryTree(hklm, "SOFTWARE\\RegscoutViewTest"), "");
}
