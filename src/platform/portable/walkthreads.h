// How many threads a tree walk lists with: one per processor, and more where some of them wait for the device.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::portable {

// Entries a walk must have seen for each processor it uses: a thread costs about as much to start as one
// thread spends on this many entries, so a small tree stays on one thread and a large one soon has all.
inline constexpr size_t EntriesPerThread = 512;

// A walk that has waited longer than this for each entry it has seen, neither on a processor nor ready for
// one, waits for the device: warm, an entry costs a few microseconds (its share of a listing and its
// status), and one read of the device hundreds.
// Beside such waits a thread's start costs nothing, so such a walk starts its threads at once, without
// waiting for EntriesPerThread entries and for its threads to be seen waiting one by one: with a cold cache
// the first listing alone takes milliseconds.
inline constexpr std::chrono::microseconds SlowEntry{50};

// Threads a walk runs at most, however many processors there are and however many threads wait for the
// device: each costs memory, and the process must stay small on a machine with very many processors too.
inline constexpr unsigned MostThreads = 32;

// How long a thread must stay in one call before it may count as waiting for the device. A call served from
// memory returns within tens of microseconds; one that reads the device takes hundreds, and meanwhile its
// processor is free for another thread. The walk looks at its threads this often.
inline constexpr std::chrono::microseconds WaitingAfter{250};

// What the watcher saw of one thread between two looks.
struct ThreadLook {
    bool listing = false;  // listing a directory now
    bool stepped = false;  // it has stepped since the last look
    std::chrono::nanoseconds wall{};  // since the last look
    std::optional<std::chrono::nanoseconds> cpu{};  // processor time it used meanwhile, where measured
    std::optional<bool> runnable{};  // ready to run now (on a processor or waiting for one), where the system says
};

// Computing: it used its share of a processor; ReadyToRun: on a processor or waiting for one.
enum class ThreadIs { Idle, GettingOn, Unjudged, Computing, ReadyToRun, WaitingForTheDevice };

// A thread that used a quarter of the time on a processor computes: a long call served from memory.
inline bool UsedItsShare(std::chrono::nanoseconds cpu, std::chrono::nanoseconds wall) { return cpu * 4 >= wall; }

// What a thread does. Only one that stays in one call and neither runs nor waits for a processor leaves a
// processor free: one that the scheduler keeps from running, on a machine busier than its processors, has
// a still processor time too, and a thread more would only wait beside it. Where the system does not say
// whether a thread is ready to run, a still processor time counts as a wait for the device.
inline ThreadIs Judge(const ThreadLook& l) {
    if (!l.listing) return ThreadIs::Idle;
    if (l.stepped) return ThreadIs::GettingOn;
    if (l.cpu && UsedItsShare(*l.cpu, l.wall)) return ThreadIs::Computing;
    if (l.runnable) return *l.runnable ? ThreadIs::ReadyToRun : ThreadIs::WaitingForTheDevice;
    return l.cpu ? ThreadIs::WaitingForTheDevice : ThreadIs::Unjudged;
}

// What one look at the threads found.
struct LookCounts {
    size_t listing = 0;   // threads listing a directory
    size_t waiting = 0;   // of these, those waiting for the device
    size_t unjudged = 0;  // of these, those that may be waiting: the system did not say yet

    void Add(ThreadIs is) {
        listing += is != ThreadIs::Idle;
        waiting += is == ThreadIs::WaitingForTheDevice;
        unjudged += is == ThreadIs::Unjudged;
    }
    // The slow start ends at a look that finds threads listing and none of them (perhaps) waiting for the
    // device: a walk that was slow because the processors were taken must not keep wanting all its threads.
    bool WaitsStopped() const { return listing > 0 && waiting == 0 && unjudged == 0; }
};

// What a walk knows of its threads at one moment.
struct WalkLoad {
    size_t processors = 1;     // processors the walk may run on
    size_t most = MostThreads;  // threads it may have: fewer when the system gave no more
    size_t threads = 1;        // its threads, running or being started, the caller's among them
    size_t busy = 0;           // threads listing a directory
    size_t waiting = 0;        // of these, the threads seen waiting for the device
    size_t pending = 0;        // directories that no thread has taken yet
    size_t seen = 0;           // entries listed so far
    std::chrono::steady_clock::duration elapsed{};  // since the walk began
    bool slowBefore = false;   // the walk was slow when it last decided, and no look has seen its waits stop
    // Of elapsed, the time the walk's first thread spent neither on a processor nor waiting for one; empty
    // where not measured: all of elapsed counts.
    std::optional<std::chrono::steady_clock::duration> blocked{};
};

// Whether the walk's entries have come slower than one per SlowEntry (none at all counted as one): cheap to
// tell, and the only walks whose time off the processors is worth measuring.
inline bool SlowerThanWarm(const WalkLoad& l) { return l.elapsed >= SlowEntry * std::max<size_t>(l.seen, 1); }

// A walk whose first thread has waited SlowEntry or longer for each entry, not counting its time on a
// processor or ready for one: the scheduler keeping a walk from running on a busy machine makes it slow,
// not waiting for the device. It stays so until the watcher sees its waits stop.
inline bool WaitsForTheDevice(const WalkLoad& l) {
    return l.slowBefore || l.blocked.value_or(l.elapsed) >= SlowEntry * std::max<size_t>(l.seen, 1);
}

// Whether a thread whose device reads were counted `before` and `after` (empty where the system does not
// count them) may have waited for the device meanwhile. Time off the processors alone does not tell: on a
// machine busier than its processors a thread can be kept from running without the kernel counting the
// wait as time ready to run, and a walk that took that for the device would start all its threads.
inline bool MayHaveWaitedForTheDevice(std::optional<uint64_t> before, std::optional<uint64_t> after) {
    return !before || !after || *after != *before;
}

// Processors the walk's size pays for, of those it may run on.
inline size_t ProcessorsEarned(const WalkLoad& l) { return std::min(l.processors, 1 + l.seen / EntriesPerThread); }

// Whether the walk is large or slow enough that a thread more would pay, on any number of processors: from
// then on it is worth watching for threads that wait.
inline bool WorthWatching(const WalkLoad& l) { return l.seen >= EntriesPerThread || WaitsForTheDevice(l); }

// Threads the walk wants: one per processor its size pays for, and one more for each that waits for the
// device, which leaves its processor free; all it may have while it is slow from the start. Threads once
// started stay: a walk that waited for the device will wait again.
inline size_t WantedThreads(const WalkLoad& l) {
    if (WaitsForTheDevice(l)) return l.most;
    return std::min(l.most, ProcessorsEarned(l) + l.waiting);
}

// Threads to start, so that each pending directory has a thread as far as WantedThreads allows; idle
// threads take their share first.
inline size_t ThreadsToStart(const WalkLoad& l) {
    size_t wanted = std::min(WantedThreads(l), l.busy + l.pending);
    return wanted > l.threads ? wanted - l.threads : 0;
}

// Whether the watcher's look at its threads could change anything: start a thread, or end the slow start.
// Telling whether a thread waits costs a system call or two, so a walk that has a thread for every
// directory it could give one does not ask.
inline bool WaitsMatter(WalkLoad l) {
    if (l.slowBefore) return true;
    l.waiting = l.busy;
    return ThreadsToStart(l) > 0;
}

}  // namespace platform::portable
