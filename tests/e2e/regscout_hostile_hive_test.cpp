// Hives and logs made to cost far more than their size: each answers soon, in little memory, under an address
// space far smaller than what a reader that trusted them would take, and says in its log what it left out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/agentrun.h"
#include "support/hivewrite.h"
#include "support/hostilehive.h"

namespace {

using namespace e2e;
namespace hostile = testsupport::hostile;

// The registry file's path as JSON string content.
std::string jsonText(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

struct Ask {
    std::string key;
    std::vector<std::string> values;
};

struct Expect {
    bool exists;
    std::vector<std::pair<std::string, std::optional<std::string>>> values;  // name, data (none: missing)
};

TEST(RegScoutHostileHive, AnswersSoonInLittleMemory) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& path)> write;  // an error text, or ""
        size_t limitMb;  // the address space the program may take
        std::vector<Ask> asks;
        std::vector<Expect> want;
        std::string logged;  // a part of the log lines
    } cases[] = {
        {"an index of 65,535 entries naming one leaf of 65,535 entries naming one key",
         [](const std::string& p) { return testsupport::WriteBytes(p, hostile::AmplifiedIndex()); }, 400,
         {{"Missing", {}}, {"only", {}}},
         {{false, {}}, {true, {}}},
         "named a second time by the index; answered as missing"},
        {"a big value of 65,535 segments naming one cell",
         [](const std::string& p) { return testsupport::WriteBytes(p, hostile::AmplifiedBigValue()); }, 400,
         {{"", {"Big", "Small"}}},
         {{true, {{"Big", std::nullopt}, {"Small", "small"}}}},
         "data of 1071104040 bytes, more than the hive holds; answered as missing"},
        {"a one-entry subkey list in a cell of 256 MiB", hostile::WriteOversizedListHive, 400,
         {{"Only", {}}, {"Other", {}}},
         {{true, {}}, {false, {}}},
         "registry file "},
        {"a log of 6 GiB whose one entry claims 4 GiB", hostile::WriteSparseLogHive, 2048,
         {{"Only", {}}},
         {{true, {}}},
         "has a size (4294966784) that its pages do not fill"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string hive = (dir.path() / "HIVE").string();
        ASSERT_EQ(c.write(hive), "");
        json request = json::array();
        for (const Ask& a : c.asks) request.push_back({{"root", "HKEY_LOCAL_MACHINE"}, {"key", a.key}, {"values", a.values}});
        RunOptions o;
        o.input = post(regscout, request.dump());
        o.timeoutMs = 30000;  // a reader that trusts the file takes minutes, or aborts
        if (testsupport::MemoryLimitSupported() && !SCOUT_SANITIZED) o.memoryLimitMb = c.limitMb;
        RunResult r = run(regscout, dir, R"({"logLevel":"DEBUG","registryFile":")" + jsonText(hive) + "\"}", o);
        EXPECT_EQ(r.exitCode, 0) << r.out.substr(0, 500) << r.err.substr(0, 2000);
        Answer a = answerOf(r);
        if (a.statusLine != "HTTP/1.1 200 OK" || !a.doc.is_array() || a.doc.size() != c.want.size()) {
            ADD_FAILURE() << "no answer:\n" << r.out.substr(0, 500) << r.err.substr(0, 2000);
            continue;
        }
        for (size_t i = 0; i < c.want.size(); ++i) {
            SCOPED_TRACE(c.asks[i].key);
            EXPECT_EQ(a.doc[i]["exist"], c.want[i].exists);
            for (size_t v = 0; v < c.want[i].values.size(); ++v) {
                const auto& [name, data] = c.want[i].values[v];
                const json& got = a.doc[i]["values"][v];
                EXPECT_EQ(got["name"], name);
                EXPECT_EQ(got["exist"], data.has_value()) << got.dump();
                if (data) {
                    EXPECT_EQ(got["data"], *data);
                }
            }
        }
        EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err.substr(0, 3000);
        EXPECT_EQ(r.err.find(" ERROR "), std::string::npos) << r.err.substr(0, 3000);
        RecordProperty(std::string(c.what) + " CPU seconds", std::to_string(r.cpuSeconds));
        RecordProperty(std::string(c.what) + " peak MB", std::to_string(r.peakMemoryBytes >> 20));
        // Judged by the processor time the program took, not by the clock: the machine may be busy. Under Wine
        // a child's process times are not its own (they grow with the test program's), so there the clock
        // judges, with room for Wine's start on a busy machine: unbounded, these took minutes.
        if (onWindows()) {
            EXPECT_LT(r.seconds, 10.0);
        } else if (r.cpuSeconds >= 0 && !SCOUT_SANITIZED) {
            EXPECT_LT(r.cpuSeconds, 1.0);
        }
        if (r.peakMemoryBytes > 0 && !SCOUT_SANITIZED && !onWindows()) {
            EXPECT_LT(r.peakMemoryBytes, size_t{64} << 20);
        }
    }
}

// A log that marks 300 MiB of pages, under an address space of 200 MB: the recovery cannot hold them, and start-up
// ends with the reason and status 1, not an abort.
TEST(RegScoutHostileHive, RecoveryLargerThanMemoryEndsStartUp) {
    if (!testsupport::MemoryLimitSupported()) GTEST_SKIP() << "no way here to limit a program's memory";
    if (SCOUT_SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    TempDir dir;
    const std::string hive = (dir.path() / "HIVE").string();
    ASSERT_EQ(hostile::WriteHugeOldLogHive(hive), "");
    RunOptions o;
    o.input = post(regscout, R"([{"root":"HKEY_LOCAL_MACHINE","key":"Only","values":[]}])");
    o.timeoutMs = 30000;
    o.memoryLimitMb = 200;
    RunResult r = run(regscout, dir, R"({"logLevel":"DEBUG","registryFile":")" + jsonText(hive) + "\"}", o);
    EXPECT_EQ(r.exitCode, 1) << r.err.substr(0, 2000);
    EXPECT_EQ(r.out, "Error while reading config: " + hive +
                         ": out of memory while reading the registry hive and its transaction logs");
}

}  // namespace
