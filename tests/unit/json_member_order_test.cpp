// JSON input read in document order: a member that repeats a key (in any letter case) counts where it occurs
// last, also when the key repeats exactly around a variant in another case.
#include <gtest/gtest.h>

#include "filescout/model/config.h"
#include "regscout/handler/command.h"
#include "support/env.h"
#include "support/tempdir.h"

TEST(JsonMemberOrder, ConfigurationTakesTheLastMemberInTheFile) {
    testsupport::ScopedEnv env({{"FSO_LOG_LEVEL", std::nullopt}, {"FSO_FSO_LOG_LEVEL", std::nullopt},
                                {"FSO_COMMAND_PATH", std::nullopt}, {"FSO_PLUGINPATH_FSO_COMMAND_PATH", std::nullopt},
                                {"FSO_DATA_PATH", std::nullopt}, {"FSO_AGENTPATH_FSO_DATA_PATH", std::nullopt}});
    struct Case {
        const char* json;
        std::string level, command, data = "/filesystem";
    } cases[] = {
        {R"({"logLevel":"A","x":1,"LOGLEVEL":"B","logLevel":"C"})", "C", "/filesystem/command"},
        {R"({"LogLevel":"A","logLevel":"B","LogLevel":"C","logLevel":null})", "C", "/filesystem/command"},
        {R"({"pluginPath":{"command":"/a","COMMAND":"/b","command":"/c"}})", "", "/c"},
        {R"({"PluginPath":{"command":"/a"},"pluginPath":{"command":"/b"},"PluginPath":{}})", "", "/b"},
        // A repeated group adds to what the earlier one set.
        {R"({"agentPath":{"data":""},"agentPath":{}})", "", "/filesystem/command", ""},
        {R"({"agentPath":{"data":"/d"},"pluginPath":{"command":"/c"},"AGENTPATH":{"x":1}})", "", "/c", "/d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        testsupport::TempDir dir;
        auto cfg = filescout::model::ReadConfigFromJSON(dir.Write("cfg.json", c.json));
        ASSERT_TRUE(cfg) << cfg.error().Message();
        EXPECT_EQ(cfg->LogLevel, c.level);
        EXPECT_EQ(cfg->PluginPath.Command, c.command);
        EXPECT_EQ(cfg->AgentPath.Data, c.data);
    }
}

TEST(JsonMemberOrder, RegistryEntryTakesTheLastMemberInTheTaskInput) {
    auto entries = regscout::handler::DecodeEntries(
        R"([{"root":"HKEY_USERS","ROOT":"HKEY_LOCAL_MACHINE","root":"HKEY_CURRENT_USER","key":"a","Key":"b","key":"c"}])");
    ASSERT_TRUE(entries) << entries.error().Message();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].Root, "HKEY_CURRENT_USER");
    EXPECT_EQ((*entries)[0].Key, "c");
}
