// The programs under faults from outside: trees that change or cannot be read, extreme depth and length,
// dripping input, standard streams closed or never read, files held open, registry values of great size.
// Each run must end with exactly one answer (or the logged failure to write it), exit status 0, no hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "e2e/agentrun.h"
#include "platform/sysname.h"
#include "support/fault_deeptree.h"
#include "support/fault_lockedfile.h"
#include "support/fault_user.h"
#include "support/process.h"
#include "support/regwrite.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace e2e;

// The size that a directory's own status reports, which filescout gives when the walk below it fails.
int64_t ownSize(const fs::path& dir) {
    struct stat st {};
    return ::stat(dir.string().c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

// Another thread removes files and replaces directories by empty files while filescout walks the tree.
// The walk either completes over what it met or stops at the first entry that vanished; either way the
// answer is whole, and a stopped walk reports the directory's own size with one error line.
TEST(Faults, TreeChangingDuringTheWalk) {
    constexpr int dirs = 100, filesPerDir = 100, fileSize = 10, stableSize = 100;
    const int rounds = onWindows() ? 1 : 3;
    int stopped = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const fs::path root = dir.path() / "tree";
        auto name = [](const char* prefix, int i) {
            std::string n = std::to_string(i);
            return prefix + std::string(3 - n.size(), '0') + n;
        };
        dir.Write("tree/stable.bin", std::string(stableSize, 's'));
        for (int d = 0; d < dirs; ++d) {
            fs::create_directories(root / "churn" / name("d", d));
            for (int f = 0; f < filesPerDir; ++f) {
                std::ofstream(root / "churn" / name("d", d) / name("f", f), std::ios::binary) << std::string(fileSize, 'x');
            }
        }
        const int64_t rootSize = ownSize(root);

        std::atomic<bool> stop{false};
        std::thread mutator([&] {
            std::vector<int> order(dirs);
            for (int i = 0; i < dirs; ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(round)));
            for (int d : order) {
                if (stop) return;
                const fs::path sub = root / "churn" / name("d", d);
                std::error_code ec;
                for (int f = 0; f < filesPerDir; f += 2) fs::remove(sub / name("f", f), ec);
                fs::remove_all(sub, ec);
                std::ofstream(sub, std::ios::binary);  // the directory's name now names an empty file
            }
        });
        RunOptions o;
        o.input = post(filescout, json::array({root.string()}).dump());
        RunResult r = run(filescout, dir, R"({"requestTimeout":"20s"})", o);
        stop = true;
        mutator.join();

        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        Answer a = answerOf(r);
        ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out.substr(0, 2000) << r.err.substr(0, 2000);
        ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 1) << a.body;
        const json& attrs = a.doc[0]["attributes"];
        EXPECT_EQ(a.doc[0]["exists"], true);
        EXPECT_EQ(attrs.value("isDirectory", false), true);
        const int64_t size = attrs.value("sizeInBytes", int64_t{-1});
        const std::string errorLine = "gathering size for directory: " + root.string() + ", with error: ";
        if (r.err.find(errorLine) != std::string::npos) {
            ++stopped;
            EXPECT_EQ(count(r.err, errorLine), 1u) << r.err;
            EXPECT_EQ(size, rootSize) << "a stopped walk gives the directory's own size";
        } else {
            EXPECT_GE(size, stableSize);
            EXPECT_LE(size, stableSize + int64_t{dirs} * filesPerDir * fileSize);
            EXPECT_EQ((size - stableSize) % fileSize, 0) << size;
        }
    }
    RecordProperty("walksStoppedByAChange", stopped);
}

