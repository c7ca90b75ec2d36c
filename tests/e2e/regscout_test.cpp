// regscout as the agent starts it: the worked example, every value type from the live registry and from an
// export, configuration, and the shell's answers with regscout's texts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/registry.h"
#include "regscout/hivefile/mount.h"
#include "regscout/regfile/parser.h"
#include "support/hivelog.h"
#include "support/hivewrite.h"
#include "support/process.h"
#include "support/regwrite.h"
#include "support/tempdir.h"

namespace {

using testsupport::RunOptions;
using testsupport::TempDir;

// The environment names that runRegscout and the silent-input test clear in the child. A setting
// that regscout reads under a name not listed here would leak in from the shell that runs the
// tests and could change an answer, so a new variable has to be added to this list too.
const std::vector<std::string> regVariables = {"REG_PLUGINPATH_REG_COMMAND_PATH", "REG_COMMAND_PATH",
                                               "REG_AGENTPATH_REG_DATA_PATH",     "REG_DATA_PATH",
                                               "REG_LOGLEVEL",                    "REG_REQUESTTIMEOUT",
                                               "REG_REGISTRYFILE",                "REG_REGISTRYMOUNT"};

// The length is that of the body in bytes, not characters, which keeps it right for the UTF-8
// names sent by NamesBeyondAsciiMatchInAnyCaseLikeTheRegistry. The default id is the one
// successHead expects back, so the two defaults have to change together.
std::string post(const std::string& path, const std::string& body, const std::string& id = "42") {
    return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nX-Request-Id: " + id +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Runs regscout with args and input, every REG_ variable unset unless env sets it.
testsupport::RunResult runRegscout(std::vector<std::string> args, std::string input,
                                   std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                                   std::string workdir = {}, std::function<void(long)> beforeInput = {}) {
    // Collects everything the child needs before it starts; beforeInput is given the child's
    // process id, which HiveCutShortUnderTheProgramGivesOneErrorAnswer uses to act between
    // start-up and the request.
    RunOptions o;
    o.beforeInput = std::move(beforeInput);
    for (auto& v : regVariables) o.env.emplace_back(v, std::nullopt);
    // The order matters: the caller's pairs follow the unset entries, so a name present in both
    // lists ends up with the caller's value. With the two steps swapped, REG_REGISTRYFILE and the
    // others could not be set by a test.
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.input = std::move(input);
    o.workdir = std::move(workdir);
    return testsupport::Run(testsupport::ProgramPath("regscout"), args, o);
}

// Binary mode keeps CR LF pairs and hive bytes as they are on disk. A file that cannot be opened
// gives an empty string and no error, which the /proc polling further down relies on when the
// process is not there to be read.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces a time only if it is UTC to the second with an optional fraction that does not end in
// zero. "12:00:00.12Z" becomes T, but "12:00:00.120Z" stays as it is and makes the comparison
// fail, so the format is checked along with the rest. The bare T is not valid JSON and cannot be
// mistaken for real output.
std::string withoutTimes(const std::string& text) {
    return std::regex_replace(text, std::regex(R"re("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z")re"),
                              R"("timestamp":T)");
}

// The head is compared as text, so the order and spelling of the headers count, as does the blank
// line at the end; callers append the JSON body directly. The broker argument is the configured
// data path, and the default here is the one used when nothing sets it.
std::string successHead(const std::string& id = "42", const std::string& broker = "/registry/data") {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\nHalvex-Plugin-Broker-Path: " + broker +
           "\r\nHalvex-Plugin-Persist-Data: true\r\nX-Request-Id: " + id + "\r\n\r\n";
}

// An error answer carries an empty X-Request-Id even when the request sent one, as the tests that
// post with id 42 show. Some callers pass the full body and compare everything; others pass an
// empty or partial body and compare only the start of the output, because details follow.
std::string errorAnswer(const std::string& statusLine, const std::string& code, const std::string& body) {
    return statusLine + "\r\nConnection: close\r\nContent-Type: text/plain\r\nHalvex-Plugin-Broker-Path: /errors\r\n"
                        "Halvex-Plugin-Error-Code: " + code + "\r\nX-Request-Id: \r\n\r\n" + body;
}

// A path as a JSON string's content.
std::string jsonPath(const std::string& path) { return std::regex_replace(path, std::regex(R"(\\)"), R"(\\)"); }

// The export files are looked up beside the test executable, not in the working directory, so the
// tests can be started from anywhere. Whether a registry is available also decides the path
// separator.
std::string fixture(const std::string& name) {
    return testsupport::ExecutableDir() + (platform::registry::Available() ? "\\fixtures\\" : "/fixtures/") + name;
}

// One request that covers the value types and the ways of writing a key. It mixes slashes and
// doubled backslashes between levels, and the key "text/plain" is reached with backslashes because
// its own name holds a slash. The last value repeats Dword42 in lower case, and the last entry
// uses HKLM, which is not accepted as a root name. The answer must echo each path and name as it
// was asked for.
const std::string fixtureRequest =
    R"([{"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/RegscoutFixture","values":["","Text","Dword42","DwordMax",)"
    R"("Dword3Bytes","DwordBigEndian","QwordMax","Multi","MultiOneNul","MultiUnterminated","Binary","Expand","None",)"
    R"("Empty","Quoted","Unicode","Removed","Missing","dword42"]},)"
    R"({"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE\\RegscoutFixture\\EmptyKey"},)"
    R"({"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE\\RegscoutFixture\\text/plain","values":["Slash"]},)"
    R"({"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/RegscoutFixture/EmptyKey","values":["x"]},)"
    R"({"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/RegscoutFixture/Gone","values":["Left"]},)"
    R"({"root":"HKLM","key":"SOFTWARE/RegscoutFixture"}])";

// What every reader must answer for the fixture, the times aside.
const std::string fixtureAnswer =
    R"([{"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/RegscoutFixture","exist":true,"timestamp":T,"values":[)"
    R"({"name":"","data":"default text","exist":true},{"name":"Text","data":"1.2.3","exist":true},)"
    R"({"name":"Dword42","data":"42","exist":true},{"name":"DwordMax","data":"4294967295","exist":true},)"
    R"({"name":"Dword3Bytes","exist":false},{"name":"DwordBigEndian","exist":false},)"
    R"({"name":"QwordMax","data":"18446744073709551615","exist":true},{"name":"Multi","data":"a,,b","exist":true},)"
    R"({"name":"MultiOneNul","data":"abc","exist":true},{"name":"MultiUnterminated","data":"a,b","exist":true},)"
    R"({"name":"Binary","data":"\ufffd\u0000","exist":true},{"name":"Expand","data":"%SystemRoot%\\system32","exist":true},)"
    R"({"name":"None","exist":false},{"name":"Empty","exist":true},)"
    R"({"name":"Quoted","data":"say \"hi\" \\ \u003c\u0026\u003e","exist":true},)"
    "{\"name\":\"Unicode\",\"data\":\"caf\xC3\xA9 \xE2\x82\xAC\",\"exist\":true},"
    R"({"name":"Removed","exist":false},{"name":"Missing","exist":false},{"name":"dword42","data":"42","exist":true}]},)"
    R"({"path":"HKEY_LOCAL_MACHINE\\SOFTWARE\\RegscoutFixture\\EmptyKey","exist":true,"timestamp":T},)"
    R"({"path":"HKEY_LOCAL_MACHINE\\SOFTWARE\\RegscoutFixture\\text/plain","exist":true,"timestamp":T,)"
    R"("values":[{"name":"Slash","data":"in the name","exist":true}]},)"
    R"({"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/RegscoutFixture/EmptyKey","exist":true,"timestamp":T,"values":[{"name":"x","exist":false}]},)"
    R"({"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/RegscoutFixture/Gone","exist":false,"timestamp":T,"values":[{"name":"Left","exist":false}]},)"
    R"({"path":"HKLM\\SOFTWARE/RegscoutFixture","exist":false,"timestamp":T}])";

