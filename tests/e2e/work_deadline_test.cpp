// The work's deadline, end to end: a file system that stops answering costs the request neither its answer
// nor its end. Natively against a FUSE file system made for the purpose.
#include <signal.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/agentrun.h"
#include "support/hivewrite.h"
#include "support/stallfs.h"

namespace {

using namespace e2e;
using testsupport::StallFs;

std::unique_ptr<StallFs> mountOrSkip(std::string& why) {
    if (SCOUT_SANITIZED) {
        // The sanitizers keep per-thread state that the work's helper process would confuse: there the work
        // runs on a thread, and a call stuck in it holds the process.
        why = "the sanitized build runs the work on a thread of its own process";
        return nullptr;
    }
    auto fs = StallFs::Mount(why);
    if (!fs) std::cerr << "work deadline test skipped: " << why << "\n";
    return fs;
}

// The entries of an answer, each as its JSON text, by path.
std::map<std::string, std::string> entriesByPath(const Answer& a) {
    std::map<std::string, std::string> out;
    if (!a.doc.is_array()) return out;
    for (const json& e : a.doc) out[e.value("path", "")] = e.dump();
    return out;
}

// Healthy paths ahead of one whose listing never answers and one whose status never answers: the answer
// comes at the deadline, the healthy entries as they are without one, the others as far as known with the
// error, one ERROR line each; the process is gone soon after.
TEST(WorkDeadline, StuckPathsAnsweredAtTheDeadline) {
    std::string why;
    auto fs = mountOrSkip(why);
    if (!fs) GTEST_SKIP() << why;
    TempDir dir;
    const std::string file = dir.Write("healthy.txt", "twelve bytes");
    const std::string mnt = fs->Path();
    const std::vector<std::string> healthy = {file, mnt + "/ok", mnt + "/ok/a.txt", mnt + "/missing"};
    std::vector<std::string> all = healthy;
    all.push_back(mnt + "/stuck");
    all.push_back(mnt + "/dead");

    RunOptions quick;
    quick.input = post(filescout, json(healthy).dump());
    RunResult reference = run(filescout, dir, R"({"requestTimeout":"20s","logLevel":"ERROR"})", quick);
    const auto want = entriesByPath(answerOf(reference));
    ASSERT_EQ(want.size(), healthy.size()) << reference.out;

    RunOptions o;
    o.input = post(filescout, json(all).dump());
    o.timeoutMs = 30000;
    RunResult r = run(filescout, dir, R"({"requestTimeout":"20s","workTimeout":"3s","logLevel":"ERROR"})", o);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_GE(r.outputEndSeconds, 0) << "the answer never ended";
    EXPECT_LT(r.outputEndSeconds, 8.0);
    EXPECT_LT(r.seconds, 12.0) << "the process was not gone in time";
    Answer a = answerOf(r);
    ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out << r.err;
    ASSERT_TRUE(a.doc.is_array() && a.doc.size() == all.size()) << a.body;
    // Byte for byte what the request without the stuck paths gave.
    auto got = entriesByPath(a);
    for (const std::string& p : healthy) EXPECT_EQ(got[p], want.at(p)) << p;

    const json& stuck = a.doc[healthy.size()];
    EXPECT_EQ(stuck["exists"], true);
    EXPECT_EQ(stuck["attributes"]["isDirectory"], true);
    EXPECT_FALSE(stuck["attributes"].contains("sizeInBytes")) << "a walk that did not finish has no size";
    EXPECT_EQ(stuck["attributes"]["lastModified"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(stuck["error"], "no answer from the file system within 3s: " + mnt + "/stuck");
    const json& dead = a.doc[healthy.size() + 1];
    EXPECT_EQ(dead, json({{"path", mnt + "/dead"},
                          {"exists", false},
                          {"platform", "linux"},
                          {"error", "not looked at: no answer from the file system within 3s: " + mnt + "/stuck"}}));
    EXPECT_EQ(count(r.err, " ERROR "), 2u) << r.err;
    EXPECT_NE(r.err.find("gathering metadata for: " + mnt + "/stuck, did not finish: no answer from the file system "
                         "within 3s: " + mnt + "/stuck\n"), std::string::npos) << r.err;
}

// One path alone that does not answer: what is known of it, and where the work waits, however deep.
TEST(WorkDeadline, WhereTheWorkWaits) {
    struct Case {
        std::string path;  // below the mount point
        bool exists;
        std::string where;
        bool fromEnvironment;  // the time limit set by FSO_WORKTIMEOUT rather than the file
    };
    const Case cases[] = {
        {"/dead", false, "/dead", false},       // its status never came
        {"/deep", true, "/deep/stuck", true},   // a folder below it is never listed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A file system of its own for each: one held request can hold up others in the same folder.
        std::string why;
        auto fs = mountOrSkip(why);
        if (!fs) GTEST_SKIP() << why;
        const std::string mnt = fs->Path();
        TempDir dir;
        RunOptions o;
        o.input = post(filescout, json({mnt + c.path}).dump());
        if (c.fromEnvironment) o.env.emplace_back("FSO_WORKTIMEOUT", "2s");
        RunResult r = run(filescout, dir,
                          c.fromEnvironment ? R"({"requestTimeout":"20s","logLevel":"ERROR"})"
                                            : R"({"requestTimeout":"20s","workTimeout":"2s","logLevel":"ERROR"})",
                          o);
        Answer a = answerOf(r);
        ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 1) << r.out << r.err;
        EXPECT_EQ(a.doc[0]["exists"], c.exists);
        EXPECT_EQ(a.doc[0].contains("attributes"), c.exists);
        if (c.exists) {
            EXPECT_FALSE(a.doc[0]["attributes"].contains("sizeInBytes"));
        }
        EXPECT_EQ(a.doc[0]["error"], "no answer from the file system within 2s: " + mnt + c.where);
        EXPECT_LT(r.seconds, 12.0);
    }
}

// Folders that answer, slowly: the whole answer, exact, with no error.
TEST(WorkDeadline, SlowFolderAnswersInFull) {
    std::string why;
    auto fs = mountOrSkip(why);
    if (!fs) GTEST_SKIP() << why;
    TempDir dir;
    RunOptions o;
    o.input = post(filescout, json({fs->Path() + "/slow", fs->Path() + "/ok"}).dump());
    RunResult r = run(filescout, dir, R"({"requestTimeout":"20s","logLevel":"ERROR"})", o);
    Answer a = answerOf(r);
    ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 2) << r.out << r.err;
    EXPECT_EQ(a.doc[0]["attributes"]["sizeInBytes"], 7);
    EXPECT_EQ(a.doc[1]["attributes"]["sizeInBytes"], 30);
    EXPECT_FALSE(a.doc[0].contains("error"));
    EXPECT_EQ(r.err, "");
}

// A hive on a share that stops answering once start-up has read it: the key being read when it stops is
// answered as far as it is known (it exists; its values never came) with the error, and the process is gone
// soon after.
TEST(WorkDeadline, HiveThatStopsAnswering) {
    testsupport::HiveKeyContent root;
    // Its data spans far more pages than the reader keeps: reading it goes back to the file.
    root.subkeys.push_back({"Big", {{"data", 3, std::string(1 << 20, 'x')}}, {}});
    std::string why;
    std::unique_ptr<StallFs> fs;
    if (!SCOUT_SANITIZED) fs = StallFs::Mount(why, testsupport::HiveBytes(root));
    else why = "the sanitized build runs the work on a thread of its own process";
    if (!fs) GTEST_SKIP() << why;
    TempDir dir;
    RunOptions o;
    o.input = post(regscout, R"([{"root":"HKEY_LOCAL_MACHINE","key":"Big","values":["data"]}])");
    o.inputAfterError = "read at start-up";
    o.beforeInput = [&](long) { fs->Arm(); };
    RunResult r = run(regscout, dir,
                      R"({"requestTimeout":"20s","workTimeout":"2s","logLevel":"DEBUG","registryFile":")" + fs->Path() +
                          R"(/hive"})",
                      o);
    EXPECT_EQ(r.exitCode, 0);
    Answer a = answerOf(r);
    ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 1) << r.out << r.err;
    EXPECT_EQ(a.doc[0]["path"], "HKEY_LOCAL_MACHINE\\Big");
    EXPECT_EQ(a.doc[0]["exist"], true);
    EXPECT_FALSE(a.doc[0].contains("values"));
    EXPECT_EQ(a.doc[0]["error"], "no answer from the registry within 2s: HKEY_LOCAL_MACHINE\\Big");
    EXPECT_NE(r.err.find("ERROR  looking up key: \"HKEY_LOCAL_MACHINE\\Big\" did not finish: no answer from the "
                         "registry within 2s: HKEY_LOCAL_MACHINE\\Big\n"), std::string::npos) << r.err;
    EXPECT_LT(r.seconds, 12.0);
}