// A directory that the program may not list: run without the test's privileges, filescout reports the tree
// with what it could read, says why in one error line per walk, and still reports the rest. Asked for
// itself, the directory that cannot be listed gives its own size.
TEST(Faults, SubdirectoryThatCannotBeListed) {
    std::string why;
    auto prefix = testsupport::UnprivilegedPrefix(testsupport::ProgramPath("filescout"), &why);
    if (!prefix) GTEST_SKIP() << why;
    TempDir dir;
    const fs::path root = dir.path() / "tree";
    dir.Write("tree/readable.bin", std::string(10, 'r'));
    dir.Write("tree/locked/inner.bin", std::string(1000, 'i'));
    fs::permissions(root / "locked", fs::perms::none);
    struct Unlock {
        fs::path p;
        ~Unlock() { fs::permissions(p, fs::perms::owner_all); }
    } unlock{root / "locked"};

    const std::vector<std::string> paths = {root.string(), (root / "locked").string(),
                                            (root / "locked" / "inner.bin").string(), (root / "readable.bin").string()};
    RunOptions o;
    o.input = post(filescout, json(paths).dump());
    RunResult r = run(filescout, dir, R"({"requestTimeout":"20s"})", o, *prefix);
    EXPECT_EQ(r.exitCode, 0);
    Answer a = answerOf(r);
    ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out << r.err;
    ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 4) << a.body;
    for (int i : {0, 1}) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(a.doc[i]["exists"], true);
        EXPECT_EQ(a.doc[i]["attributes"]["isDirectory"], true);
        EXPECT_EQ(a.doc[i]["attributes"]["sizeInBytes"], i == 0 ? 10 : ownSize(paths[i]));
        std::regex line("ERROR  gathering size for directory: " + std::regex_replace(paths[i], std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
                        ", with error: [^\n]*permission denied[^\n]*\n", std::regex::icase);
        EXPECT_TRUE(std::regex_search(r.err, line)) << r.err;
    }
    EXPECT_EQ(a.doc[2]["exists"], false) << "nothing below the locked directory can be looked at";
    EXPECT_EQ(a.doc[3]["attributes"]["sizeInBytes"], 10);
    EXPECT_EQ(count(r.err, "gathering size for directory: "), 2u) << r.err;
}

// Trees far deeper than a full path can name: 10,000 levels named "d", and 400 levels of 60-character names
// (paths of 24,000 characters) with a file of 10 bytes at each level. The walk opens each directory from
// its parent, so it sums them whole, without exhausting the stack or the descriptors.
TEST(Faults, TreesFarDeeperThanAPathCanName) {
    struct Case {
        int levels;
        std::string name, levelContent;
        int64_t expected;  // with top.bin's 3 bytes and bottom.bin's 5
    };
    const Case cases[] = {{10000, "d", "", 8}, {400, std::string(60, 'n'), std::string(10, 'l'), 400 * 10 + 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + " levels");
        TempDir dir;
        const fs::path root = dir.path() / "deep";
        dir.Write("deep/top.bin", "abc");
        struct Cleanup {
            std::string root, name;
            ~Cleanup() { testsupport::RemoveDeepTree(root, name); }
        } cleanup{root.string(), c.name};
        const std::string made = testsupport::MakeDeepTree(root.string(), c.levels, "12345", c.name, c.levelContent);
        if (made == "unsupported") GTEST_SKIP() << "this system offers no relative directory steps to build the tree";
        ASSERT_EQ(made, "");

        RunOptions o;
        o.input = post(filescout, json::array({root.string()}).dump());
        RunResult r = run(filescout, dir, R"({"requestTimeout":"20s"})", o);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
        Answer a = answerOf(r);
        ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out.substr(0, 2000);
        ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 1) << a.body;
        EXPECT_EQ(a.doc[0]["attributes"]["isDirectory"], true);
        EXPECT_EQ(count(r.err, "gathering size for directory: "), 0u) << r.err.substr(0, 2000);
        EXPECT_EQ(a.doc[0]["attributes"]["sizeInBytes"], c.expected);
    }
}

// A task input of 100,000 paths: one entry for each, in order.
TEST(Faults, HundredThousandPaths) {
    TempDir dir;
    const std::string present = dir.Write("present.bin", std::string(42, 'p'));
    json list = json::array();
    for (int i = 0; i < 100000; ++i) {
        list.push_back(i % 3 == 0 ? present : (dir.path() / ("missing-" + std::to_string(i))).string());
    }
    RunOptions o;
    o.input = post(filescout, list.dump());
    o.timeoutMs = 300000;
    // Under Wine the statuses alone take longer than the work's default time limit of 30 s.
    RunResult r = run(filescout, dir, R"({"requestTimeout":"20s","workTimeout":"280s"})", o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    Answer a = answerOf(r);
    ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out.substr(0, 2000);
    ASSERT_TRUE(a.doc.is_array()) << a.body.substr(0, 2000);
    ASSERT_EQ(a.doc.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const json& e = a.doc[i];
        bool exists = i % 3 == 0;
        if (e["path"] != list[i] || e["exists"] != exists || (exists && e["attributes"]["sizeInBytes"] != 42)) {
            ADD_FAILURE() << "entry " << i << ": " << e.dump();
            break;
        }
    }
    RecordProperty("seconds", std::to_string(r.seconds));
}

// Standard input that brings one byte at a time, far slower than the time limit: the time-out answer comes
// once, soon after the limit, and the process ends without waiting for the rest of the input.
TEST(Faults, InputDrippingPastTheTimeLimit) {
    for (const Program& p : {filescout, regscout}) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        RunOptions o;
        o.input = post(p, "[]");
        o.dripDelayMs = 150;  // about 90 bytes: over thirteen seconds of input
        RunResult r = run(p, dir, R"({"requestTimeout":"1s"})", o);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, timeoutAnswer);
        EXPECT_GE(r.seconds, 0.9);
        EXPECT_LT(r.seconds, 8.0) << "the process waited for the dripping input";
    }
}

