// Both programs given a start-up file that is not a regular file: refused at once with the configuration
// failure, never waited on.
#include <gtest/gtest.h>

#include "agentrun.h"
#include "support/silentpipe.h"

namespace {

using namespace e2e;

TEST(StartupFiles, PipesAndDevicesAreRefusedAtOnce) {
    TempDir dir;
    testsupport::SilentPipe pipe(dir);
    ASSERT_EQ(pipe.error(), "");
    struct Case {
        std::string what, path, reason;
    };
    // On Windows the pipe's one instance is taken by the first program that opens it, so the later opens
    // find it busy: both ways of meeting a pipe are covered.
    std::vector<Case> cases = {
        {"pipe nobody writes to", pipe.path(), "Is a pipe or FIFO, not a regular file"},
        {"null device", testsupport::NullDevice(), "Is a device, not a regular file"},
    };
    if (!onWindows()) cases.push_back({"endless device", "/dev/zero", "Is a device, not a regular file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions o;
        o.input = post(filescout, "[]");
        o.timeoutMs = 10000;
        auto env = clearedEnvironment();
        o.env.insert(o.env.begin(), env.begin(), env.end());
        auto asConfig = testsupport::Run(testsupport::ProgramPath("filescout"), {c.path}, o);
        EXPECT_FALSE(asConfig.timedOut);
        EXPECT_EQ(asConfig.exitCode, 1);
        EXPECT_EQ(asConfig.out, "Error while reading config: open " + c.path + ": " + c.reason);

        o.input = post(regscout, "[]");
        auto asExport = run(regscout, dir, json{{"registryFile", c.path}}.dump(), o);
        EXPECT_FALSE(asExport.timedOut);
        EXPECT_EQ(asExport.exitCode, 1);
        EXPECT_EQ(asExport.out, "Error while reading config: " + c.path + ": " + c.reason);
        EXPECT_LT(asConfig.seconds + asExport.seconds, 8.0);
    }
}

}  // namespace
