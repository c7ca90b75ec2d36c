// filescout answering a real file-metadata request through its standard streams, as the agent sees it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/base64.h"
#include "platform/registry.h"
#include "platform/sysname.h"
#include "support/process.h"
#include "support/regwrite.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::TempDir;

bool onWindows() { return platform::SystemName() == "windows"; }

std::string fixture(const std::string& name) { return testsupport::ExecutableDir() + "/fixtures/" + name; }

// JSON text of a path: backslashes doubled.
std::string jsonText(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string request(const std::string& headers, const std::string& body) {
    return "POST /filesystem/command HTTP/1.1\r\nHost: agent\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Creation and access times cannot be set from here; they are checked for their form and then masked.
std::string maskTimes(const std::string& body) {
    static const std::regex stamp(R"re("(created|lastAccessed|lastModified)":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,7})?Z")re");
    return std::regex_replace(body, stamp, "\"$1\":\"*\"");
}

// The worked example: a file with a version resource, a directory named through an environment reference,
// and a missing file, once as a plain body and once as a Base64 header.
TEST(FileScoutCommand, AnswersTheAgentsRequest) {
    TempDir dir;
    dir.Write("filesystem_agent_plugin_cfg.json", R"({"requestTimeout":"20s"})");
    std::string app = (dir.path() / "app.dll").string();
    fs::copy_file(fixture("single_pe64.dll"), app);
    auto appSize = fs::file_size(app);
    dir.Write("Temp/one.bin", std::string(1000, '1'));
    dir.Write("Temp/sub/two.bin", std::string(24, '2'));
    fs::create_directories(dir.path() / "Temp" / "empty");
    std::string missing = (dir.path() / "missing.txt").string();
    const char sep = onWindows() ? '\\' : '/';
    std::string viaEnv = std::string("%SCOUT_E2E_ROOT%") + sep + "Temp";

    std::string list = "[\"" + jsonText(app) + "\",\"" + jsonText(viaEnv) + "\",\"" + jsonText(missing) + "\"]";
    const std::string os = platform::SystemName();
    std::string expectedBody =
        "[{\"path\":\"" + jsonText(app) + "\",\"exists\":true,\"platform\":\"" + os +
        "\",\"attributes\":{\"sizeInBytes\":" + std::to_string(appSize) +
        // A file system without birth times leaves "created" out.
        "%CREATED%\"lastModified\":\"*\",\"lastAccessed\":\"*\",\"fileVersion\":\"1.2.3.4\",\"productVersion\":"
        "\"1.2 \xce\xb2\"}},"
        "{\"path\":\"" + jsonText(viaEnv) + "\",\"exists\":true,\"platform\":\"" + os +
        "\",\"attributes\":{\"isDirectory\":true,\"sizeInBytes\":1024%CREATED%\"lastModified\":\"*\","
        "\"lastAccessed\":\"*\"}},"
        "{\"path\":\"" + jsonText(missing) + "\",\"exists\":false,\"platform\":\"" + os + "\"}]";
    const std::string head =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
        "Halvex-Plugin-Broker-Path: /filesystem\r\nHalvex-Plugin-Persist-Data: true\r\nX-Request-Id: 51c7a2\r\n\r\n";

    struct Case {
        const char* name;
        std::string input;
    };
    const Case cases[] = {
        {"plain body", request("X-Request-Id: 51c7a2\r\n", list)},
        {"base64 header", request("x-request-id: 51c7a2\r\nHalvex-Plugin-Task-Input: " + common::Base64Encode(list) +
                                      "\r\n",
                                  "ignored")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o;
        o.input = c.input;
        o.workdir = dir.str();
        o.env = {{"SCOUT_E2E_ROOT", dir.str()}, {"FSO_REQUESTTIMEOUT", std::nullopt}};
        auto r = testsupport::Run(testsupport::ProgramPath("filescout"), {}, o);
        EXPECT_EQ(r.exitCode, 0);
        ASSERT_TRUE(r.out.starts_with(head)) << r.out;
        std::string body = maskTimes(r.out.substr(head.size()));
        bool created = body.find("\"created\"") != std::string::npos;
        EXPECT_TRUE(created || !onWindows());
        std::string expected = std::regex_replace(expectedBody, std::regex("%CREATED%"),
                                                  created ? ",\"created\":\"*\"," : ",");
        EXPECT_EQ(body, expected);
        EXPECT_NE(r.err.find("INFO   received request body: "), std::string::npos) << r.err;
    }
}

TEST(FileScoutCommand, BlankTaskInputGetsTheShellsErrorAnswer) {
    TempDir dir;
    dir.Write("filesystem_agent_plugin_cfg.json", "{}");
    RunOptions o;
    o.input = request("X-Request-Id: 9\r\nHalvex-Plugin-Task-Input: \r\n", "[\"x\"]");
    o.workdir = dir.str();
    auto r = testsupport::Run(testsupport::ProgramPath("filescout"), {}, o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/plain\r\n"
              "Halvex-Plugin-Broker-Path: /errors\r\nHalvex-Plugin-Error-Code: ErrTaskInputIsBlank\r\n"
              "X-Request-Id: \r\n\r\nErrTaskInputIsBlank");
}

// UTF-16LE bytes of an ASCII text with its terminating NUL, as a REG_SZ value holds it.
std::string regSz(const std::string& ascii) {
    std::string out;
    for (char c : ascii + '\0') {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Wine prefers its own libraries to one found beside a program; these per-program settings make it behave
// as Windows does for the two programs of the test. Windows ignores them.
struct PreferLocalVersionDll {
    static constexpr uint32_t currentUser = 0x80000001;
    std::vector<std::string> keys;
    explicit PreferLocalVersionDll(std::initializer_list<std::string> programs) {
        for (const auto& p : programs) {
            keys.push_back("Software\\Wine\\AppDefaults\\" + p);
            EXPECT_EQ(testsupport::SetRegistryValue(currentUser, keys.back() + "\\DllOverrides", "version", 1,
                                                    regSz("native,builtin")),
                      "");
        }
    }
    ~PreferLocalVersionDll() {
        for (const auto& k : keys) testsupport::DeleteRegistryTree(currentUser, k);
    }
};

// A "version.dll" beside the program and in its working directory must never be loaded: the real one comes
// from the system directory. The planted library leaves a marker file when anything loads it; a probe that
// loads it by bare name shows first that this system would take the planted copy at all.
TEST(FileScoutCommand, PlantedVersionDllIsNeverLoaded) {
    if (!onWindows()) GTEST_SKIP() << "Windows only";
    TempDir dir;
    fs::copy_file(testsupport::ProgramPath("filescout"), dir.path() / "filescout-planted.exe");
    fs::copy_file(fixture("planted/planted-probe.exe"), dir.path() / "planted-probe.exe");
    fs::copy_file(fixture("planted/version.dll"), dir.path() / "version.dll");
    fs::copy_file(fixture("single_pe64.dll"), dir.path() / "app.dll");
    dir.Write("filesystem_agent_plugin_cfg.json", "{}");
    const fs::path marker = dir.path() / "planted-version-dll-loaded";
    PreferLocalVersionDll prefer({"filescout-planted.exe", "planted-probe.exe"});

    RunOptions probe;
    probe.workdir = dir.str();
    testsupport::Run((dir.path() / "planted-probe.exe").string(), {}, probe);
    if (!fs::exists(marker)) GTEST_SKIP() << "this system never takes a planted version.dll; nothing to show";
    fs::remove(marker);

    std::string app = (dir.path() / "app.dll").string();
    RunOptions o;
    o.input = request("X-Request-Id: 1\r\n", "[\"" + jsonText(app) + "\"]");
    o.workdir = dir.str();
    auto r = testsupport::Run((dir.path() / "filescout-planted.exe").string(), {}, o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("\"fileVersion\":\"1.2.3.4\""), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(marker)) << "the planted version.dll was loaded";
}

// The JSON entries of an answer's body, one text each.
std::vector<std::string> entries(const std::string& body) {
    std::vector<std::string> out;
    for (size_t at = body.find("{\"path\":"); at != std::string::npos;) {
        size_t next = body.find(",{\"path\":", at);
        out.push_back(body.substr(at, next == std::string::npos ? body.size() - 1 - at : next - at));
        at = next == std::string::npos ? next : next + 1;
    }
    return out;
}

// Under WOW64 a path through <windows>\Sysnative names the same file as through System32, which this program,
// with redirection off, reads for real; "path" stays as asked. Windows shows the alias to 32-bit programs
// only, so a 64-bit build finds nothing there, as any 64-bit program would.
TEST(FileScoutCommand, SysnativeNamesTheSystemDirectoryUnderWow64) {
    if (!onWindows()) GTEST_SKIP() << "Windows only";
    TempDir dir;
    dir.Write("filesystem_agent_plugin_cfg.json", "{}");
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"%SystemRoot%\\Sysnative\\kernel32.dll", "%SystemRoot%\\System32\\kernel32.dll"},
        {"%SystemRoot%/sysNative/drivers", "%SystemRoot%/System32/drivers"},
    };
    std::string list;
    for (const auto& [alias, real] : pairs) list += (list.empty() ? "[\"" : ",\"") + jsonText(alias) + "\",\"" + jsonText(real) + "\"";
    RunOptions o;
    o.input = request("X-Request-Id: 5\r\n", list + "]");
    o.workdir = dir.str();
    auto r = testsupport::Run(testsupport::ProgramPath("filescout"), {}, o);
    EXPECT_EQ(r.exitCode, 0);
    size_t bodyAt = r.out.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos) << r.out;
    // Access times may move while the first of a pair is read.
    std::vector<std::string> got = entries(maskTimes(r.out.substr(bodyAt + 4)));
    ASSERT_EQ(got.size(), 2 * pairs.size()) << r.out;
    const bool wow64 = platform::registry::IsWow64();
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& [alias, real] = pairs[i];
        SCOPED_TRACE(alias);
        const std::string& viaAlias = got[2 * i];
        const std::string& viaReal = got[2 * i + 1];
        EXPECT_NE(viaReal.find("\"exists\":true"), std::string::npos) << viaReal;
        if (!wow64) {
            EXPECT_EQ(viaAlias, "{\"path\":\"" + jsonText(alias) + "\",\"exists\":false,\"platform\":\"windows\"}");
            continue;
        }
        std::string expected = viaReal;
        expected.replace(0, ("{\"path\":\"" + jsonText(real)).size(), "{\"path\":\"" + jsonText(alias));
        EXPECT_EQ(viaAlias, expected);
    }
}

}  // namespace
