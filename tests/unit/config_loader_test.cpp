// Configuration loading: file over environment over defaults, key matching, first value only, failures.
#include <gtest/gtest.h>

#include "common/config/loader.h"
#include "filescout/model/config.h"
#include "support/env.h"
#include "support/tempdir.h"

namespace {

using testsupport::ScopedEnv;
using Vars = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Every variable the filesystem configuration reads, unset, so the host's environment cannot leak in.
Vars cleared(Vars overrides) {
    Vars v = {{"FSO_PLUGINPATH_FSO_COMMAND_PATH", std::nullopt}, {"FSO_COMMAND_PATH", std::nullopt},
              {"FSO_AGENTPATH_FSO_DATA_PATH", std::nullopt},      {"FSO_DATA_PATH", std::nullopt},
              {"FSO_REQUESTTIMEOUT", std::nullopt},                {"FSO_FSO_LOG_LEVEL", std::nullopt},
              {"FSO_LOG_LEVEL", std::nullopt}};
    // Appended, not merged: a name such as FSO_DATA_PATH then stands twice, first unset and then
    // with the case's value, so the tests rely on the later entry winning.
    v.insert(v.end(), overrides.begin(), overrides.end());
    return v;
}

}  // namespace

// A composed variable name is the prefix FSO, the enclosing field in capitals and the declared
// name, as in FSO_PLUGINPATH_FSO_COMMAND_PATH; it is preferred to the declared name alone. A field
// with no declared name ends in its own, as in FSO_REQUESTTIMEOUT. Being present is what counts,
// not being non-empty: an empty variable replaces the default, and so does empty text in the file,
// while null in the file leaves what the environment or the default gave.
TEST(FileSystemConfig, PrecedenceIsFileThenEnvironmentThenDefault) {
    struct Case {
        const char* name;
        std::string json;
        Vars env;
        // Wanted results after all three sources are applied. With nothing set they are
        // /filesystem/command, /filesystem and two empty texts, so a case repeats these for the
        // fields it leaves alone.
        std::string command, data, timeout, level;
    } cases[] = {
        {"defaults", "{}", {}, "/filesystem/command", "/filesystem", "", ""},
        {"declared variables", "{}", {{"FSO_COMMAND_PATH", "/c"}, {"FSO_DATA_PATH", "/d"}, {"FSO_LOG_LEVEL", "DEBUG"}},
         "/c", "/d", "", "DEBUG"},
        {"composed names win over declared ones",
         "{}",
         {{"FSO_PLUGINPATH_FSO_COMMAND_PATH", "/composed"}, {"FSO_COMMAND_PATH", "/declared"},
          {"FSO_FSO_LOG_LEVEL", "WARN"}, {"FSO_LOG_LEVEL", "INFO"}},
         "/composed", "/filesystem", "", "WARN"},
        {"undeclared leaf uses prefix and field", "{}", {{"FSO_REQUESTTIMEOUT", "10s"}}, "/filesystem/command",
         "/filesystem", "10s", ""},
        {"empty variable counts as set", "{}", {{"FSO_COMMAND_PATH", ""}}, "", "/filesystem", "", ""},
        {"file wins over environment", R"({"pluginPath":{"command":"/file"}})", {{"FSO_COMMAND_PATH", "/env"}},
         "/file", "/filesystem", "", ""},
        {"keys match without regard to case", R"({"PLUGINPATH":{"Command":"/x"},"LogLevel":"TRACE"})", {}, "/x",
         "/filesystem", "", "TRACE"},
        {"null keeps the value", R"({"pluginPath":null,"agentPath":{"data":null},"logLevel":null})",
         {{"FSO_DATA_PATH", "/env"}}, "/filesystem/command", "/env", "", ""},
        {"empty object keeps the variable", R"({"pluginPath":{}})", {{"FSO_COMMAND_PATH", "/env"}}, "/env",
         "/filesystem", "", ""},
        {"unknown keys are ignored", R"({"other":[1,2],"requestTimeout":"1s"})", {}, "/filesystem/command",
         "/filesystem", "1s", ""},
        {"only the first JSON value is read", R"({"logLevel":"ERROR"} this is not read {)", {}, "/filesystem/command",
         "/filesystem", "", "ERROR"},
        {"file may set empty text", R"({"agentPath":{"data":""}})", {}, "/filesystem/command", "", "", ""},
        {"top-level null keeps everything", "null", {}, "/filesystem/command", "/filesystem", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        // The loader reads the process environment, so the variables must be in place before the
        // call and the guard must live through it. A fresh guard for each case keeps one case's
        // values out of the next.
        ScopedEnv env(cleared(c.env));
        auto cfg = filescout::model::ReadConfigFromJSON(dir.Write("cfg.json", c.json));
        ASSERT_TRUE(cfg) << cfg.error().Message();
        EXPECT_EQ(cfg->PluginPath.Command, c.command);
        EXPECT_EQ(cfg->AgentPath.Data, c.data);
        EXPECT_EQ(cfg->RequestTimeout, c.timeout);
        EXPECT_EQ(cfg->LogLevel, c.level);
    }
}

// Only the start of each message is compared, since the rest may vary: the text for a missing
// file, for one, goes on after "open " with details of the path and the system.
TEST(FileSystemConfig, FailuresCarryTheDecoderOrSystemError) {
    struct Case { const char* name; std::optional<std::string> json; std::string wantPrefix; } cases[] = {
        {"empty file", "", "EOF"},
        {"white space only", " \n\t", "EOF"},
        {"cut short", R"({"logLevel":)", "unexpected EOF"},
        {"syntax error", "{x}", "parse error"},
        {"number for a text", R"({"logLevel":5})", "json: cannot unmarshal number into field logLevel of type string"},
        {"text for an object", R"({"pluginPath":"x"})", "json: cannot unmarshal string into field pluginPath of type object"},
        {"array at the top", "[]", "json: cannot unmarshal array"},
        {"missing file", std::nullopt, "open "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        ScopedEnv env(cleared({}));
        // An empty optional means no file is written at all, which differs from empty text: the
        // latter makes a file of zero bytes and must end in EOF, the former must fail at opening.
        std::string path = c.json ? dir.Write("cfg.json", *c.json) : (dir.path() / "missing.json").string();
        auto cfg = filescout::model::ReadConfigFromJSON(path);
        ASSERT_FALSE(cfg);
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // for a message with the wanted prefix and npos for every other.
        EXPECT_EQ(cfg.error().Message().rfind(c.wantPrefix, 0), 0u) << cfg.error().Message();
    }
}

// Works on the text alone; none of these paths needs to exist. In a/b/../../.. the first two steps
// up cancel b and a, and the third has nothing left to cancel, so it stays as "..". Below a root
// it is dropped instead, which turns /../a into /a.
TEST(CleanPath, ResolvesLexically) {
    // The host's separator is learned from the function itself: it is the second character of the
    // cleaned a/b. The table can then be written with forward slashes and converted by s before
    // comparing.
    const char sep = config::CleanPath("a/b")[1];
    auto s = [&](std::string p) { for (char& ch : p) if (ch == '/') ch = sep; return p; };
    struct Case { const char* in; const char* want; } cases[] = {
        {"", "."}, {".", "."}, {"a//b", "a/b"}, {"a/./b/", "a/b"}, {"a/../b", "b"}, {"../a", "../a"},
        {"/../a", "/a"}, {"a/b/../../..", ".."}, {"/", "/"}, {"cfg.json", "cfg.json"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(config::CleanPath(c.in), s(c.want));
    }
}

// The volume is set apart first and only the remainder is cleaned, so ".." can never eat into it.
// What happens to a leading ".." depends on whether a separator follows the volume:
// C:\..\..\cfg.json is rooted and loses both, while C:..\a\..\cfg.json is relative and keeps the
// first. An empty relative remainder becomes ".", hence C: gives "C:.".
TEST(CleanPath, WindowsSyntaxKeepsEveryVolumeForm) {
    struct Case { const char* in; const char* want; } cases[] = {
        // Drive.
        {R"(C:\cfg\agent\..\cfg.json)", R"(C:\cfg\cfg.json)"},
        {R"(C:\..\..\cfg.json)", R"(C:\cfg.json)"},
        {R"(C:\)", R"(C:\)"},
        {R"(c:\a\.\\b\)", R"(c:\a\b)"},
        // Drive-relative: the current directory of that drive; ".." may still climb out of it.
        {"C:cfg.json", "C:cfg.json"},
        {R"(C:..\a\..\cfg.json)", R"(C:..\cfg.json)"},
        {"C:", "C:."},
        {R"(C:a\..)", "C:."},
        // Rooted on the current drive.
        {R"(\cfg\..\..\cfg.json)", R"(\cfg.json)"},
        // UNC: server and share form the volume, and ".." stops there.
        {R"(\\server\share\cfg.json)", R"(\\server\share\cfg.json)"},
        {R"(\\server\share\a\..\..\..\cfg.json)", R"(\\server\share\cfg.json)"},
        {R"(\\server\share)", R"(\\server\share)"},
        {R"(\\server\share\)", R"(\\server\share\)"},
        {R"(\\server\share\\dir\.\cfg.json)", R"(\\server\share\dir\cfg.json)"},
        // Verbatim forms are the system's own: given back as they are, "." and ".." included.
        {R"(\\?\C:\cfg\cfg.json)", R"(\\?\C:\cfg\cfg.json)"},
        {R"(\\?\C:\cfg\..\cfg.json)", R"(\\?\C:\cfg\..\cfg.json)"},
        {R"(\\?\UNC\server\share\cfg.json)", R"(\\?\UNC\server\share\cfg.json)"},
        // Device forms: the device, or the UNC share through it, is the volume.
        {R"(\\.\C:\cfg\..\cfg.json)", R"(\\.\C:\cfg.json)"},
        {R"(\\.\UNC\server\share\..\cfg.json)", R"(\\.\UNC\server\share\cfg.json)"},
        // Forward slashes separate too, in every form, and come out as backslashes.
        {"C:/cfg/./cfg.json", R"(C:\cfg\cfg.json)"},
        {"//server/share/a/../cfg.json", R"(\\server\share\cfg.json)"},
        {"//./C:/cfg.json", R"(\\.\C:\cfg.json)"},
        {R"(/\server/share\cfg.json)", R"(\\server\share\cfg.json)"},
        // Relative.
        {"cfg.json", "cfg.json"},
        {R"(a\..\..\cfg.json)", R"(..\cfg.json)"},
        {"./cfg.json", "cfg.json"},
        {"", "."},
        // Not a drive: a colon later in the name, or no letter before it.
        {"1:cfg.json", "1:cfg.json"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        // With the syntax passed in, the result does not depend on the host, so the wanted texts
        // are compared as written, with no change of separators.
        EXPECT_EQ(config::CleanPath(c.in, config::PathSyntax::Windows), c.want);
    }
}

// Only the forward slash separates here and there are no volumes. C:\a\..\cfg.json is therefore
// one single name and comes back whole, whereas in C:/a/../cfg.json the C: is an ordinary element
// and a is cancelled. A double slash at the front shrinks to one, so //srv/share/../cfg.json can
// climb out of share.
TEST(CleanPath, PosixSyntaxTakesBackslashesAsNameCharacters) {
    struct Case { const char* in; const char* want; } cases[] = {
        {"//srv/share/../cfg.json", "/srv/cfg.json"},
        {R"(\\server\share\cfg.json)", R"(\\server\share\cfg.json)"},
        {R"(C:\a\..\cfg.json)", R"(C:\a\..\cfg.json)"},
        {"C:/a/../cfg.json", "C:/cfg.json"},
        {"a/../../cfg.json", "../cfg.json"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(config::CleanPath(c.in, config::PathSyntax::Posix), c.want);
    }
}
