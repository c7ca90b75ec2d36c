// filescout's directory walk on a tree that changes while it is walked: the answer is the tree's size, not
// the directory's own size with an error line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/agentrun.h"

namespace {

namespace fs = std::filesystem;
using namespace e2e;

void writeFile(const fs::path& p, size_t size) { std::ofstream(p, std::ios::binary) << std::string(size, 'x'); }

// Creates and removes small files, and a directory holding an empty file, in a loop, until stopped. At most
// five files of 50 bytes are there at any moment: the churning folder adds 0 to 250 bytes to a walk.
class Churn {
public:
    explicit Churn(fs::path dir) : dir_(std::move(dir)) {
        fs::create_directories(dir_);
        thread_ = std::thread([this] { run(); });
    }
    ~Churn() {
        stop_ = true;
        thread_.join();
    }
    long rounds() const { return rounds_; }

private:
    void run() {
        std::error_code ec;
        for (long i = 0; !stop_; ++i, ++rounds_) {
            writeFile(dir_ / ("c" + std::to_string(i % 8)), 50);
            fs::remove(dir_ / ("c" + std::to_string((i + 4) % 8)), ec);
            fs::path sub = dir_ / ("sub" + std::to_string(i % 2)), other = dir_ / ("sub" + std::to_string((i + 1) % 2));
            fs::create_directory(sub, ec);
            writeFile(sub / "z", 0);
            fs::remove(other / "z", ec);
            fs::remove(other, ec);
        }
    }

    fs::path dir_;
    std::atomic<bool> stop_{false};
    std::atomic<long> rounds_{0};
    std::thread thread_;
};

// 3,000 files of 1,000 bytes in 30 folders, one of which also holds a folder whose small files come and go
// all the time. Every answer gives the tree's size, within what the churning folder may add. A second path,
// a folder created and removed in a loop, gets an answer every time: not there, or there with its size, or
// the size of the folder itself with an error line when it went while it was walked.
TEST(WalkLive, FilesVanishingDuringTheWalkAddNothing) {
    constexpr int64_t base = 3000000, most = base + 400;
    TempDir dir;
    const fs::path root = dir.path() / "tree", gone = dir.path() / "comes-and-goes";
    for (int d = 0; d < 30; ++d) {
        fs::path sub = root / ("d" + std::to_string(d));
        fs::create_directories(sub);
        for (int f = 0; f < 100; ++f) writeFile(sub / ("f" + std::to_string(f)), 1000);
    }
    Churn churn(root / "d7" / "churn");
    std::atomic<bool> stop{false};
    std::thread flicker([&] {
        std::error_code ec;
        while (!stop) {
            fs::create_directory(gone, ec);
            writeFile(gone / "seven", 7);
            fs::remove_all(gone, ec);
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            t.join();
        }
    } join{stop, flicker};

    // Each request is a process; under Wine one costs a good part of a second.
    const int requests = onWindows() ? 12 : 60;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int done = 0, goneSeen = 0;
    for (; done < requests && std::chrono::steady_clock::now() < deadline; ++done) {
        SCOPED_TRACE("request " + std::to_string(done));
        RunOptions o;
        o.input = post(filescout, json::array({root.string(), gone.string()}).dump());
        RunResult r = run(filescout, dir, R"({"requestTimeout":"20s"})", o);
        ASSERT_FALSE(r.timedOut);
        ASSERT_EQ(r.exitCode, 0);
        Answer a = answerOf(r);
        ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out.substr(0, 2000) << r.err.substr(0, 2000);
        ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 2) << a.body;
        EXPECT_EQ(count(r.err, "gathering size for directory: " + root.string() + ","), 0u) << r.err.substr(0, 2000);
        int64_t size = a.doc[0]["attributes"].value("sizeInBytes", int64_t{-1});
        EXPECT_GE(size, base);
        EXPECT_LE(size, most);

        const json& g = a.doc[1];
        if (g["exists"] != true) {
            ++goneSeen;
            EXPECT_FALSE(g.contains("attributes")) << g.dump();
        } else if (count(r.err, "gathering size for directory: " + gone.string() + ",") == 0) {
            int64_t s = g["attributes"].value("sizeInBytes", int64_t{-1});
            EXPECT_TRUE(s == 0 || s == 7) << g.dump();
        }
    }
    EXPECT_GE(done, onWindows() ? 3 : 20) << "too few requests in the time given to show anything";
    EXPECT_GT(churn.rounds(), done) << "the folder did not change while the tree was walked";
    RecordProperty("requests", done);
    RecordProperty("comesAndGoesMissing", goneSeen);
}

}  // namespace
