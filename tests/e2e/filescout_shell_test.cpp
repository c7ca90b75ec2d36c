// filescout as the agent starts it: configuration, time-out, failed reads, unknown paths, logging, closed pipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "platform/sysname.h"
#include "support/env.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace {

using testsupport::Run;
using testsupport::RunOptions;
using testsupport::TempDir;

// These two headers stand between "Connection: close" and the error code in an error answer. The
// tests compare the answers byte for byte, so their order here counts as much as their text.
const std::string kErrorHead =
    "Content-Type: text/plain\r\n"
    "Halvex-Plugin-Broker-Path: /errors\r\n";

// Builds the complete text of an error answer. X-Request-Id is blank even when the request carried
// an id: UnknownPathGetsNotFound sends 9 and still expects it empty. The body is passed apart from
// the code because a failed read answers with the code, a line feed and further detail; there the
// result serves as a prefix.
std::string errorAnswer(const std::string& statusLine, const std::string& code, const std::string& body) {
    return statusLine + "\r\nConnection: close\r\n" + kErrorHead + "Halvex-Plugin-Error-Code: " + code +
           "\r\nX-Request-Id: \r\n\r\n" + body;
}

// Runs filescout with the configuration file at cfg, its settings from the environment cleared.
testsupport::RunResult runAt(const std::string& cfg, RunOptions options, std::vector<std::string> extraArgs = {}) {
    // The clearing entries go in front, so that a variable set by a test stands after them. The
    // environment cases of RoutePathComesFromFileThenEnvironment need that later entry to win. The
    // options are a copy, so a caller can use its own again for a second run.
    options.env.insert(options.env.begin(), {{"FSO_COMMAND_PATH", std::nullopt},
                                             {"FSO_PLUGINPATH_FSO_COMMAND_PATH", std::nullopt},
                                             {"FSO_REQUESTTIMEOUT", std::nullopt},
                                             {"FSO_LOG_LEVEL", std::nullopt},
                                             {"FSO_FSO_LOG_LEVEL", std::nullopt}});
    std::vector<std::string> args{cfg};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return Run(testsupport::ProgramPath("filescout"), args, options);
}

// Runs filescout with a configuration file written from json (none: no file at all).
testsupport::RunResult runWith(const TempDir& dir, const std::optional<std::string>& json, RunOptions options,
                               std::vector<std::string> extraArgs = {}) {
    // Without json nothing is written, but a cfg.json left in dir by an earlier call stays and is
    // read again. CommandPathTemplates relies on this for its second run; a test that wants the
    // file missing needs a fresh directory.
    if (json) dir.Write("cfg.json", *json);
    return runAt((dir.path() / "cfg.json").string(), std::move(options), std::move(extraArgs));
}

// Steps one character past each hit, so overlapping hits would count separately ("aa" is found
// twice in "aaa"). The texts searched for in these tests cannot overlap themselves.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(FileScoutShell, SilentInputGetsOneTimeoutAnswer) {
    TempDir dir;
    RunOptions o;
    // Input left open but silent gives the reader neither bytes nor an end of file, so the
    // one-second limit has to produce the answer. Closed input would end the read at once with
    // ErrFileSystemLogMsgListener, as the "empty input" case below shows.
    o.closeInput = false;
    auto r = runWith(dir, R"({"requestTimeout":"1s"})", o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, errorAnswer("HTTP/1.1 500 Internal Server Error", "ErrRequestNotReceive", "ErrRequestNotReceive"));
    // The lower bound shows that the limit was really waited for, with a tenth of a second allowed
    // for differences in measuring.
    EXPECT_GE(r.seconds, 0.9);
    EXPECT_LT(r.seconds, 10);
    EXPECT_NE(r.err.find("ERROR  Error while handle request ErrRequestNotReceive:"), std::string::npos) << r.err;
}

