// RegEntry's two path forms, the registry result JSON and the registry mock.
#include <gtest/gtest.h>

#include "apimodel/registry/registry.h"
#include "regscout/model/reg.h"
#include "regscout/model/registry_mock.h"

using regscout::model::RegEntry;

// FullPath joins root and key with one backslash and leaves the key as written, but a key of
// nothing but blanks counts as empty and yields the root alone. WinPath trims nothing, so a key of
// two spaces and a tab comes back unchanged from it.
TEST(RegEntry, FullPathKeepsTheKeyAndWinPathConvertsSlashes) {
    struct Case { const char *root, *key, *full, *win; } cases[] = {
        {"HKEY_LOCAL_MACHINE", "SOFTWARE/Example", "HKEY_LOCAL_MACHINE\\SOFTWARE/Example", "SOFTWARE\\Example"},
        {"HKEY_LOCAL_MACHINE", "SOFTWARE/Example/App", "HKEY_LOCAL_MACHINE\\SOFTWARE/Example/App", "SOFTWARE\\Example\\App"},
        {"HKEY_CURRENT_USER", "", "HKEY_CURRENT_USER", ""},
        {"HKEY_CURRENT_USER", "  \t", "HKEY_CURRENT_USER", "  \t"},
        {"HKEY_USERS", " a/b ", "HKEY_USERS\\ a/b ", " a\\b "},
        {"HKEY_USERS", "a\\b/c", "HKEY_USERS\\a\\b/c", "a\\b\\c"},
        {"", "", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " | " + c.key);
        RegEntry e{c.root, c.key, {}};
        EXPECT_EQ(e.FullPath(), c.full);
        EXPECT_EQ(e.WinPath(), c.win);
        // Asked for as written, the key's slashes are part of its names; the reported path is the same.
        e.KeepSlashes = true;
        EXPECT_EQ(e.FullPath(), c.full);
        // The expected value is c.key here, since KeepSlashes turns off the conversion checked
        // above: a\b/c stays as it is instead of becoming a\b\c.
        EXPECT_EQ(e.WinPath(), c.key);
    }
}

// path, exist and timestamp are written even when empty, false or null. values and data disappear
// when empty, so a value that exists with empty data differs from a missing one in exist alone.
TEST(RegistryJson, WritesMembersInOrderAndLeavesOutEmptyOnes) {
    // 1551676167 seconds are 2019-03-04T05:09:27 UTC, and the remaining 123456700 ns print as
    // .1234567, without the trailing zeros.
    auto t = std::make_shared<const common::UnixNanos>(common::UnixNanos{1551676167123456700});
    std::vector<registry::Data> list = {
        {"HKEY_LOCAL_MACHINE\\SOFTWARE/Example", true, t,
         {{"Version", "1.2.3", true}, {"Missing", "", false}, {"Empty", "", true}, {"<b>", "\xff\x00", true}}},
        {"HKEY_CURRENT_USER\\Software/None", false, t, {}},
        {"", false, nullptr, {}},
    };
    list[0].Values[3].Data = std::string("\xff\x00", 2);
    auto json = registry::EncodeDataList(list);
    ASSERT_TRUE(json) << json.error().Message();
    EXPECT_EQ(*json,
              R"([{"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/Example","exist":true,"timestamp":"2019-03-04T05:09:27.1234567Z",)"
              R"("values":[{"name":"Version","data":"1.2.3","exist":true},{"name":"Missing","exist":false},)"
              R"({"name":"Empty","exist":true},{"name":"\u003cb\u003e","data":"\ufffd\u0000","exist":true}]},)"
              R"({"path":"HKEY_CURRENT_USER\\Software/None","exist":false,"timestamp":"2019-03-04T05:09:27.1234567Z"},)"
              R"({"path":"","exist":false,"timestamp":null}])");
    EXPECT_EQ(*registry::EncodeDataList({}), "[]");
}

TEST(RegistryMock, AnswersFromItsBuiltInTable) {
    auto mock = regscout::model::NewRegistryMock();
    mock->Init();
    struct Case {
        RegEntry entry;
        bool exists;
        std::vector<std::string> names;  // what FetchKVs gives, in map order
    } cases[] = {
        {{"HKEY_LOCAL_MACHINE", "test1/path1/subpath1", {"name1"}}, true, {"name1", "name11"}},
        {{"HKEY_LOCAL_MACHINE", "test1/path1/subpath1", {"other"}}, true, {"name1", "name11"}},
        {{"HKEY_LOCAL_MACHINE", "test1\\path1\\subpath1", {"name1"}}, false, {}},
        {{"HKEY_LOCAL_MACHINE", "TEST1/path1/subpath1", {}}, false, {}},
        {{"HKEY_CURRENT_USER", "test2/path2", {}}, true, {"name2"}},
        {{"HKEY_CLASSES_ROOT", "test3/path3/subpath3", {}}, true, {}},
        {{"HKEY_USERS", "test4", {}}, true, {}},
        {{"HKEY_PERFORMANCE_DATA", "test5", {"x"}}, true, {}},
        {{"HKEY_CURRENT_CONFIG", "test5", {"x"}}, false, {}},
    };
    EXPECT_TRUE(mock->Is64BitWindows());
    for (auto& c : cases) {
        SCOPED_TRACE(c.entry.FullPath());
        EXPECT_EQ(mock->IsKeyExists(c.entry, false), c.exists);
        // The names in the entry do not filter the answer: asking subpath1 for "other" still gives
        // name1 and name11. Keys match exactly, so backslashes or "TEST1" find nothing.
        auto got = mock->FetchKVs(c.entry, true);
        std::vector<std::string> names;
        for (auto& [name, value] : got.values) {
            EXPECT_EQ(value.Name, name);
            EXPECT_TRUE(value.Exist);
            EXPECT_EQ(value.Data, "");
            names.push_back(name);
        }
        EXPECT_EQ(names, c.names);
        // A key with no values, such as test4, is still a success: an empty map and an empty
        // message.
        EXPECT_EQ(got.error.Message(), c.exists ? "" : "key not found");
    }
}

TEST(RegistryMock, InstanceMadeAtStartUpIsFilled) {
    // The ASSERT ends the test before the calls below would go through a null pointer.
    ASSERT_NE(regscout::model::RegMock, nullptr);
    EXPECT_TRUE(regscout::model::RegMock->IsKeyExists({"HKEY_USERS", "test4", {}}, true));
    EXPECT_EQ(regscout::model::DefaultKeys.size(), 5u);
}