#ifndef _WIN32
// SIGTERM while the work is stuck, with the default deadline: the process ends at once, and the pipes with it.
TEST(WorkDeadline, SigtermEndsAStuckRequest) {
    std::string why;
    auto fs = mountOrSkip(why);
    if (!fs) GTEST_SKIP() << why;
    TempDir dir;
    std::thread terminator;
    std::atomic<bool> stuck{false};
    std::chrono::steady_clock::time_point sent;
    RunOptions o;
    o.input = post(filescout, json({fs->Path() + "/stuck"}).dump());
    o.beforeInput = [&](long pid) {
        terminator = std::thread([&, pid] {
            // Sent once the request is surely held in the file system, however slow the machine.
            stuck = fs->WaitStuck(std::chrono::seconds(20));
            sent = std::chrono::steady_clock::now();
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        });
    };
    RunResult r = run(filescout, dir, R"({"requestTimeout":"20s","logLevel":"ERROR"})", o);
    auto ended = std::chrono::steady_clock::now();
    terminator.join();
    EXPECT_TRUE(stuck) << "the request never reached the stuck folder";
    EXPECT_EQ(r.exitCode, 128 + SIGTERM);
    EXPECT_LT(std::chrono::duration<double>(ended - sent).count(), 3.0);
}
#endif