TEST(FileScoutShell, FailedReadsAreAnsweredOnceAndAtOnce) {
    // inner is the text the answer must end with, the cause of the failed read. No bytes at all
    // give "EOF"; a head that stops before its blank line gives "unexpected EOF". Where inner is
    // empty, the ending is not checked.
    struct Case { const char* name; std::string input; std::string inner; } cases[] = {
        {"empty input", "", "EOF\n"},
        {"head cut short", "POST /filesystem/command HTTP/1.1\r\nX-Request-Id: 1\r\n", "unexpected EOF\n"},
        {"malformed request line", "HELLO\r\n\r\n", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions o;
        o.input = c.input;
        auto r = runWith(dir, R"({"requestTimeout":"20s"})", o);
        EXPECT_EQ(r.exitCode, 0);
        // The limit is set to 20 s, so an answer held back until the timer ran out could not
        // arrive within 10 s.
        EXPECT_LT(r.seconds, 10) << "the process waited for the timer after the reader had answered";
        // Reader and timer can each produce an answer; a second status line would mean that both
        // did.
        EXPECT_EQ(count(r.out, "HTTP/1.1"), 1u) << r.out;
        std::string head = errorAnswer("HTTP/1.1 500 Internal Server Error", "ErrFileSystemLogMsgListener",
                                       "ErrFileSystemLogMsgListener\n");
        // Just the beginning is compared exactly, since the detail after it holds source positions
        // that move with edits to the program.
        EXPECT_EQ(r.out.substr(0, head.size()), head);
        // The detailed form names the function that made the exception, with its file and line.
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\n\t\t[^\n]*answerFailedRead[^\n]*\n\t[^\n]+:[1-9][0-9]*\n")))
            << r.out;
        if (!c.inner.empty()) {
            EXPECT_EQ(r.out.substr(r.out.size() - c.inner.size()), c.inner);
        }
    }
}

TEST(FileScoutShell, UnknownPathGetsNotFound) {
    TempDir dir;
    RunOptions o;
    // Differs from the default path by its final slash alone, which is enough to make it another
    // path.
    o.input = "POST /filesystem/command/ HTTP/1.1\r\nX-Request-Id: 9\r\n\r\n";
    auto r = runWith(dir, "{}", o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, errorAnswer("HTTP/1.1 404 Not Found", "ErrInvalidPluginPath", "ErrInvalidPluginPath"));
}

TEST(FileScoutShell, RoutePathComesFromFileThenEnvironment) {
    // An unset variable and an empty one are different cases: nullopt leaves the default path in
    // force, while "" replaces it with a path that matches nothing. The third case asks for the
    // default path while the variable names another, which shows that the variable replaces the
    // default and does not add a second route.
    struct Case { const char* name; std::string json; std::optional<std::string> env; std::string path; bool routed; } cases[] = {
        {"default", "{}", std::nullopt, "/filesystem/command", true},
        {"variable", "{}", "/from/env", "/from/env", true},
        {"variable replaces the default", "{}", "/from/env", "/filesystem/command", false},
        {"file over variable", R"({"pluginPath":{"command":"/from/file"}})", "/from/env", "/from/file", true},
        {"empty variable routes nothing", "{}", "", "/filesystem/command", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions o;
        // With neither a task-input header nor a body, the request makes the command itself
        // complain, so the error code tells whether routing got that far.
        o.input = "POST " + c.path + " HTTP/1.1\r\n\r\n";
        o.env.push_back({"FSO_COMMAND_PATH", c.env});
        auto r = runWith(dir, c.json, o);
        EXPECT_EQ(r.exitCode, 0);
        // A routed request reaches the command, which refuses the blank task input.
        std::string want = c.routed ? "Halvex-Plugin-Error-Code: ErrTaskInputIsBlank\r\n"
                                    : "Halvex-Plugin-Error-Code: ErrInvalidPluginPath\r\n";
        EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    }
}

// A command path with a pattern routes as its pattern says; one that cannot be compiled routes nothing, and
// start-up says so once, with the reason, before any request is read.
TEST(FileScoutShell, CommandPathTemplates) {
    // The first two cases have braces inside the variable's pattern, so the variable must end at
    // the matching brace and not at the first one. "/x/a/c" fails because the class excludes the
    // slash. The last two cannot be compiled: one uses look-ahead, the other repeats 1001 times.
    struct Case { std::string command, path; bool routed; std::string warning; } cases[] = {
        {"/x/{v:[^/]{1,255}}", "/x/abc", true, ""},
        {"/x/{v:[^/]{1,255}}", "/x/a/c", false, ""},
        {"/x/{v:(?:(?=[^/]*$).)*}", "/x/abc", false,
         R"(command path "/x/{v:(?:(?=[^/]*$).)*}" cannot be compiled and matches no request: variable v: )"
         "look-around is not supported: (?="},
        {"/x/{v:x{1001}}", "/x/x", false,
         R"(command path "/x/{v:x{1001}}" cannot be compiled and matches no request: variable v: invalid repeat count: {1001})"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        RunOptions o;
        o.input = "POST " + c.path + " HTTP/1.1\r\n\r\n";
        // The command is put into the JSON as it stands, which works because these templates hold
        // no backslash or quote. A template with a backslash needs the doubling done in the next
        // test.
        auto r = runWith(dir, R"({"pluginPath":{"command":")" + c.command + R"("}})", o);
        EXPECT_EQ(r.exitCode, 0);
        std::string want = c.routed ? "Halvex-Plugin-Error-Code: ErrTaskInputIsBlank\r\n"
                                    : "Halvex-Plugin-Error-Code: ErrInvalidPluginPath\r\n";
        EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
        if (c.warning.empty()) {
            EXPECT_EQ(r.err.find("cannot be compiled"), std::string::npos) << r.err;
            continue;
        }
        // The two counts work together: one line mentions the failure, and that same line has the
        // exact level, path and reason.
        EXPECT_EQ(count(r.err, "cannot be compiled"), 1u) << r.err;
        EXPECT_EQ(count(r.err, " WARN   " + c.warning + "\n"), 1u) << r.err;
        // Said at start-up: also when no request ever comes.
        o.input = "";
        // Passing no json reuses the cfg.json written by the first run, so the same bad template
        // is loaded while the input ends at once.
        auto silent = runWith(dir, std::nullopt, o);
        EXPECT_EQ(count(silent.err, " WARN   " + c.warning + "\n"), 1u) << silent.err;
    }
}

// Templates whose meaning once differed from the reference engine's: each routes a request, or answers 404,
// as RE2 decides (the native unit tests hold the same templates against RE2 itself). Braces of the path are
// sent percent-encoded.
TEST(FileScoutShell, CommandPathTemplatesRouteAsTheReferenceEngineDecides) {
    // Two examples: {01} is not a valid repeat count, so a{01} stands for those five characters
    // and matches "/a%7B01%7D" but not "/a". In x{2}(?i){3} the {3} applies to x{2}, giving six
    // x's; the flag between them does not reach back, so "xxXxxx" is refused.
    struct Case { std::string command, target; bool routed; } cases[] = {
        {"/{x:(|a)*}{y:a*}", "/aa", true},
        {"/{v:(?i)[[:^upper:]]}", "/A", false},
        {"/{v:(?i)[[:^upper:]]}", "/1", true},
        {"/{v:a{01}}", "/a%7B01%7D", true},
        {"/{v:a{01}}", "/a", false},
        {"/{v:(?)a}", "/a", true},
        {"/{v:a*(?i)*}", "/aa", true},
        {"/{v:a*(?i)*}", "/aA", false},
        {"/{v:x{2}(?i){3}}", "/xxxxxx", true},
        {"/{v:x{2}(?i){3}}", "/xxXxxx", false},
        {"/{v:a*\\Q\\E*}", "/aa", true},
        {"/x/{v:\\{}", "/x/%7B", true},
        {"/x/{v:[^{]+}", "/x/ab", true},
        {"/x/{v:[^}]+}", "/x/ab", true},
        {"/x/{v:[^}]+}", "/x/a%7D", false},
        {"/x/{v:\\Q{\\E}", "/x/%7B", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.command + " on " + c.target);
        TempDir dir;
        RunOptions o;
        // An empty JSON list is a valid task input, so a routed request ends in 200 and not in the
        // blank-input error used as the sign of routing above.
        o.input = "POST " + c.target + " HTTP/1.1\r\nContent-Length: 2\r\n\r\n[]";
        // WARN keeps the lesser log lines out but lets a compile warning through, which the last
        // check of the loop needs to mean anything.
        std::string json = R"({"logLevel":"WARN","pluginPath":{"command":")";
        // Doubles backslashes, so that \Q in a template reaches the program as \Q after the JSON
        // is read. Quotes are not escaped, so a template here must not contain one.
        for (char ch : c.command) json += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        auto r = runWith(dir, json + R"("}})", o);
        EXPECT_EQ(r.exitCode, 0);
        if (c.routed) {
            EXPECT_TRUE(r.out.starts_with("HTTP/1.1 200 OK\r\n")) << r.out;
            EXPECT_NE(r.out.find("\r\nHalvex-Plugin-Broker-Path: /filesystem\r\n"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, errorAnswer("HTTP/1.1 404 Not Found", "ErrInvalidPluginPath", "ErrInvalidPluginPath"));
        }
        EXPECT_EQ(r.err.find("cannot be compiled"), std::string::npos) << r.err;
    }
}

// Empty alternatives count toward the size bound: a command path of 32,000 of them is refused, with its
// reason, at the cost of a few milliseconds of processor time (once quadratic: seconds).
TEST(FileScoutShell, CommandPathOfManyEmptyAlternativesIsRefusedQuickly) {
    TempDir dir;
    RunOptions o;
    o.input = "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n[]";
    // The same request to a literal command path first: the processor time a start costs here. (Under Wine a
    // process's times count much besides the program's own work.)
    auto literal = runWith(dir, R"({"logLevel":"WARN","pluginPath":{"command":"/a"}})", o);
    EXPECT_TRUE(literal.out.starts_with("HTTP/1.1 200 OK\r\n")) << literal.out;
    // An "a" followed by 32,000 bars: each bar opens one more alternative, and all of those are
    // empty.
    const std::string command = "/{v:a" + std::string(32000, '|') + "}";
    auto r = runWith(dir, R"({"logLevel":"WARN","pluginPath":{"command":")" + command + R"("}})", o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, errorAnswer("HTTP/1.1 404 Not Found", "ErrInvalidPluginPath", "ErrInvalidPluginPath"));
    // The log shortens the long path; the reason comes whole.
    EXPECT_EQ(count(r.err, " WARN   command path \"/{v:a|||"), 1u) << r.err.substr(0, 300);
    // Checked apart from the beginning of the line, because the shortened path between the two has
    // no fixed text here. The quote at the front ties the reason to the end of that path.
    EXPECT_EQ(count(r.err, "\" cannot be compiled and matches no request: variable v: pattern too large: over 5000 "
                           "instructions\n"), 1u) << r.err.substr(0, 300);
    // Judged by processor time, not by the clock.
    ASSERT_GE(literal.cpuSeconds, 0);
    ASSERT_GE(r.cpuSeconds, 0);
    // The bound is relative to the baseline: if the literal path took 0.2 s, this run must stay
    // under 1.2 s, however slow a plain start is on the machine.
    EXPECT_LT(r.cpuSeconds, literal.cpuSeconds + 1.0);
    std::printf("processor time: literal command path %.3f s, 32,000 empty alternatives %.3f s\n", literal.cpuSeconds,
                r.cpuSeconds);
}

// The time limit covers matching the path: the costliest template the limits accept, against a path as long
// as a request head allows, would keep the matcher busy for a minute; the answer comes at the limit.
TEST(FileScoutShell, TimeLimitCoversMatchingTheRoute) {
    TempDir dir;
    RunOptions o;
    // 1,048,476 x's and 19 further bytes of request line and line ends make 1,048,495 bytes, just
    // below 1 MiB (1,048,576). A longer path could fail as a head and leave the matcher untested.
    o.input = "POST /" + std::string((1 << 20) - 100, 'x') + " HTTP/1.1\r\n\r\n";
    o.timeoutMs = 60000;
    // The 1664 repeats are split into 1000 and 664 because a single count above 1000 is refused,
    // as the {1001} case above shows. Each repeated x* can take any share of the x's, which is
    // what makes the matching costly.
    auto r = runWith(dir, R"({"requestTimeout":"1s","pluginPath":{"command":"/{v:(?:x*){1000}(?:x*){664}}"}})", o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, errorAnswer("HTTP/1.1 500 Internal Server Error", "ErrRequestNotReceive", "ErrRequestNotReceive"));
    EXPECT_LT(r.seconds, 20);
    // A template that failed to compile would match no request and spend no time matching, so the
    // test would show nothing about the limit.
    EXPECT_EQ(r.err.find("cannot be compiled"), std::string::npos) << r.err;
}

TEST(FileScoutShell, ConfigurationFailuresExitWithStatusOne) {
    // Messages whose full wording is known are compared whole (exact); for the others the start is
    // enough, as the rest is not fixed here. The failure is reported as bare text on standard
    // output, without an HTTP head.
    struct Case { const char* name; std::optional<std::string> json; std::string wantPrefix; bool exact; } cases[] = {
        {"missing file", std::nullopt, "Error while reading config: open ", false},
        {"empty file", "", "Error while reading config: EOF", true},
        {"not JSON", "nope", "Error while reading config: ", false},
        {"number for a text", R"({"logLevel":1})",
         "Error while reading config: json: cannot unmarshal number into field logLevel of type string", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions o;
        // The request itself is well formed, so the exit status can come from the configuration
        // alone.
        o.input = "POST /filesystem/command HTTP/1.1\r\n\r\n";
        auto r = runWith(dir, c.json, o);
        EXPECT_EQ(r.exitCode, 1);
        if (c.exact) {
            EXPECT_EQ(r.out, c.wantPrefix);
        } else {
            EXPECT_EQ(r.out.rfind(c.wantPrefix, 0), 0u) << r.out;
        }
        EXPECT_EQ(r.out.find('\n'), std::string::npos) << "no line break after the message";
        EXPECT_EQ(r.err, "");
    }
}

TEST(FileScoutShell, FiveArgumentsMakeAnEmptyFirstOneAnEmptyPath) {
    TempDir dir;
    dir.Write("filesystem_agent_plugin_cfg.json", "{}");
    RunOptions o;
    // The default configuration file is looked up by its bare name, so the program has to start in
    // the folder that holds it.
    o.workdir = dir.str();
    o.input = "GET /x HTTP/1.1\r\n\r\n";
    auto fewer = testsupport::Run(testsupport::ProgramPath("filescout"), {"", "log"}, o);
    EXPECT_EQ(fewer.exitCode, 0) << "an empty first argument gives the default file";
    // The first argument is the same empty text as before; the number of arguments alone decides
    // whether it means the default file or is taken as a path, which then cannot be read.
    auto five = testsupport::Run(testsupport::ProgramPath("filescout"), {"", "log", "3", "4", "5"}, o);
    EXPECT_EQ(five.exitCode, 1);
    EXPECT_EQ(five.out.rfind("Error while reading config: ", 0), 0u);
}

TEST(FileScoutShell, LogLinesGoToStandardErrorInTheLineFormat) {
    // Level names depend on case: "debug" is not taken as DEBUG, yet it does not silence the log
    // either. Lines still come, just without the debug ones.
    struct Case { const char* level; bool debugLines; bool anyLines; } cases[] = {
        {"DEBUG", true, true}, {"debug", false, true}, {"OFF", false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.level);
        TempDir dir;
        RunOptions o;
        o.input = "POST /filesystem/command HTTP/1.1\r\nHalvex-Plugin-Task-Input: []\r\nX-Request-Id: 7\r\n\r\n";
        auto r = runWith(dir, std::string(R"({"logLevel":")") + c.level + "\"}", o);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
        // The answer to an empty list ends in the JSON text null, not in an empty array.
        EXPECT_EQ(r.out.substr(r.out.size() - 4), "null");
        // The id field holds the request's id, 7, or a dash. The source position is a bare file
        // name, without folders, and a line number that does not start with zero. Level names are
        // padded to six characters, and one more space precedes the message.
        std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d FILESYSTEM-PLUGIN (-|7) [^ /\\:]+:[1-9]\d*: (ERROR |INFO  |DEBUG ) .*)");
        size_t lines = 0;
        bool sawDebug = false;
        // Walks the log line by line; a last line without its line feed stops the test. An empty
        // log skips the loop and leaves lines at 0, as the OFF case expects.
        for (size_t at = 0; at < r.err.size();) {
            size_t end = r.err.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "every record ends with a line feed";
            std::string l = r.err.substr(at, end - at);
            EXPECT_TRUE(std::regex_match(l, line)) << l;
            // The two spaces are the padding of the level field and the separator after it.
            sawDebug |= l.find(" DEBUG  ") != std::string::npos;
            ++lines;
            at = end + 1;
        }
        EXPECT_EQ(sawDebug, c.debugLines);
        EXPECT_EQ(lines > 0, c.anyLines) << r.err;
    }
}

TEST(FileScoutShell, ClosedStandardOutputIsALoggedErrorNotACrash) {
    TempDir dir;
    RunOptions o;
    // With nobody left to read the output, writing the answer fails. On POSIX systems such a write
    // also raises SIGPIPE, which would end a process that leaves it at its default, so exit status
    // 0 shows that the program outlived it.
    o.closeOutputEarly = true;
    o.input = "POST /nowhere HTTP/1.1\r\n\r\n";
    auto r = runWith(dir, "{}", o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("Error while sending response: "), std::string::npos) << r.err;
}

namespace {

bool onWindows() { return platform::SystemName() == "windows"; }

// A UNC share \\SERVER\share for the test: Wine serves \\SERVER\SHARE from the folder
// dosdevices\unc\SERVER\SHARE of its prefix. None where that is not known (not under Wine).
struct WineShare {
    // Both members stay empty when there is no share. The destructor tests server before removing
    // anything, and the test below reads an empty unc as "no share here".
    std::filesystem::path server;
    std::string unc;

    WineShare() {
        auto prefix = testsupport::GetEnv("WINEPREFIX");
        if (!prefix) return;
        // A random name keeps runs that share one prefix apart, so that the destructor does not
        // remove a folder another run is using.
        std::string name = "scout-e2e-" + std::to_string(std::random_device()());
        // Wine maps drive Z: to the root of the Unix file system by default, which turns the
        // prefix, a Unix path, into one that a Windows program can open.
        server = std::filesystem::path("Z:" + *prefix) / "dosdevices" / "unc" / name;
        std::filesystem::create_directories(server / "share");
        unc = "\\\\" + name + "\\share";
    }
    ~WineShare() {
        // The overload with an error code does not throw when removal fails; an exception leaving
        // a destructor would end the whole test program.
        std::error_code ec;
        if (!server.empty()) std::filesystem::remove_all(server, ec);
    }
};

}  // namespace

// The configuration file named in each form a Windows path can take: cleaning the path keeps its volume.
TEST(FileScoutShell, ConfigurationPathInEveryForm) {
    // The route "/found" exists through this file alone, so reaching the command proves that the
    // very file was read. A path resolved wrongly would give exit status 1 or a 404.
    const std::string json = R"({"pluginPath":{"command":"/found"}})";
    TempDir dir;
    dir.Write("cfg.json", json);
    struct Case {
        std::string name, path, workdir;
    };
    // The folder "none" is not there, so the path has to be reduced to "cfg.json" as text before
    // it is opened; a system that follows each part would fail at "none".
    std::vector<Case> cases = {{"relative through a folder that does not exist", "none/../cfg.json", dir.str()}};
    // Declared outside the Windows block so that the shared folder lasts until the loop below has
    // run every case.
    WineShare share;
    if (onWindows()) {
        std::string full = dir.str();
        // The forms below are built from a path that begins with a drive letter, a colon and a
        // backslash: "drive-relative" takes the first two characters, and the prefixed forms need
        // a full drive path behind them.
        ASSERT_EQ(full.substr(1, 2), ":\\") << full;
        std::string slashed = full;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        cases.insert(cases.end(), {
            {"drive", full + "\\none\\..\\cfg.json", ""},
            {"forward slashes", slashed + "/cfg.json", ""},
            {"verbatim", "\\\\?\\" + full + "\\cfg.json", ""},
            {"device", "\\\\.\\" + full + "\\none\\..\\cfg.json", ""},
            {"drive-relative", full.substr(0, 2) + "cfg.json", dir.str()},
            {"relative with backslashes", "none\\..\\.\\cfg.json", dir.str()},
        });
        if (!share.unc.empty()) {
            // The stream is a temporary, closed at the end of this statement, so the file is
            // complete before the program reads it.
            std::ofstream(share.server / "share" / "cfg.json", std::ios::binary) << json;
            std::string slashedUnc = share.unc;
            std::replace(slashedUnc.begin(), slashedUnc.end(), '\\', '/');
            // In the second form the first ".." cancels "none" and the next has nothing left to
            // remove: \\S\share\none\..\..\cfg.json still means \\S\share\cfg.json. The verbatim
            // form drops the two leading backslashes of the share's name, giving
            // \\?\UNC\S\share\cfg.json.
            cases.insert(cases.end(), {
                {"UNC", share.unc + "\\cfg.json", ""},
                {"UNC, with .. that cannot climb above the share", share.unc + "\\none\\..\\..\\cfg.json", ""},
                {"UNC, forward slashes", slashedUnc + "/cfg.json", ""},
                {"verbatim UNC", "\\\\?\\UNC\\" + share.unc.substr(2) + "\\cfg.json", ""},
            });
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.path);
        RunOptions o;
        o.workdir = c.workdir;
        o.input = "POST /found HTTP/1.1\r\n\r\n";
        auto r = runAt(c.path, o);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        // Routed by the file's setting, the request reaches the command, which refuses the blank task input.
        EXPECT_NE(r.out.find("Halvex-Plugin-Error-Code: ErrTaskInputIsBlank\r\n"), std::string::npos) << r.out;
    }
    // Skipping comes last, so the forms that need no share have been checked by then, and their
    // failures still count.
    if (onWindows() && share.unc.empty()) GTEST_SKIP() << "the UNC forms need a share; Wine makes one from its prefix";
}
