// How the tree walk tells threads that wait for the device from threads that compute or wait for a
// processor, and what it makes of that on a machine whose processors are all taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "filescout_treesize.h"
#include "platform/cpus.h"
#include "platform/dirsize.h"
#include "platform/portable/walkthreads.h"
#include "platform/sysname.h"
#include "platform/threadcpu.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::portable::ThreadIs;
using platform::portable::ThreadLook;
using platform::portable::WalkLoad;

bool onWindows() { return platform::SystemName() == "windows"; }

TEST(WalkThreads, AThreadStuckInOneCallWaitsForTheDeviceOnlyWhenNeitherRunningNorReady) {
    struct Case {
        const char* what;
        ThreadLook look;
        ThreadIs is;
    };
    const std::chrono::nanoseconds tick = 250us;
    //                                                      listing stepped wall  cpu     runnable
    const Case cases[] = {
        {"not listing", {false, false, tick, 0us, false}, ThreadIs::Idle},
        {"stepped since the last look", {true, true, tick, 0us, false}, ThreadIs::GettingOn},
        {"busy on a processor: a long call served from memory", {true, false, tick, 240us, {}}, ThreadIs::Computing},
        {"a quarter of the time on a processor", {true, false, tick, 63us, false}, ThreadIs::Computing},
        {"blocked in the call: waits for the device", {true, false, tick, 0us, false}, ThreadIs::WaitingForTheDevice},
        {"ready to run, the processors taken", {true, false, tick, 0us, true}, ThreadIs::ReadyToRun},
        {"ready to run, its processor time not asked", {true, false, tick, {}, true}, ThreadIs::ReadyToRun},
        {"blocked, its processor time not asked", {true, false, tick, {}, false}, ThreadIs::WaitingForTheDevice},
        {"run state unknown, processor time still", {true, false, tick, 10us, {}}, ThreadIs::WaitingForTheDevice},
        {"nothing known yet", {true, false, tick, {}, {}}, ThreadIs::Unjudged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::portable::Judge(c.look), c.is);
    }
}

TEST(WalkThreads, TheSlowStartCountsOnlyTimeOffTheProcessorsAndEndsWhenWaitsStop) {
    struct Case {
        const char* what;
        WalkLoad load;
        bool slow;
        size_t wanted;
    };
    // The root listed, 30 entries seen, 3 ms after the walk began; 20 directories pending.
    auto rootListed = [](std::optional<std::chrono::steady_clock::duration> blocked, bool before = false) {
        return WalkLoad{8, 32, 1, 0, 0, 20, 30, 3ms, before, blocked};
    };
    const Case cases[] = {
        {"the first thread blocked all along: a cold cache", rootListed(2900us), true, 32},
        {"the first thread kept from running: a busy machine", rootListed(100us), false, 1},
        {"what the thread did not measured: all of it counts", rootListed({}), true, 32},
        {"slow before, and no look has seen its waits stop", rootListed(0us, true), true, 32},
        {"fast enough, however long it was blocked", WalkLoad{8, 32, 1, 0, 0, 20, 5000, 3ms, false, 3ms}, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::portable::WaitsForTheDevice(c.load), c.slow);
        EXPECT_EQ(platform::portable::WantedThreads(c.load), c.wanted);
    }

    using platform::portable::LookCounts;
    auto counts = [](std::initializer_list<ThreadIs> seen) {
        LookCounts n;
        for (ThreadIs is : seen) n.Add(is);
        return n;
    };
    EXPECT_TRUE(counts({ThreadIs::ReadyToRun, ThreadIs::Computing, ThreadIs::GettingOn, ThreadIs::Idle}).WaitsStopped());
    EXPECT_FALSE(counts({ThreadIs::ReadyToRun, ThreadIs::WaitingForTheDevice}).WaitsStopped());
    EXPECT_FALSE(counts({ThreadIs::ReadyToRun, ThreadIs::Unjudged}).WaitsStopped());
    EXPECT_FALSE(counts({ThreadIs::Idle, ThreadIs::Idle}).WaitsStopped()) << "nobody listing shows nothing";
}