// Shared by the export, hive and live registry tests, so that all of them are held to the same
// bytes. The exit code check prints standard error, since that is where the reason for a failure
// is logged.
void expectFixtureAnswer(const testsupport::RunResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(withoutTimes(r.out), successHead() + fixtureAnswer);
    // The times are taken from the raw output, before withoutTimes removes them. A set keeps
    // distinct values only, so six entries with the same time give size 1; a time read anew for
    // each entry would give more, and an answer with no times at all would give 0. Both fail.
    std::set<std::string> times;
    std::regex time(R"re("timestamp":"([^"]*)")re");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), time), end; it != end; ++it) times.insert((*it)[1]);
    EXPECT_EQ(times.size(), 1u) << "one time for the whole answer";
}

}  // namespace

// The first entry names two values, one present and one not; the second has no "values" member,
// and its answer then has none either. The root is joined to the key with a backslash, while the
// slash inside "SOFTWARE/Example" is returned as sent.
TEST(RegScout, AnswersTheWorkedExample) {
    TempDir dir;
    std::string reg = dir.Write("example.reg",
                                "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Example]\r\n"
                                "\"Version\"=\"1.2.3\"\r\n");
    // An empty JSON object leaves each setting to the environment or its default. A file of zero
    // bytes would not do: ConfigurationFailuresEndStartUp expects that to stop the program.
    std::string cfg = dir.Write("cfg.json", "{}");
    std::string body =
        R"([{"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/Example","values":["Version","Missing"]},{"root":"HKEY_CURRENT_USER","key":"Software/None"}])";
    // The export is named through the environment here;
    // ExportsInEitherEncodingAnswerLikeTheRegistry names it through the configuration file, so
    // both ways in are covered.
    auto r = runRegscout({cfg}, post("/registry/keyValue", body), {{"REG_REGISTRYFILE", reg}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(withoutTimes(r.out),
              successHead() +
                  R"([{"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/Example","exist":true,"timestamp":T,"values":[{"name":"Version","data":"1.2.3","exist":true},{"name":"Missing","exist":false}]},)"
                  R"({"path":"HKEY_CURRENT_USER\\Software/None","exist":false,"timestamp":T}])");
    EXPECT_EQ(r.err, "") << "level ERROR by default, and nothing failed";
}

// The two fixture files are expected to give byte for byte the same answer, so a difference in
// decoding shows up as a difference in the text. The trace names the file that failed.
TEST(RegScout, ExportsInEitherEncodingAnswerLikeTheRegistry) {
    TempDir dir;
    for (const char* file : {"regscout_types.reg", "regscout_types_utf8.reg"}) {
        SCOPED_TRACE(file);
        // The path goes through jsonPath because a Windows path holds backslashes, which would
        // otherwise be read as JSON escapes. The same file name is written again on each pass, so
        // the second export's configuration replaces the first.
        std::string cfg = dir.Write("cfg.json", R"({"registryFile":")" + jsonPath(fixture(file)) + "\"}");
        expectFixtureAnswer(runRegscout({cfg}, post("/registry/keyValue", fixtureRequest)));
    }
}

TEST(RegScout, LiveRegistryAnswersTheImportedFixture) {
    if (!platform::registry::Available()) GTEST_SKIP() << "no registry on this platform";
    // The ctest fixture "live_registry" imports the export into the 64-bit view before this test (and removes it
    // after), with the 64-bit reg.exe whatever this program's word size.
    const uint32_t hklm = 0x80000002;
    // The import pads a 3-byte DWORD to four; the odd length is written as it is.
    ASSERT_EQ(testsupport::SetRegistryValue(hklm, "SOFTWARE\\RegscoutFixture", "Dword3Bytes", 4, "\x01\x02\x03"), "");
    TempDir dir;
    // With no registry file named in the configuration or the environment, the program reads the
    // live registry, which is what this test is about.
    std::string cfg = dir.Write("cfg.json", "{}");
    expectFixtureAnswer(runRegscout({cfg}, post("/registry/keyValue", fixtureRequest)));
}

// Values and names as a fresh Wine prefix holds them: a key whose name holds a slash, asked for with backslashes
// between its levels (and missing with slashes between them all), and a multi-string whose last string lacks
// its terminator.
TEST(RegScout, LiveRegistryAnswersSlashedKeyNamesAndUnterminatedMultiStrings) {
    // The keys asked for come with a Wine installation, so they can only be found where a registry
    // is available.
    if (!platform::registry::Available()) GTEST_SKIP() << "no registry on this platform";
    // The backslashes are doubled inside a raw string, so this text is already escaped for JSON.
    // That lets the same constant be placed in the request and in the expected answer without any
    // conversion.
    const std::string directPlay = R"(SOFTWARE\\Microsoft\\DirectPlay\\Service Providers\\Internet TCP/IP Connection For DirectPlay)";
    const std::string request =
        R"([{"root":"HKEY_LOCAL_MACHINE","key":")" + directPlay + R"(","values":["Path"]},)"
        R"({"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/Microsoft/DirectPlay/Service Providers/Internet TCP/IP Connection For DirectPlay"},)"
        R"({"root":"HKEY_LOCAL_MACHINE","key":"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\WINE\\WINEBUS","values":["HardwareId"]}])";
    TempDir dir;
    auto r = runRegscout({dir.Write("cfg.json", "{}")}, post("/registry/keyValue", request));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The multi-string holds an empty string between its two others, and joining with commas keeps
    // it: "root\winebus", "" and "C:\windows\inf" give two commas in a row. The last string is
    // whole although its terminator is absent.
    EXPECT_EQ(withoutTimes(r.out),
              successHead() + R"([{"path":"HKEY_LOCAL_MACHINE\\)" + directPlay +
                  R"(","exist":true,"timestamp":T,"values":[{"name":"Path","data":"dpwsockx.dll","exist":true}]},)"
                  R"({"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/Microsoft/DirectPlay/Service Providers/Internet TCP/IP Connection For DirectPlay","exist":false,"timestamp":T},)"
                  R"({"path":"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\ROOT\\WINE\\WINEBUS","exist":true,"timestamp":T,)"
                  R"("values":[{"name":"HardwareId","data":"root\\winebus,,C:\\windows\\inf","exist":true}]}])");
}

