// How many threads a tree walk lists with: one per processor, and more where some of them wait for the device.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace platform::portable {

// Entries a walk must have seen for each processor it uses: a thread costs about as much to start as one
// thread spends on this many entries, so a small tree stays on one thread and a large one soon has all.
inline constexpr size_t EntriesPerThread = 512;

// A walk that has taken longer than this for each entry it has seen waits for the device: warm, an entry
// costs a few microseconds (its share of a listing and its status), and one read of the device hundreds.
// Beside such waits a thread's start costs nothing, so such a walk starts its threads at once, without
// waiting for EntriesPerThread entries and for its threads to be seen waiting one by one: with a cold cache
// the first listing alone takes milliseconds.
inline constexpr std::chrono::microseconds SlowEntry{50};

// Threads a walk runs at most, however many processors there are and however many threads wait for the
// device: each costs memory, and the process must stay small on a machine with very many processors too.
inline constexpr unsigned MostThreads = 32;

// How long a thread must stay in one call before it counts as waiting for the device. A call served from
// memory returns within tens of microseconds; one that reads the device takes hundreds, and meanwhile its
// processor is free for another thread. The walk looks at its threads this often.
inline constexpr std::chrono::microseconds WaitingAfter{250};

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
    bool slowBefore = false;   // the walk waited for the device when it last decided
};

// A walk whose entries have come slower than one per SlowEntry (none at all counted as one), now or before:
// once it has waited for the device, it will wait again.
inline bool WaitsForTheDevice(const WalkLoad& l) {
    return l.slowBefore || l.elapsed >= SlowEntry * std::max<size_t>(l.seen, 1);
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

}  // namespace platform::portable
