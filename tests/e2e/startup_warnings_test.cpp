// Both programs configured so that every request fails: start-up says why in one WARN line, before any
// request is read.
#include <gtest/gtest.h>

#include "agentrun.h"

namespace {

using namespace e2e;

struct WarningCase {
    std::string what;
    std::string cfg;                                    // the configuration file, logLevel WARN added
    std::optional<std::pair<std::string, std::string>>  // a variable of the program, e.g. {"COMMAND_PATH", ""}
        variable;
    std::string warning;  // the WARN line's message; empty: no WARN line at all
    std::string code;     // the error code of the answer
};

std::vector<WarningCase> warningCases() {
    const std::string emptyPath = "command path is empty and matches no request: every request is answered "
                                  "ErrInvalidPluginPath";
    auto notPositive = [](const std::string& text) {
        return "request time limit \"" + text +
               "\" is not positive: every request is answered ErrRequestNotReceive at once";
    };
    return {
        {"empty command path in the file", R"({"pluginPath":{"command":""}})", std::nullopt, emptyPath,
         "ErrInvalidPluginPath"},
        {"command path variable set to the empty text", "{}", std::pair{"COMMAND_PATH", ""}, emptyPath,
         "ErrInvalidPluginPath"},
        {"time limit 0", R"({"requestTimeout":"0"})", std::nullopt, notPositive("0"), "ErrRequestNotReceive"},
        {"time limit 0s from the variable", "{}", std::pair{"REQUESTTIMEOUT", "0s"}, notPositive("0s"),
         "ErrRequestNotReceive"},
        {"negative time limit", R"({"requestTimeout":"-1.5s"})", std::nullopt, notPositive("-1.5s"),
         "ErrRequestNotReceive"},
        // Working settings, and a limit that cannot be read (5 s is used, with an ERROR line): no warning.
        // A request that reaches its command is refused there for its blank task input.
        {"working settings", R"({"requestTimeout":"20s"})", std::nullopt, "", "ErrTaskInputIsBlank"},
        {"unreadable time limit", R"({"requestTimeout":"20"})", std::nullopt, "", "ErrTaskInputIsBlank"},
    };
}

TEST(StartupWarnings, EveryRequestRefusedIsExplainedAtStartUp) {
    for (const Program* p : {&filescout, &regscout}) {
        const std::string prefix = p == &filescout ? "FSO_" : "REG_";
        for (const WarningCase& c : warningCases()) {
            SCOPED_TRACE(p->name + ": " + c.what);
            TempDir dir;
            json cfg = json::parse(c.cfg);
            cfg["logLevel"] = "WARN";
            RunOptions o;
            o.timeoutMs = 60000;
            if (c.variable) o.env.push_back({prefix + c.variable->first, c.variable->second});
            // The request waits whole on standard input from the start: a limit of zero turns it away all
            // the same.
            o.input = post(*p, "");
            auto r = run(*p, dir, cfg.dump(), o);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(count(r.err, " WARN "), c.warning.empty() ? 0u : 1u) << r.err;
            if (!c.warning.empty()) {
                EXPECT_EQ(count(r.err, " WARN   " + c.warning + "\n"), 1u) << r.err;
            }
            Answer a = answerOf(r);
            EXPECT_NE(a.head.find("\r\nHalvex-Plugin-Error-Code: " + c.code + "\r\n"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