// Names beyond ASCII asked for in another case: an export answers as the registry does, which compares each
// UTF-16 unit by its simple uppercase. ß has none, and the micro sign's (capital mu) does not map back to it.
TEST(RegScout, NamesBeyondAsciiMatchInAnyCaseLikeTheRegistry) {
    // The stored names are "Ключ", "Grüße", "Wert" and "µ". The request changes the case of each
    // letter that has a one-to-one counterpart and leaves ß alone. The third value name is a Greek
    // capital mu, not a Latin M, and has to be missing; GRÜSSE has to be missing too, because ß is
    // not expanded to two letters.
    const std::string request =
        R"([{"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/RegscoutFold/КЛЮЧ/GRÜßE","values":["WERT","µ","Μ"]},)"
        R"({"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/RegscoutFold/ключ/GRÜSSE"}])";
    // One expected text for both readers: it is compared first with the export's answer and then,
    // where there is a registry, with the live one. That the two agree is the point of the test,
    // so it should not be split into two versions.
    const std::string answer =
        successHead() +
        R"([{"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/RegscoutFold/КЛЮЧ/GRÜßE","exist":true,"timestamp":T,"values":[)"
        R"({"name":"WERT","data":"gefunden","exist":true},{"name":"µ","data":"micro","exist":true},{"name":"Μ","exist":false}]},)"
        R"({"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/RegscoutFold/ключ/GRÜSSE","exist":false,"timestamp":T}])";
    TempDir dir;
    std::string cfg = dir.Write("cfg.json", "{}");
    std::string reg = dir.Write("fold.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\RegscoutFold\\Ключ\\Grüße]\r\n"
                                            "\"Wert\"=\"gefunden\"\r\n\"µ\"=\"micro\"\r\n");
    auto r = runRegscout({cfg}, post("/registry/keyValue", request), {{"REG_REGISTRYFILE", reg}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(withoutTimes(r.out), answer) << "from the export";

    // A plain return and not a skip: the export half has already run and its result should count
    // as a pass or a failure on a platform without a registry.
    if (!platform::registry::Available()) return;
    const uint32_t hklm = 0x80000002;
    const std::string key = "SOFTWARE\\RegscoutFold\\Ключ\\Grüße";
    // The strings are written out as UTF-16LE with their terminator. The explicit lengths are
    // needed because the literal would otherwise end at its first zero byte: "gefunden" is 8
    // letters, so 8 * 2 + 2 = 18 bytes, and "micro" is 5 * 2 + 2 = 12.
    const std::string text = std::string("g\0e\0f\0u\0n\0d\0e\0n\0\0\0", 18), micro("m\0i\0c\0r\0o\0\0\0", 12);
    ASSERT_EQ(testsupport::SetRegistryValue(hklm, key, "Wert", 1, text), "");
    ASSERT_EQ(testsupport::SetRegistryValue(hklm, key, "µ", 1, micro), "");
    // The same configuration as before but without REG_REGISTRYFILE, so this run goes to the live
    // registry.
    r = runRegscout({cfg}, post("/registry/keyValue", request));
    // The key is removed as soon as the program has answered and before the answer is checked, so
    // that a wrong answer does not leave the test's key behind in the registry.
    EXPECT_EQ(testsupport::DeleteRegistryTree(hklm, "SOFTWARE\\RegscoutFold"), "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(withoutTimes(r.out), answer) << "from the live registry";
}

// Turns a key as the export parser holds it into the form the hive writer takes, calling itself
// for each subkey. The parser's maps are keyed by folded names, which are dropped here; the name
// kept is the one inside the value or key, so the hive has the original case. The bytes pass
// through unchanged, odd lengths included.
testsupport::HiveKeyContent hiveContent(const regscout::regfile::HiveKey& key) {
    testsupport::HiveKeyContent content{key.name, {}, {}};
    for (const auto& [folded, value] : key.values) content.values.push_back({value.name, value.type, value.bytes});
    for (const auto& [folded, sub] : key.subkeys) content.subkeys.push_back(hiveContent(*sub));
    return content;
}

// The export fixture's HKEY_LOCAL_MACHINE\SOFTWARE written as a hive, for the same expected answer as the export
// and the registry.
std::string fixtureHive(const TempDir& dir) {
    auto exported = regscout::regfile::LoadExportFile(fixture("regscout_types_utf8.reg"));
    // This helper returns a value, so the ASSERT macros of GoogleTest cannot be used in it. A
    // failed load is recorded here, and the early return below then gives a path at which no hive
    // was written, so the calling test fails as well.
    EXPECT_TRUE(exported) << exported.error().Message();
    const std::string path = (dir.path() / "regscout_types.hive").string();
    if (!exported) return path;
    const std::vector<std::string> software{"SOFTWARE"};
    // The SOFTWARE key itself becomes the root of the hive. RegscoutFixture therefore sits
    // directly below the hive's root, and the full path only comes back when the hive is mounted
    // at HKEY_LOCAL_MACHINE\SOFTWARE.
    EXPECT_EQ(testsupport::WriteHive(path, hiveContent(*exported->Find("HKEY_LOCAL_MACHINE", software))), "");
    return path;
}

TEST(RegScout, HiveFileAnswersLikeTheRegistry) {
    TempDir dir;
    std::string hive = fixtureHive(dir);
    // The mount supplies the part of the path that the hive does not hold. With it the request for
    // SOFTWARE/RegscoutFixture finds the hive's own RegscoutFixture, and the shared expected
    // answer fits without change.
    std::string cfg = dir.Write("cfg.json", R"({"registryFile":")" + jsonPath(hive) +
                                                R"(","registryMount":"HKEY_LOCAL_MACHINE\\SOFTWARE"})");
    expectFixtureAnswer(runRegscout({cfg}, post("/registry/keyValue", fixtureRequest)));
    // From the environment, the mount's key in another case and with slashes.
    std::string empty = dir.Write("empty.json", "{}");
    expectFixtureAnswer(runRegscout({empty}, post("/registry/keyValue", fixtureRequest),
                                    {{"REG_REGISTRYFILE", hive}, {"REG_REGISTRYMOUNT", "HKEY_LOCAL_MACHINE/software/"}}));

    // Mounted by default at HKEY_LOCAL_MACHINE, the same keys sit one level higher; keys outside the hive are
    // missing, while the root keys and the keys on the way to the mount point exist.
    std::string body =
        R"([{"root":"HKEY_LOCAL_MACHINE","key":"RegscoutFixture","values":["Text"]},)"
        R"({"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/RegscoutFixture"},{"root":"HKEY_CURRENT_USER","values":["x"]},)"
        R"({"root":"HKEY_CURRENT_USER","key":"RegscoutFixture"}])";
    // No mount is given, so "RegscoutFixture" is found right under HKEY_LOCAL_MACHINE and
    // "SOFTWARE/RegscoutFixture" is not. The entry for HKEY_CURRENT_USER has no key, and its path
    // is the root name alone with no backslash after it.
    auto r = runRegscout({empty}, post("/registry/keyValue", body), {{"REG_REGISTRYFILE", hive}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(withoutTimes(r.out),
              successHead() +
                  R"([{"path":"HKEY_LOCAL_MACHINE\\RegscoutFixture","exist":true,"timestamp":T,"values":[{"name":"Text","data":"1.2.3","exist":true}]},)"
                  R"({"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/RegscoutFixture","exist":false,"timestamp":T},)"
                  R"({"path":"HKEY_CURRENT_USER","exist":true,"timestamp":T,"values":[{"name":"x","exist":false}]},)"
                  R"({"path":"HKEY_CURRENT_USER\\RegscoutFixture","exist":false,"timestamp":T}])");
}

// An independent reader confirms that the fixture hive holds the export's content. It shows a multi-string
// with its empty strings left out, text it cannot show as raw bytes, and a slash in a key name as %2F.
TEST(RegScout, HiveFixtureHoldsTheExportContent) {
    if (platform::registry::Available()) GTEST_SKIP() << "the independent reader runs natively";
    TempDir dir;
    // The hive comes from the same helper as in HiveFileAnswersLikeTheRegistry, so this checks the
    // input of that test. If the writer and regscout's reader shared a mistake about the format,
    // the answers there could still match; a separate tool would not agree.
    auto r = testsupport::Run("/usr/bin/reglookup", {"-H", "-p", "/RegscoutFixture", fixtureHive(dir)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Some stored values differ from what regscout answers, and this is where that can be seen.
    // Dword3Bytes really has three bytes, None really holds 01 02 and DwordBigEndian holds 42, yet
    // all three are answered as missing; so the cause is the type or the length and not a gap in
    // the fixture.
    EXPECT_EQ(r.out,
              "/RegscoutFixture,KEY,,1970-01-01 00:00:00\n"
              "/RegscoutFixture/,SZ,default text,\n"
              "/RegscoutFixture/Binary,BINARY,%FF%00,\n"
              "/RegscoutFixture/Dword3Bytes,DWORD,%01%02%03,\n"
              "/RegscoutFixture/Dword42,DWORD,0x0000002A,\n"
              "/RegscoutFixture/DwordBigEndian,DWORD_BE,0x0000002A,\n"
              "/RegscoutFixture/DwordMax,DWORD,0xFFFFFFFF,\n"
              "/RegscoutFixture/Empty,SZ,,\n"
              "/RegscoutFixture/Expand,EXPAND_SZ,%25SystemRoot%25\\system32,\n"
              "/RegscoutFixture/Multi,MULTI_SZ,a|b,\n"
              "/RegscoutFixture/MultiOneNul,MULTI_SZ,abc,\n"
              "/RegscoutFixture/MultiUnterminated,MULTI_SZ,a|b,\n"
              "/RegscoutFixture/None,NONE,%01%02,\n"
              "/RegscoutFixture/Quoted,SZ,say %22hi%22 \\ <&>,\n"
              "/RegscoutFixture/QwordMax,QWORD,0xFFFFFFFFFFFFFFFF,\n"
              "/RegscoutFixture/Text,SZ,1.2.3,\n"
              "/RegscoutFixture/Unicode,SZ,c%00a%00f%00%E9%00 %00%AC %00%00,\n"
              "/RegscoutFixture/EmptyKey,KEY,,1970-01-01 00:00:00\n"
              "/RegscoutFixture/text%2Fplain,KEY,,1970-01-01 00:00:00\n"
              "/RegscoutFixture/text%2Fplain/Slash,SZ,in the name,\n");
}

// The hive is read where a request needs it: a file cut short once the program has started makes the lookups
// that reach past its new end come short. The request still gets exactly one answer, an error that says what
// happened.
TEST(RegScout, HiveCutShortUnderTheProgramGivesOneErrorAnswer) {
    if (platform::registry::Available()) GTEST_SKIP() << "start-up is seen through /proc";
    TempDir dir;
    testsupport::HiveKeyContent content;
    std::string body = "[";
    // Each of the 200 keys has 2000 bytes of data, about 400,000 bytes in all, and the request
    // asks for every one. Whatever the layout, most of that data lies beyond the 8192 bytes that
    // remain after the cut, so the request is certain to reach past the new end.
    for (int i = 0; i < 200; ++i) {
        std::string name = "Key" + std::to_string(i);
        content.subkeys.push_back({name, {{"Data", 3, std::string(2000, 'x')}}, {}});
        body += std::string(i ? "," : "") + R"({"root":"HKEY_LOCAL_MACHINE","key":")" + name + R"(","values":["Data"]})";
    }
    body += "]";
    const std::string hive = (dir.path() / "cut.hive").string();
    ASSERT_EQ(testsupport::WriteHive(hive, content), "");
    // Guards the premise of the test: the file has to be far larger than the size it is cut to, or
    // nothing would be lost.
    ASSERT_GT(std::filesystem::file_size(hive), 100000u);

    // Start-up is over once the hive is open and the program sleeps: from then on it waits for its request.
    auto hiveOpen = [&](const std::string& proc) {
        // The error code keeps a vanished process or a descriptor closed in the meantime from
        // throwing: the listing is then empty or the link target is an empty path, and neither
        // matches. The comparison is by text, so the hive's path must be absolute and free of
        // symbolic links, as /proc shows the resolved path.
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
            if (std::filesystem::read_symlink(fd.path(), ec) == hive) return true;
        }
        return false;
    };
    // Called with the child's process id before the request is sent. Cutting earlier could hit the
    // program while it opens the hive, which would be a start-up failure and not the case meant
    // here.
    auto cutAfterStartUp = [&](long pid) {
        const std::string proc = "/proc/" + std::to_string(pid);
        // At most 1000 rounds of 5 ms, so about five seconds of waiting. If the state is never
        // seen, the loop ends and the file is cut all the same; the checks on the answer then
        // decide.
        for (int i = 0; i < 1000; ++i) {
            std::string stat = readText(proc + "/stat");
            // The stat line reads like "1234 (regscout) S 1 ...". The program name in parentheses
            // may itself hold spaces or parentheses, so the search is for the last ") "; the state
            // letter is two characters further on. An unreadable file gives an empty text and no
            // match, and the loop tries again.
            size_t state = stat.rfind(") ");
            // Both conditions are needed: a program can sleep for a moment before it has opened
            // the hive, and it can have the hive open while still working on its start-up.
            if (state != std::string::npos && stat.compare(state + 2, 1, "S") == 0 &&
                hiveOpen(proc)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::filesystem::resize_file(hive, 0x2000);  // the base block and the first bin
    };
    // The empty braces stand for the working directory, which has to be given in order to reach
    // the last parameter, the action before the input.
    auto r = runRegscout({dir.Write("cfg.json", "{}")}, post("/registry/keyValue", body), {{"REG_REGISTRYFILE", hive}},
                         {}, cutAfterStartUp);
    // A request that fails still ends the program with 0, because an answer was delivered. Exit
    // code 1 is what the tests expect for failures at start-up.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Built with an empty body, so this is only the head; the output is compared up to its length
    // and the text after it is searched for the message, which holds the path.
    const std::string head = errorAnswer("HTTP/1.1 500 Internal Server Error", "ErrRegistryFileChanged", "");
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_NE(r.out.find(hive + ": the file was cut short while it was read"), std::string::npos) << r.out;
    // The search starts at 1 to step over the status line at position 0. A second one anywhere
    // would mean that part of a successful answer, or another error, had been written as well.
    EXPECT_EQ(r.out.find("HTTP/1.1", 1), std::string::npos) << "one answer only";
    EXPECT_NE(r.err.find("ERROR  error while handle request ErrRegistryFileChanged"), std::string::npos) << r.err;
}

// A dirty hive (its sequence numbers differ: a write to it did not end) is still answered, with one WARN line at
// start-up; a value whose data lies outside the hive bins is missing, with a DEBUG line, and its siblings answer.
TEST(RegScout, HiveDirtinessAndDamageAreLogged) {
    TempDir dir;
    // Both values are binary (type 3) and sit on the hive's root key. Their lengths matter: a hive
    // stores data of up to four bytes inside the value record itself and longer data in a cell of
    // its own. "Broken" has ten bytes, so its record holds an offset that can be spoiled, while
    // "Fine" has four.
    testsupport::HiveKeyContent content{"", {{"Broken", 3, "0123456789"}, {"Fine", 3, "fine"}}, {}};
    std::string bytes = testsupport::HiveBytes(content);
    testsupport::hivebytes::Put32(bytes, 0x08, 2);  // the second sequence number, one past the first
    // The checksum covers the base block, so it has to be written after the sequence number.
    // Otherwise the base block would fail its checks and the hive would be refused, as the broken
    // cases of DirtyHiveIsReadThroughItsLogs show, and not merely reported as dirty.
    testsupport::hivebytes::SetChecksum(bytes);
    // The name stands 0x14 bytes into a value record, so going back that far from the name gives
    // the record's start; the offset of the data is the field at 0x08. This change lies outside
    // the base block and needs no new checksum.
    const size_t broken = bytes.find("Broken") - 0x14;  // the value record of "Broken"
    testsupport::hivebytes::Put32(bytes, broken + 0x08, 0x7FFFFFF0);
    const std::string hive = dir.Write("dirty.hive", bytes);
    // DEBUG is needed to see the line about the damaged value; at the default level neither that
    // line nor the warning would be written.
    std::string cfg = dir.Write("cfg.json", R"({"logLevel":"DEBUG","registryFile":")" + jsonPath(hive) + "\"}");
    auto r = runRegscout({cfg}, post("/registry/keyValue", R"([{"root":"HKEY_LOCAL_MACHINE","values":["Broken","Fine"]}])"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(withoutTimes(r.out), successHead() + R"([{"path":"HKEY_LOCAL_MACHINE","exist":true,"timestamp":T,)"
                                                   R"("values":[{"name":"Broken","exist":false},{"name":"Fine","data":"fine","exist":true}]}])");
    // If there is no WARN at all, this is npos, and adding 1 wraps to 0, so the next check alone
    // would pass. The two searches after it start from npos and find nothing, so a missing warning
    // still fails the test.
    const size_t warn = r.err.find("WARN");
    EXPECT_EQ(r.err.find("WARN", warn + 1), std::string::npos) << "one WARN line: " << r.err;
    EXPECT_NE(r.err.find(hive, warn), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("dirty", warn), std::string::npos) << r.err;
    // The line must name the file, the offset exactly as it was patched in, and what the reader
    // did about it.
    EXPECT_NE(r.err.find("registry hive " + hive + ": value data at cell 0x7FFFFFF0: outside the hive bins; answered as missing"),
              std::string::npos) << r.err;
}

// A dirty hive is read through its transaction logs, found beside it whatever their names' case, without a
// byte of any file changing; without a log it is read as it stands, with one WARN line; a base block that fails
// its checks is taken from a sound log, and without one the hive is refused at start-up.
TEST(RegScout, DirtyHiveIsReadThroughItsLogs) {
    namespace hl = testsupport::hivelog;
    namespace hb = testsupport::hivebytes;
    // Makes string data as the registry stores it: each ASCII character followed by a zero byte,
    // with a terminator. "1.0" becomes 4 * 2 = 8 bytes. It would be wrong for text beyond ASCII.
    auto sz = [](const std::string& text) {
        std::string bytes;
        for (char c : text + '\0') bytes += std::string{c, '\0'};
        return bytes;
    };
    // B is A after a write that did not reach the primary file: a value changed and a key added. Filler comes
    // first and spans pages of its own, so the recovered hive reads those from the primary and the rest from a log.
    testsupport::HiveKeyContent filler{"Filler", {{"Count", 4, std::string("\x07\0\0\0", 4)}}, {}};
    // Four times 3000 bytes is 12,000 bytes, close to three pages of 4096, which are the same in A
    // and B.
    for (int i = 0; i < 4; ++i) filler.values.push_back({"Pad" + std::to_string(i), 3, std::string(3000, 'p')});
    testsupport::HiveKeyContent a{"", {}, {filler, {"Product", {{"Version", 1, sz("1.0")}}, {}}}};
    testsupport::HiveKeyContent b = a;
    // "2.0" is as long as "1.0", so this change moves nothing. Index 1 is Product, since Filler
    // was put first; the key added next is appended, which leaves the earlier content in place.
    b.subkeys[1].values[0].bytes = sz("2.0");
    b.subkeys[1].subkeys.push_back({"Added", {{"New", 1, sz("yes")}}, {}});
    const std::string hiveA = testsupport::HiveBytes(a), hiveB = testsupport::HiveBytes(b);
    // The old-format log below is made from A's base block and takes from B only the field at 0x28
    // and the pages that differ. If the root key sat elsewhere in B, the offset at 0x24 carried
    // over from A would point to the wrong cell.
    ASSERT_EQ(hb::Get32(hiveA, 0x24), hb::Get32(hiveB, 0x24)) << "the root key stays where it was";
    // The size less the base block, divided by the page size, is the number of pages in the hive.
    // If every page differed, a reader that took everything from the log would pass as well, and
    // the mix of primary and log would go untested.
    ASSERT_LT(hl::DiffPages(hiveA, hiveB).size(), (hiveB.size() - 4096) / 4096) << "some pages are the primary's";
    std::string dirtyA = hiveA;
    hl::MakeDirty(dirtyA);
    // A base block torn in its write: the root cell's offset changed after the checksum was written, so that
    // only a base block taken from a log reads the hive.
    std::string brokenA = hiveA;
    // The checksum is left as it was on purpose, unlike in HiveDirtinessAndDamageAreLogged, so
    // that the mismatch is what the reader notices. The sequence numbers still agree, so this hive
    // is broken but not dirty.
    hb::Put32(brokenA, 0x24, 0x7FFFFFF0);
    // Entries of the new log format are numbered, and recovery applies them only if they follow on
    // from the hive's own second sequence number, so the log is built from the number in the
    // unchanged hive.
    const uint32_t seq2 = hb::Get32(hiveA, 0x08);
    const std::string newLog = hl::DiffLog(hiveA, hiveB, seq2);
    const std::string oldLog = hl::OldFormatLog(dirtyA, hb::Get32(hiveB, 0x28), hl::DiffPages(hiveA, hiveB));

    // Three questions with different sources: Version tells an old page from a new one, Added
    // exists only if the log was applied, and Count lies in the part that is the same in both and
    // shows that the primary is still read correctly.
    const std::string request =
        R"([{"root":"HKEY_LOCAL_MACHINE","key":"Product","values":["Version"]},)"
        R"({"root":"HKEY_LOCAL_MACHINE","key":"Product/Added","values":["New"]},)"
        R"({"root":"HKEY_LOCAL_MACHINE","key":"Filler","values":["Count"]}])";
    // Without the added key, its entry and the value asked for in it are both reported as missing,
    // and the entry is still present. The count is the four bytes 07 00 00 00, read as a
    // little-endian 7.
    auto answer = [&](const std::string& version, bool added) {
        return successHead() +
               R"([{"path":"HKEY_LOCAL_MACHINE\\Product","exist":true,"timestamp":T,"values":[{"name":"Version","data":")" +
               version + R"(","exist":true}]},)" + R"({"path":"HKEY_LOCAL_MACHINE\\Product/Added","exist":)" +
               (added ? R"(true,"timestamp":T,"values":[{"name":"New","data":"yes","exist":true}]},)"
                      : R"(false,"timestamp":T,"values":[{"name":"New","exist":false}]},)") +
               R"({"path":"HKEY_LOCAL_MACHINE\\Filler","exist":true,"timestamp":T,"values":[{"name":"Count","data":"7","exist":true}]}])";
    };
    const std::string answersA = answer("1.0", false), answersB = answer("2.0", true);

    // The primary and the log are held by reference and by pointer, so the byte strings above must
    // outlive the table. A null log means that no file is written beside the hive.
    struct Case {
        const char* what;
        const std::string& primary;
        std::string logName;  // "" for none
        const std::string* log;
        std::string want;  // the answer, or "refused"
        bool dirtyWarning;
    } cases[] = {
        {"new-format log, its name in another case", dirtyA, "A.Log1", &newLog, answersB, false},
        {"no log", dirtyA, "", nullptr, answersA, true},
        {"old-format log", dirtyA, "a.log", &oldLog, answersB, false},
        {"checksum broken, no log", brokenA, "", nullptr, "refused", false},
        {"checksum broken, the log's base block taken", brokenA, "A.LOG1", &newLog, answersB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case. In a shared one, the log of an earlier case would lie
        // beside the next hive and be found for it.
        TempDir dir;
        const std::string hive = dir.Write("A", c.primary);
        // These are the files that must not change: the hive and its log if there is one. The
        // configuration file is left out and is counted separately at the end.
        std::vector<std::string> files{hive};
        if (c.log) files.push_back(dir.Write(c.logName, *c.log));
        // Content and time are recorded before the program runs. The time is needed as well,
        // because a file rewritten with the same bytes would pass a comparison of content alone.
        std::vector<std::pair<std::string, std::filesystem::file_time_type>> before;
        for (const std::string& f : files) before.emplace_back(readText(f), std::filesystem::last_write_time(f));
        const std::string cfg =
            dir.Write("cfg.json", R"({"logLevel":"WARN","registryFile":")" + jsonPath(hive) + "\"}");

        auto r = runRegscout({cfg}, post("/registry/keyValue", request));
        // A refusal goes to standard output, as one line that is not an HTTP answer, with exit
        // code 1. The text says both what is wrong with the base block and that there was no log
        // to take another one from.
        if (c.want == "refused") {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "Error while reading config: " + hive + ": damaged registry hive: its base block fails its "
                             "checks (checksum does not match), and no transaction log gives a sound one (no .LOG1, "
                             ".LOG2 or .LOG file lies beside it)");
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(withoutTimes(r.out), c.want);
        }
        std::vector<std::string> warnings;
        std::istringstream lines(r.err);
        // Counts whole log lines and not occurrences of the word, so a single warning that
        // mentions it twice is still one. The level is set to WARN in the configuration because
        // the default, ERROR, would hide it.
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" WARN ") != std::string::npos) warnings.push_back(line);
        }
        if (c.dirtyWarning) {
            // This has to be an ASSERT: with an empty list, the lines below would read an element
            // that does not exist.
            ASSERT_EQ(warnings.size(), 1u) << r.err;
            EXPECT_NE(warnings[0].find(hive), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find("dirty"), std::string::npos) << warnings[0];
        } else {
            EXPECT_EQ(warnings.size(), 0u) << r.err;
        }
        for (size_t i = 0; i < files.size(); ++i) {
            // The comparison is wrapped in EXPECT_TRUE so that a failure prints the file's name
            // and not two binary files in full.
            EXPECT_TRUE(readText(files[i]) == before[i].first) << files[i] << " changed";
            EXPECT_TRUE(std::filesystem::last_write_time(files[i]) == before[i].second) << files[i] << " was touched";
        }
        // The directory may hold the files listed above plus cfg.json: with a log that is 2 + 1 =
        // 3 entries, without one 1 + 1 = 2. Anything more would be a file the program had left
        // there, such as a recovered copy.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
                  static_cast<long>(files.size() + 1)) << "no file was made beside the hive";
    }
}