// Standard error closed by the reader, or never read so that its pipe fills up while a long task input and
// a line per path are logged: the answer still arrives whole on standard output and ends there at once, and
// the process ends a bounded time after it does when standard error is read (that run also shows that no
// log line goes missing).
TEST(Faults, StandardErrorClosedOrNeverRead) {
    json paths = json::array(), keys = json::array();
    for (int i = 0; i < 20000; ++i) paths.push_back("missing-path-number-" + std::to_string(i));
    for (int i = 0; i < 5000; ++i) keys.push_back({{"root", "HKEY_CURRENT_USER"}, {"key", "Software/ScoutFaults/none-" + std::to_string(i)}});
    struct Case {
        const Program& program;
        std::string body;
        size_t records;
        size_t linesPerRecord;  // DEBUG lines logged for each record
    };
    const Case cases[] = {{filescout, paths.dump(), paths.size(), 1}, {regscout, keys.dump(), keys.size(), 0}};
    for (const Case& c : cases) {
        ASSERT_GT(c.body.size(), 128u * 1024) << "the logged task input must overfill a pipe";
        auto runWith = [&](bool close, bool stall) {
            TempDir dir;
            RunOptions o;
            o.input = post(c.program, c.body);
            o.closeErrorEarly = close;
            o.stallError = stall;
            // Read as it comes, however seldom a busy machine runs the reader.
            if (!close && !stall) o.errorPipeBytes = size_t{1} << 20;
            o.timeoutMs = 120000;
            RunResult r = run(c.program, dir, R"({"requestTimeout":"20s","logLevel":"DEBUG"})", o);
            EXPECT_FALSE(r.timedOut) << "the process hung on its standard error";
            EXPECT_EQ(r.exitCode, 0);
            Answer a = answerOf(r);
            EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out.substr(0, 2000);
            EXPECT_TRUE(a.doc.is_array() && a.doc.size() == c.records) << a.body.substr(0, 2000);
            return r;
        };
        SCOPED_TRACE(c.program.name);
        RunResult read = runWith(false, false);
        EXPECT_NE(read.err.find("INFO   received request body: " + c.body + "\n"), std::string::npos);
        EXPECT_EQ(count(read.err, " DEBUG  target file or directory: "), c.records * c.linesPerRecord);
        EXPECT_EQ(count(read.err, " DEBUG  send response for /command: "), 1u) << "the last line before exit";
        for (bool close : {true, false}) {
            SCOPED_TRACE(close ? "standard error closed" : "standard error never read");
            RunResult r = runWith(close, !close);
            // Judged by the process's own processor time, not by a run beside it, so that a busy machine
            // does not decide: the answer is held up by no more than a stall and the cap on waiting (and
            // the work, which a busy machine may take three times as long to run), and the process ends
            // no later than the log's drain time after it.
            ASSERT_GE(r.outputEndSeconds, 0.0) << "standard output never ended";
            EXPECT_LT(r.outputEndSeconds, 2.5 + 3 * r.cpuSeconds) << "processor time " << r.cpuSeconds << " s";
            EXPECT_LT(r.seconds - r.outputEndSeconds, 4.5);
            // The answer ends when it is written, not when the process has given up on its log.
            if (!close) {
                EXPECT_LT(r.outputEndSeconds, r.seconds - 1.0) << "standard output ended with the process";
            }
        }
    }
}