TEST(WalkThreads, ThreadsAreAskedOnlyWhenTheAnswerCouldStartOne) {
    struct Case {
        const char* what;
        WalkLoad load;
        bool matters;
    };
    //                                                    processors most threads busy waiting pending seen
    const Case cases[] = {
        {"directories for more threads", {8, 32, 8, 8, 0, 4, 100000}, true},
        {"a thread for every directory", {8, 32, 8, 6, 0, 2, 100000}, false},
        {"all the threads it may have", {8, 8, 8, 8, 0, 40, 100000}, false},
        {"slow: a look may end that", {8, 32, 8, 6, 0, 0, 100000, 1ms, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::portable::WaitsMatter(c.load), c.matters);
    }
}

// The system's view of real threads: one blocked, then the same one computing.
TEST(WalkThreads, AThreadsClockShowsItsProcessorTimeAndWhetherItIsReady) {
    std::mutex mu;
    std::condition_variable cv;
    int phase = 0;  // 0: made, 1: blocked, 2: spin, 3: end
    std::atomic<bool> spin{true};
    platform::ThreadClock clock;
    std::thread t([&] {
        std::unique_lock lock(mu);
        clock = platform::ThreadClock::ThisThread();
        phase = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return phase == 2; });
        lock.unlock();
        while (spin.load(std::memory_order_relaxed)) {
        }
    });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return phase == 1; });
    }
    // The thread may still be on its way into the wait, for as long as a busy machine keeps it from running:
    // it is looked at until it says it is blocked (where it says at all).
    auto blocked = clock.Runnable();
    for (auto end = std::chrono::steady_clock::now() + 30s; blocked == true && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
        blocked = clock.Runnable();
    }
    auto before = clock.CpuTime();
    {
        std::lock_guard lock(mu);
        phase = 2;
        cv.notify_all();
    }
    // Spinning until it has used 20 ms of processor time, however long a busy machine takes to give it that.
    ASSERT_TRUE(before);
    auto spun = clock.CpuTime();
    for (auto end = std::chrono::steady_clock::now() + 30s; spun && *spun - *before < 20ms && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
        spun = clock.CpuTime();
    }
    auto spinning = clock.Runnable();
    spin = false;
    t.join();
    ASSERT_TRUE(spun);
    EXPECT_GE(*spun - *before, 20ms) << "spinning for 30 s gave less than 20 ms";
    if (onWindows()) {
        EXPECT_FALSE(blocked) << "Windows does not say";
        EXPECT_FALSE(spinning);
    } else {
        EXPECT_EQ(blocked, false);
        EXPECT_EQ(spinning, true);
    }
    // The calling thread's own times, where they are fine enough for a walk's first milliseconds.
    platform::ThreadTimes self = platform::ThisThreadTimes();
    EXPECT_EQ(self.cpu.has_value(), !onWindows());
    EXPECT_EQ(self.queued.has_value(), !onWindows());
}

#ifndef _WIN32
size_t threadsNow() {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// Every processor kept busy by a spinning thread, a warm tree walked through the real code: threads that the
// scheduler keeps from running do not wait for the device, and the walk adds none for them. Seen from
// outside the walk, as the process's thread count.
TEST(WalkThreads, OnAMachineWithEveryProcessorBusyAWarmWalkRunsNoMoreThreadsThanProcessors) {
    testsupport::TempDir tmp;
    fs::path root = tmp.path() / "root";
    int64_t expected = 0;
    for (int d = 0; d < 120; ++d) {
        fs::path dir = root / ("d" + std::to_string(d / 12)) / ("e" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < 100; ++f) {
            std::ofstream(dir / ("f" + std::to_string(f)), std::ios::binary) << std::string(static_cast<size_t>(f % 5), 'x');
            expected += f % 5;
        }
    }
    std::string path = root.string();
    ASSERT_EQ(filescouttest::SizeOrFailed(platform::TreeSize(path)), expected);  // and now the tree is in the cache

    const size_t processors = platform::UsableProcessors();
    std::atomic<bool> stop{false};
    const auto giveUp = std::chrono::steady_clock::now() + 60s;  // bounded, whatever happens below
    std::vector<std::thread> spinners;
    for (size_t i = 0; i < processors; ++i) {
        spinners.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < giveUp) {
            }
        });
    }
    std::atomic<bool> walking{true};
    std::atomic<size_t> most{0};
    size_t before = threadsNow() + 1;  // the sampler's own
    std::thread sampler([&] {
        while (walking) {
            most = std::max(most.load(), threadsNow());
            std::this_thread::sleep_for(50us);
        }
    });
    for (int run = 0; run < 8; ++run) EXPECT_EQ(filescouttest::SizeOrFailed(platform::TreeSize(path)), expected);
    walking = false;
    sampler.join();
    stop = true;
    for (std::thread& t : spinners) t.join();

    // The walk's threads besides the caller's: one per processor at most, the caller's among them, and the
    // watcher; one or two more for threads that really waited a moment. Judged by their steps alone, threads
    // kept from running took 14 to 21 here on 8 processors, 9 to 19 on 2.
    // A sanitizer's runtime takes locks of its own inside the walk's calls (its allocator), and a thread asleep
    // on one looks like one waiting for the device: 2 runs in 25 here saw one thread more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const size_t slack = 4;
#else
    const size_t slack = 2;
#endif
    size_t walkThreads = most > before ? most - before : 0;
    EXPECT_LE(walkThreads, processors + slack) << "processors " << processors;
}
#endif

}  // namespace

namespace {

// A slow first listing counts as a wait for the device only where the thread had something read from one.
TEST(WalkThreads, OnlyAThreadThatReadFromTheDeviceMayHaveWaitedForIt) {
    using platform::portable::MayHaveWaitedForTheDevice;
    struct Case {
        const char* name;
        std::optional<uint64_t> before, after;
        bool may;
    } cases[] = {
        {"nothing read: kept from running, not waiting", 4096, 4096, false},
        {"blocks read", 4096, 12288, true},
        {"not counted before", std::nullopt, 4096, true},
        {"not counted after", 4096, std::nullopt, true},
        {"not counted at all (Windows)", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MayHaveWaitedForTheDevice(c.before, c.after), c.may);
    }
}

}  // namespace