TEST(RegScout, WithoutARegistryServesTheBuiltInTable) {
    if (platform::registry::Available()) GTEST_SKIP() << "this platform reads its own registry";
    TempDir dir;
    std::string cfg = dir.Write("cfg.json", "{}");
    // Only "name1" is asked for, yet the expected answer lists "name11" too: the table's entry
    // comes back with its own values and is not filtered by the request. The values exist but have
    // no data.
    auto r = runRegscout({cfg}, post("/registry/keyValue", R"([{"root":"HKEY_LOCAL_MACHINE","key":"test1/path1/subpath1","values":["name1"]}])"));
    EXPECT_EQ(withoutTimes(r.out),
              successHead() +
                  R"([{"path":"HKEY_LOCAL_MACHINE\\test1/path1/subpath1","exist":true,"timestamp":T,"values":[{"name":"name1","exist":true},{"name":"name11","exist":true}]}])");
}

TEST(RegScout, ConfigurationFromFileEnvironmentAndDefaults) {
    // Each case sets one request path and expects either the success head or "404". A wrong path
    // is therefore how a setting that was not taken shows up. Together the cases fix the order of
    // precedence for the command path: the file, then the composed variable, then the plain one,
    // then the default.
    struct Case {
        const char* what;
        std::string json;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        std::string path;      // the request path
        std::string wantHead;  // the answer's head, or "404"
        // The line is written at INFO, so its presence shows which level is in force. Levels are
        // matched with their case: "WARN" hides the line, while "warn" is not recognised and falls
        // back to INFO, which shows it.
        bool infoLogged;       // the INFO line of the received task input is on standard error
    } cases[] = {
        {"{} gives the defaults", "{}", {}, "/registry/keyValue", successHead(), false},
        {"default route only", "{}", {}, "/registry/keyvalue", "404", false},
        {"variables", "{}", {{"REG_COMMAND_PATH", "/c"}, {"REG_DATA_PATH", "/d"}}, "/c", successHead("42", "/d"), false},
        {"composed variables come first", "{}", {{"REG_COMMAND_PATH", "/c"}, {"REG_PLUGINPATH_REG_COMMAND_PATH", "/p"}}, "/p",
         successHead(), false},
        {"empty pluginPath keeps the variable", R"({"pluginPath":{}})", {{"REG_COMMAND_PATH", "/c"}}, "/c", successHead(), false},
        {"the file wins", R"({"pluginPath":{"command":"/f"}})", {{"REG_COMMAND_PATH", "/c"}}, "/f", successHead(), false},
        {"keys without case", R"({"PLUGINPATH":{"Command":"/f"},"AgentPath":{"DATA":"/a"}})", {}, "/f", successHead("42", "/a"), false},
        {"warn in lower case gives INFO", R"({"logLevel":"warn"})", {}, "/registry/keyValue", successHead(), true},
        {"WARN", R"({"logLevel":"WARN"})", {}, "/registry/keyValue", successHead(), false},
        {"INFO from the variable", "{}", {{"REG_LOGLEVEL", "INFO"}}, "/registry/keyValue", successHead(), true},
        {"the file's level wins", R"({"logLevel":"ERROR"})", {{"REG_LOGLEVEL", "INFO"}}, "/registry/keyValue", successHead(), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string cfg = dir.Write("cfg.json", c.json);
        // An empty list is the smallest valid request. It is answered with an empty list, so the
        // cases depend on the configuration alone and not on any registry content.
        auto r = runRegscout({cfg}, post(c.path, "[]"), c.env);
        EXPECT_EQ(r.exitCode, 0);
        if (c.wantHead == "404") {
            // The route is compared with its case, so "/registry/keyvalue" is not found. The error
            // has the same text as code and as body, and the exit code is still 0.
            EXPECT_EQ(r.out, errorAnswer("HTTP/1.1 404 Not Found", "ErrInvalidPluginPath", "ErrInvalidPluginPath"));
        } else {
            EXPECT_EQ(r.out, c.wantHead + "[]");
        }
        // Both sides are truth values, so a line that appears when it should not fails just as a
        // missing one does.
        EXPECT_EQ(r.err.find("received request body: []") != std::string::npos, c.infoLogged) << r.err;
    }
}

// A command path that cannot be compiled routes nothing; start-up says why in one WARN line.
TEST(RegScout, CommandPathThatCannotBeCompiledIsNamedAtStartUp) {
    TempDir dir;
    // The JSON text holds two backslashes, which decode to one, so the pattern the program sees
    // for k is (x)\1. The bad path does not stop start-up; it only leaves the program with a route
    // that matches nothing.
    std::string cfg = dir.Write("cfg.json", R"({"logLevel":"WARN","pluginPath":{"command":"/r/{k:(x)\\1}"}})");
    auto r = runRegscout({cfg}, post("/r/xx", "[]"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, errorAnswer("HTTP/1.1 404 Not Found", "ErrInvalidPluginPath", "ErrInvalidPluginPath"));
    // The path is shown in quotes with its backslash doubled, while the reason after it shows the
    // pattern's own \1 with a single one.
    const std::string warning = R"( WARN   command path "/r/{k:(x)\\1}" cannot be compiled and matches no request: )"
                                R"(variable k: back-reference is not supported: \1)" "\n";
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    // Equal first and last positions mean one occurrence. Two searches that both found nothing
    // would be equal too, but the check before this one has ruled that out.
    EXPECT_EQ(r.err.find("cannot be compiled"), r.err.rfind("cannot be compiled")) << "logged once: " << r.err;
    // The counterpart: a pattern that contains a slash and braces of its own. It must be taken as
    // one variable up to its matching brace, and then "xx" fits the one to 255 characters allowed.
    std::string ok = dir.Write("ok.json", R"({"logLevel":"WARN","pluginPath":{"command":"/r/{k:[^/]{1,255}}"}})");
    auto routed = runRegscout({ok}, post("/r/xx", "[]"));
    EXPECT_EQ(routed.out, successHead() + "[]");
    EXPECT_EQ(routed.err.find("cannot be compiled"), std::string::npos) << routed.err;
}

TEST(RegScout, ConfigurationFailuresEndStartUp) {
    TempDir dir;
    std::string empty = dir.Write("empty.json", "");
    std::string missing = (dir.path() / "missing.json").string();
    std::string badExport = dir.Write("bad.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_USERS\\x]\n\"v\"=dword:xyz\n");
    std::string cfgBad = dir.Write("bad.json", R"({"registryFile":")" + jsonPath(badExport) + "\"}");
    std::string cutExport = dir.Write("cut.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\x]\r\n\"h\"=hex:01,02,03,\\\r\n");
    std::string noExport = (dir.path() / "none.reg").string();
    // A hive's signature and nothing of what follows it; a file cut inside the signature; and a file that is
    // neither a hive nor an export.
    std::string damagedHive = dir.Write("damaged.dat", "regf" + std::string(600, '\x01'));
    // Two bytes that agree with the start of "regf" are enough for the file to be treated as a
    // hive, so the message is about a damaged hive and not about an unknown kind of file.
    std::string cutSignature = dir.Write("cut.dat", "re");
    std::string neither = dir.Write("neither.dat", "hello\n");
    std::string ok = dir.Write("ok.json", "{}");
    auto hiveRefused = [&](const std::string&, const std::string& why) { return "Error while reading config: " + why; };
    // Each case is one way for start-up to fail. The last pairs a bad mount with the damaged hive
    // and expects the complaint about the mount, which fixes the order of the checks: the mount is
    // parsed before the hive's content is judged.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        std::string want;  // the whole of standard output, or its start when it ends in "..."
    } cases[] = {
        {"empty file", {empty}, {}, "Error while reading config: EOF"},
        {"missing file", {missing}, {}, "Error while reading config: ..."},
        {"not JSON", {dir.Write("x.json", "{")}, {}, "Error while reading config: ..."},
        {"malformed export", {cfgBad}, {}, "Error while reading config: " + badExport + ":4: dword value without hex digits"},
        {"export cut after a continued line", {ok}, {{"REG_REGISTRYFILE", cutExport}},
         "Error while reading config: " + cutExport + ":4: hex data continued past the end of the file"},
        {"missing export", {ok}, {{"REG_REGISTRYFILE", noExport}}, "Error while reading config: " + noExport + ": ..."},
        {"damaged hive", {ok}, {{"REG_REGISTRYFILE", damagedHive}},
         hiveRefused(damagedHive, damagedHive + ": damaged registry hive: the file is shorter than a base block (4096 bytes), and no transaction log gives a "
                                     "sound one (no .LOG1, .LOG2 or .LOG file lies beside it)")},
        {"hive cut inside its signature", {ok}, {{"REG_REGISTRYFILE", cutSignature}},
         hiveRefused(cutSignature, cutSignature + ": damaged registry hive: the file is shorter than a base block (4096 bytes), and no transaction log gives a "
                                     "sound one (no .LOG1, .LOG2 or .LOG file lies beside it)")},
        {"neither hive nor export", {ok}, {{"REG_REGISTRYFILE", neither}},
         "Error while reading config: " + neither + ": neither a registry hive nor a registry export: its first line is "
         "neither a hive's \"regf\" nor \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\""},
        {"mount outside the roots", {ok}, {{"REG_REGISTRYFILE", damagedHive}, {"REG_REGISTRYMOUNT", "HKLM\\SOFTWARE"}},
         hiveRefused(damagedHive, R"(registryMount "HKLM\SOFTWARE": "HKLM" is not a root key (HKEY_LOCAL_MACHINE, )"
                                  "HKEY_CURRENT_USER, HKEY_USERS, ...)")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A valid request is sent in each case, so that the missing answer can only come from the
        // configuration.
        auto r = runRegscout(c.args, post("/registry/keyValue", "[]"), c.env);
        EXPECT_EQ(r.exitCode, 1);
        // Three dots at the very end mean that the rest is the system's or a library's wording and
        // may vary. The mount case ends in "...)" and is therefore compared as a whole.
        if (c.want.ends_with("...")) {
            std::string start = c.want.substr(0, c.want.size() - 3);
            EXPECT_EQ(r.out.substr(0, start.size()), start);
            // After the fixed start there must be something more; an error without its reason
            // would not be accepted.
            EXPECT_GT(r.out.size(), start.size());
        } else {
            EXPECT_EQ(r.out, c.want);
        }
        // Whoever reads the output must be able to tell this from an answer: there is no status
        // line, and the text is a single line without a line break at its end.
        EXPECT_EQ(r.out.find("HTTP/1.1"), std::string::npos);
        EXPECT_EQ(r.out.find('\n'), std::string::npos);
    }
}

TEST(RegScout, DefaultConfigurationFileIsInTheWorkingDirectory) {
    TempDir dir;
    dir.Write("registry_agent_plugin_cfg.json", R"({"pluginPath":{"command":"/from/default"}})");
    // No argument and an empty first argument both select the default file. The further arguments,
    // a log name or more empty strings, are accepted and change nothing. The trace shows the
    // number of arguments, which differs in each list.
    for (auto args : std::vector<std::vector<std::string>>{{}, {""}, {"", "x.log"}, {"", "", "", "", ""}}) {
        SCOPED_TRACE(args.size());
        // The working directory is the only link to the configuration here, and the unusual
        // command path in that file proves that it was read.
        auto r = runRegscout(args, post("/from/default", "[]"), {}, dir.str());
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out, successHead() + "[]");
    }
}