// Standard output closed by the agent before the answer: the failed write is logged, nothing is retried,
// and the process ends normally.
TEST(Faults, StandardOutputClosedBeforeTheAnswer) {
    struct Case {
        const char* name;
        const Program& program;
        std::string input;
        bool silent;
        std::string logged;
    };
    const Case cases[] = {
        {"filescout, command answer", filescout, post(filescout, R"(["x"])"), false, "ERROR  Error while sending response "},
        {"filescout, time-out answer", filescout, "", true, "ERROR  Error while sending response: "},
        {"regscout, command answer", regscout, post(regscout, "[]"), false, "ERROR  error while sending response "},
        {"regscout, failed-read answer", regscout, "", false, "ERROR  error while sending response: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions o;
        o.input = c.input;
        o.closeInput = !c.silent;
        o.closeOutputEarly = true;
        RunResult r = run(c.program, dir, R"({"requestTimeout":"1s","logLevel":"ERROR"})", o);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(count(r.err, c.logged), 1u) << r.err;
        EXPECT_LT(r.seconds, 10.0);
    }
}

// A file held open with no sharing at all (as the system holds its paging file) is still found, with its
// size, alone and inside a directory walk.
TEST(Faults, FileHeldOpenWithoutSharing) {
    TempDir dir;
    const fs::path held = dir.path() / "held" / "file.bin";
    fs::create_directories(held.parent_path());
    testsupport::ExclusiveFile lock(held.string(), std::string(4321, 'h'));
    if (lock.error() == "unsupported") GTEST_SKIP() << "this system has no share modes";
    ASSERT_EQ(lock.error(), "");
    EXPECT_FALSE(std::ifstream(held).is_open()) << "the file is not held exclusively";

    RunOptions o;
    o.input = post(filescout, json::array({held.string(), held.parent_path().string()}).dump());
    RunResult r = run(filescout, dir, R"({"requestTimeout":"20s"})", o);
    EXPECT_EQ(r.exitCode, 0);
    Answer a = answerOf(r);
    ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out << r.err;
    ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 2) << a.body;
    EXPECT_EQ(a.doc[0]["exists"], true) << a.body;
    EXPECT_EQ(a.doc[0]["attributes"]["sizeInBytes"], 4321) << a.body;
    EXPECT_FALSE(a.doc[0]["attributes"].contains("isDirectory")) << a.body;
    EXPECT_EQ(a.doc[1]["attributes"]["sizeInBytes"], 4321) << a.body;
}

// Registry values far larger than any first read buffer, written by the test into the current user's part
// of the live registry: regscout reads each one whole.
TEST(Faults, RegistryValuesFarLargerThanAFirstBuffer) {
    if (!onWindows()) GTEST_SKIP() << "needs a live registry";
    constexpr uint32_t currentUser = 0x80000001, regSz = 1, regBinary = 3, regMultiSz = 7;
    const std::string key = "Software\\ScoutFaultTest";
    ASSERT_EQ(testsupport::DeleteRegistryTree(currentUser, key), "");
    struct Cleanup {
        std::string key;
        ~Cleanup() { testsupport::DeleteRegistryTree(currentUser, key); }
    } cleanup{key};
    auto utf16 = [](const std::string& ascii) {
        std::string out;
        for (char ch : ascii) out += {ch, '\0'};
        return out;
    };

    std::string text;  // 1 MiB with its terminating NUL
    for (int i = 0; i < 512 * 1024 - 1; ++i) text += static_cast<char>('a' + i % 26);
    std::string binary;  // 64 KiB, printable so that it reads back as the same text
    for (int i = 0; i < 64 * 1024; ++i) binary += static_cast<char>('0' + i % 10);
    std::string multi, joined;  // 10,000 strings
    for (int i = 0; i < 10000; ++i) {
        std::string s = "s" + std::to_string(i);
        multi += utf16(s) + std::string(2, '\0');
        joined += (i ? "," : "") + s;
    }
    multi += std::string(2, '\0');
    ASSERT_EQ(testsupport::SetRegistryValue(currentUser, key, "BigText", regSz, utf16(text) + std::string(2, '\0')), "");
    ASSERT_EQ(testsupport::SetRegistryValue(currentUser, key, "BigBinary", regBinary, binary), "");
    ASSERT_EQ(testsupport::SetRegistryValue(currentUser, key, "ManyStrings", regMultiSz, multi), "");

    json task = json::array({{{"root", "HKEY_CURRENT_USER"}, {"key", key}, {"values", {"BigText", "BigBinary", "ManyStrings"}}}});
    TempDir dir;
    RunOptions o;
    o.input = post(regscout, task.dump());
    RunResult r = run(regscout, dir, R"({"requestTimeout":"20s"})", o);
    EXPECT_EQ(r.exitCode, 0);
    Answer a = answerOf(r);
    ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out.substr(0, 2000) << r.err;
    ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 1) << a.body.substr(0, 2000);
    EXPECT_EQ(a.doc[0]["exist"], true);
    std::map<std::string, json> values;
    for (const json& v : a.doc[0]["values"]) values[v["name"]] = v;
    const std::pair<const char*, const std::string*> want[] = {{"BigText", &text}, {"BigBinary", &binary}, {"ManyStrings", &joined}};
    for (const auto& [name, data] : want) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(values.count(name)) << a.body.substr(0, 2000);
        EXPECT_EQ(values[name]["exist"], true);
        std::string got = values[name].value("data", "");
        EXPECT_EQ(got.size(), data->size());
        EXPECT_TRUE(got == *data) << "data differs";
    }
}