// Windows, where Wine cannot show a share whose server has gone: the status and listing calls of paths at
// or below SCOUT_TEST_STALL_PATH wait in a synchronous read, which only cancelling ends. At the deadline the
// answer comes as natively, the stuck calls are cancelled and the process ends.
TEST(WorkDeadline, StalledCallsCancelledAtTheDeadline) {
    if (!onWindows()) GTEST_SKIP() << "shown natively with a FUSE file system that stops answering";
    TempDir dir;
    const std::string file = dir.Write("healthy.txt", "twelve bytes");
    dir.Write("deep/d.txt", "ddd");
    dir.Write("deep/stuck/e.txt", "eeee");
    const std::string deep = (dir.path() / "deep").string();
    const std::string stuck = (dir.path() / "deep" / "stuck").string();
    const std::vector<std::string> all = {file, deep, stuck};

    RunOptions quick;
    quick.input = post(filescout, json({file}).dump());
    RunResult reference = run(filescout, dir, R"({"requestTimeout":"60s","logLevel":"ERROR"})", quick);
    Answer ref = answerOf(reference);
    ASSERT_TRUE(ref.doc.is_array() && ref.doc.size() == 1) << reference.out;

    RunOptions o;
    o.input = post(filescout, json(all).dump());
    o.env.emplace_back("SCOUT_TEST_STALL_PATH", stuck);
    o.timeoutMs = 60000;
    RunResult r = run(filescout, dir, R"({"requestTimeout":"60s","workTimeout":"3s","logLevel":"ERROR"})", o);
    EXPECT_EQ(r.exitCode, 0);
    Answer a = answerOf(r);
    ASSERT_TRUE(a.doc.is_array() && a.doc.size() == all.size()) << r.out << r.err;
    // Reading the version resource moves the file's access time here; the rest is as without a deadline.
    a.doc[0]["attributes"].erase("lastAccessed");
    ref.doc[0]["attributes"].erase("lastAccessed");
    EXPECT_EQ(a.doc[0], ref.doc[0]);
    EXPECT_EQ(a.doc[1]["exists"], true);
    EXPECT_EQ(a.doc[1]["attributes"]["isDirectory"], true);
    EXPECT_FALSE(a.doc[1]["attributes"].contains("sizeInBytes"));
    EXPECT_EQ(a.doc[1]["error"], "no answer from the file system within 3s: " + stuck);
    EXPECT_EQ(a.doc[2], json({{"path", stuck}, {"exists", false}, {"platform", "windows"},
                              {"error", "not looked at: no answer from the file system within 3s: " + stuck}}));
    EXPECT_EQ(count(r.err, " ERROR "), 2u) << r.err;
    // Wine's start takes a second or more of it.
    EXPECT_LT(r.seconds, 15.0);
}

}  // namespace