TEST(RegScout, ShellAnswersWithRegistryTexts) {
    TempDir dir;
    // The timeout is set high so that the run time below tells the two cases apart: input that has
    // ended must be answered at once, well under ten seconds, and not after the full twenty.
    std::string cfg = dir.Write("cfg.json", R"({"requestTimeout":"20s"})");
    auto r = runRegscout({cfg}, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_LT(r.seconds, 10);
    // The output is compared only up to the line break after the code, because a description of
    // the failure follows in the body.
    std::string head = errorAnswer("HTTP/1.1 500 Internal Server Error", "ErrRegistryLogMsgListener", "ErrRegistryLogMsgListener\n");
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_NE(r.err.find("ERROR  error details: ErrRegistryLogMsgListener"), std::string::npos) << r.err;

    // A command failure: the shell's answer, with the command's error as code and the error logged.
    r = runRegscout({cfg}, post("/registry/keyValue", ""));
    EXPECT_EQ(r.out, errorAnswer("HTTP/1.1 500 Internal Server Error", "ErrTaskInputIsBlank", "ErrTaskInputIsBlank"));
    EXPECT_NE(r.err.find("error while handle request ErrTaskInputIsBlank:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("response failure: status 500"), std::string::npos) << r.err;

    std::string bad = dir.Write("bad.json", R"({"requestTimeout":"abc"})");
    // A timeout that cannot be parsed is reported in the log but is not a start-up failure; the
    // request is still served in the normal way.
    r = runRegscout({bad}, post("/registry/keyValue", "[]"));
    EXPECT_EQ(r.out, successHead() + "[]");
    EXPECT_NE(r.err.find("error while parsing timeout time: invalid duration \"abc\":"), std::string::npos) << r.err;
}

TEST(RegScout, SilentInputTimesOutAfterTheDefaultFiveSeconds) {
    TempDir dir;
    std::string cfg = dir.Write("cfg.json", "{}");
    // The options are filled in by hand because runRegscout has no parameter for keeping the input
    // open. The variables have to be cleared here as well, or a REG_REQUESTTIMEOUT from outside
    // would change the time measured.
    RunOptions o;
    for (auto& v : regVariables) o.env.emplace_back(v, std::nullopt);
    // The input stays open and nothing is written to it, so the program sees silence. A closed
    // input would be seen as an end at once and give the other error, the one
    // ShellAnswersWithRegistryTexts expects.
    o.closeInput = false;
    auto r = testsupport::Run(testsupport::ProgramPath("regscout"), {cfg}, o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, errorAnswer("HTTP/1.1 500 Internal Server Error", "ErrRequestNotReceive", "ErrRequestNotReceive"));
    // The lower bound is a little under five seconds to allow for differences in how the time is
    // measured; the upper one leaves room for a slow machine and still catches a program that
    // waits much longer.
    EXPECT_GE(r.seconds, 4.8);
    EXPECT_LT(r.seconds, 15);
}
