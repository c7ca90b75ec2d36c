// How many threads a tree walk lists with: one per processor, and more where some of them wait for the device.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace platform::portable {

// Entries a walk must have seen for each processor it uses: a thread costs about as much to start as one
// thread spends on this many entries, so a small tree stays on one thread and a large one soon has all.
inline constexpr size_t EntriesPerThread = 512;

// Threads a walk runs at most, however many processors there are and however many threads wait for the
// device: each costs memory, and the process must stay small on a machine with very many processors too.
inline constexpr unsigned MostThreads = 32;

// How long a thread must stay in one call before it counts as waiting for the device. A call served from
// memory returns within tens of microseconds; one that reads the device takes hundreds, and meanwhile its
// processor is free for another thread. The walk looks at its threads this often.
inline constexpr std::chrono::microseconds WaitingAfter{250};

// What a walk knows of its threads at one moment.
struct WalkLoad {
    size_t processors = 1;     // processors the walk uses: those it may run on, as far as its size pays for
    size_t most = MostThreads;  // threads it may have: fewer when the system gave no more
    size_t threads = 1;        // its threads, running or being started, the caller's among them
    size_t busy = 0;           // threads listing a directory
    size_t waiting = 0;        // of these, the threads seen waiting for the device
    size_t pending = 0;        // directories that no thread has taken yet
};

// Threads the walk wants: one per processor, and one more for each that waits for the device, which leaves
// its processor free. Threads once started stay: a walk that waited for the device will wait again.
inline size_t WantedThreads(const WalkLoad& l) { return std::min(l.most, l.processors + l.waiting); }

// Threads to start, so that each pending directory has a thread as far as WantedThreads allows; idle
// threads take their share first.
inline size_t ThreadsToStart(const WalkLoad& l) {
    size_t wanted = std::min(WantedThreads(l), l.busy + l.pending);
    return wanted > l.threads ? wanted - l.threads : 0;
}

}  // namespace platform::portable
