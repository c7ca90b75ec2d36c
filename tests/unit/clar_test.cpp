// Start-up arguments: the configuration and log paths.
#include <gtest/gtest.h>

#include "common/clar/serviceInit.h"

// Feeds four argument lists to the service set-up and reads both paths back; an argument that is
// absent or empty leaves its default standing.
TEST(ServiceInit, NonEmptyArgumentsReplaceTheDefaults) {
    struct Case { std::vector<std::string> args; const char* config; const char* log; } cases[] = {
        {{"prog"}, "def.json", "def.log"},
        {{"prog", "my.json"}, "my.json", "def.log"},
        {{"prog", "", "my.log"}, "def.json", "my.log"},
        {{"prog", "a.json", "b.log", "extra"}, "a.json", "b.log"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        auto& s = clar::GetServiceInit();
        // 1 and 2 are the positions of the two paths, position 0 being the program name.
        s.SetupOsArgs("def.json", "def.log", c.args, 1, 2);
        EXPECT_EQ(s.GetConfigPath(), c.config);
        EXPECT_EQ(s.GetLogFilePath(), c.log);
    }
}
