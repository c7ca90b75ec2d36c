// Shares the directories of one tree walk among threads; the first error ends the walk for all of them.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/dirsize.h"
#include "platform/portable/walkthreads.h"
#include "platform/threadcpu.h"

namespace platform::portable {

// a + b for sizes, staying at INT64_MAX (or INT64_MIN) where the sum would pass it.
inline int64_t AddSizes(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// What listing one directory found besides its subdirectories.
struct Listed {
    int64_t size = 0;    // the sizes of its entries that are not directories
    size_t entries = 0;  // every entry looked at: how large the walk has proved to be
    // The directory itself or entries in it that were refused for lack of access, and the first one's error.
    uint64_t leftOut = 0;
    std::optional<common::Error> firstLeftOut;

    void Add(int64_t entrySize) { size = AddSizes(size, entrySize); }
    // Leaves out what was refused; error makes its error text, called for the first one only.
    template <class MakeError>
    void LeaveOut(MakeError&& error) {
        if (!firstLeftOut) firstLeftOut = error();
        ++leftOut;
    }
};

// Shows that a thread of the walk gets on: a thread whose steps stay the same for WaitingAfter while it
// lists is stuck in one call, and the watcher asks whether it waits for the device (Judge). The walk steps
// once for each directory; a lister may also step before each call that can wait, so that a long listing
// served from memory is not taken for one call.
class Progress {
public:
    void Step() { steps_.store(steps_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    uint32_t Steps() const { return steps_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> steps_{0};  // written by its own thread only
};

// Walks the tree below root and gives the sum of the sizes its lister reports, with what it left out. It
// lists on up to one thread per processor (the caller's among them, `processors` at most), and on more
// while threads wait for the device, up to MostThreads. Lister is made once on each thread, from the context and, where it takes one,
// the thread's Progress, and has
//   using Dir = ...;   // how a directory still to be listed is named
//   common::Status List(const Dir&, std::vector<Dir>& subdirectories, Listed&, const std::atomic<bool>& stop);
// A lister may return early, with any status, once stop is set: another thread's error is then the answer.
template <class Lister, class Context>
common::Result<TreeTotal> WalkTree(typename Lister::Dir root, const Context& context, unsigned processors);

namespace treewalk {

template <class Lister, class Context>
class walk {
    using Dir = typename Lister::Dir;

public:
    walk(const Context& context, unsigned processors)
        : context_(context), processors_(std::clamp(processors, 1u, MostThreads)) {
        threads_.reserve(MostThreads + 1);  // the workers and the watcher: keeping a started thread cannot fail
    }

    common::Result<TreeTotal> Run(Dir root) {
        firstTimes_ = ThisThreadTimes();
        pending_.push_back(std::move(root));
        workers_ = 1;
        guarded(0);
        // Once the walk has ended or stopped, no thread decides on a new one; wait for those decided on.
        std::vector<std::thread> threads;
        {
            std::unique_lock lock(mu_);
            ended_ = true;
            watch_.notify_all();
            cv_.wait(lock, [this] { return starting_ == 0; });
            threads.swap(threads_);
        }
        for (std::thread& t : threads) t.join();
        // Running out of memory on any thread is the caller's to answer, as it would be on its own.
        if (thrown_) std::rethrow_exception(thrown_);
        if (error_) return common::Fail(std::move(*error_));
        return std::move(total_);
    }

private:
    // A worker's share of the state; on a cache line of its own, since its thread steps it all the time.
    struct alignas(64) worker {
        Progress progress;
        ThreadClock clock;    // set by its thread before it first takes the lock
        uint32_t looked = 0;  // its steps when the watcher last looked
        // Where its processor time judges it: that time at the first look that found it in its current call.
        std::optional<std::chrono::nanoseconds> cpuLooked;
        std::chrono::steady_clock::time_point cpuLookedAt;
        bool busy = false;    // listing a directory
        // In the lister's call: a busy thread that waits for the walk's lock, held by one that the scheduler
        // keeps from running, waits for neither the device nor a processor of its own.
        std::atomic<bool> inList{false};
    };

    Lister makeLister(Progress& progress) {
        if constexpr (std::is_constructible_v<Lister, const Context&, Progress&>) {
            return Lister(context_, progress);
        } else {
            return Lister(context_);
        }
    }

    // work(), with an allocation failure ending the walk for every thread instead of the process.
    void guarded(size_t slot) {
        try {
            work(slot);
        } catch (const std::bad_alloc&) {
            std::lock_guard lock(mu_);
            if (!thrown_) thrown_ = std::current_exception();
            stop_.store(true, std::memory_order_relaxed);
            cv_.notify_all();
        }
    }

    void work(size_t slot) {
        worker& me = slots_[slot];
        me.clock = ThreadClock::ThisThread();
        Lister lister = makeLister(me.progress);
        std::vector<Dir> found;
        int64_t total = 0;
        std::unique_lock lock(mu_);
        for (;;) {
            while (pending_.empty() && busy_ > 0 && !stop_.load(std::memory_order_relaxed)) {
                ++idle_;
                cv_.wait(lock);
                --idle_;
            }
            // With nothing pending and nobody listing, no directory can turn up any more.
            if (stop_.load(std::memory_order_relaxed) || pending_.empty()) break;
            // Last in, first out: the walk goes deep first, so the pending directories stay few.
            Dir dir = std::move(pending_.back());
            pending_.pop_back();
            ++busy_;
            me.busy = true;
            me.progress.Step();
            lock.unlock();

            found.clear();
            Listed listed;
            me.inList.store(true, std::memory_order_relaxed);
            common::Status status = lister.List(dir, found, listed, stop_);
            me.inList.store(false, std::memory_order_relaxed);
            total = AddSizes(total, listed.size);

            lock.lock();
            --busy_;
            me.busy = false;
            total_.leftOut += listed.leftOut;
            if (!total_.firstLeftOut && listed.firstLeftOut) total_.firstLeftOut = std::move(listed.firstLeftOut);
            if (!status) {
                if (!error_) error_ = std::move(status.error());
                stop_.store(true, std::memory_order_relaxed);
                cv_.notify_all();
                break;
            }
            if (stop_.load(std::memory_order_relaxed)) break;
            seen_ += listed.entries;
            for (Dir& d : found) pending_.push_back(std::move(d));
            if (pending_.empty() && busy_ == 0) {
                cv_.notify_all();
                break;
            }
            if (idle_ > 0 && !found.empty()) {
                if (found.size() > 1) cv_.notify_all(); else cv_.notify_one();
            }
            startThreads(lock, slot == 0);
        }
        total_.size = AddSizes(total_.size, total);
    }

    // Looks at the listing threads every WaitingAfter, until the walk has all the threads it may have: a
    // thread still in the step it was in last time, off the processors and not waiting for one, waits for
    // the device, and another may list meanwhile.
    void watch() {
        std::unique_lock lock(mu_);
        auto last = std::chrono::steady_clock::now();
        while (workers_ < most_ && !watch_.wait_for(lock, WaitingAfter, [this] { return ended_; })) {
            auto now = std::chrono::steady_clock::now();
            bool judge = WaitsMatter(load());
            LookCounts counts;
            for (size_t i = 0; i < workers_; ++i) {
                worker& w = slots_[i];
                ThreadLook look;
                look.listing = w.busy && w.inList.load(std::memory_order_relaxed);
                uint32_t steps = w.progress.Steps();
                look.stepped = steps != w.looked;
                look.wall = now - last;
                w.looked = steps;
                if (judge && look.listing && !look.stepped) ask(w, look, now);
                else w.cpuLooked.reset();
                counts.Add(Judge(look));
            }
            last = now;
            waiting_ = counts.waiting;
            if (judge && counts.WaitsStopped()) slow_ = false;
            startThreads(lock, false);
        }
    }

    // What the system says of a thread stuck in one call: whether it is ready to run, else how much
    // processor time it used since the first look that found it in that call (the longer the span, the
    // less a clock that counts in timer ticks errs).
    static void ask(worker& w, ThreadLook& look, std::chrono::steady_clock::time_point now) {
        look.runnable = w.clock.Runnable();
        if (look.runnable) return;
        std::optional<std::chrono::nanoseconds> cpu = w.clock.CpuTime();
        if (cpu && w.cpuLooked) {
            look.cpu = *cpu - *w.cpuLooked;
            look.wall = now - w.cpuLookedAt;
            return;
        }
        w.cpuLooked = cpu;
        w.cpuLookedAt = now;
    }

    // Of the time since the walk began, how long the calling thread (the walk's first) spent neither on a
    // processor nor waiting for one; what the system does not count is taken as such time.
    std::chrono::steady_clock::duration firstBlocked(std::chrono::steady_clock::duration elapsed) const {
        ThreadTimes now = ThisThreadTimes();
        if (!MayHaveWaitedForTheDevice(firstTimes_.deviceReads, now.deviceReads))
            return std::chrono::steady_clock::duration::zero();
        std::chrono::nanoseconds off{0};
        if (now.cpu && firstTimes_.cpu) off += *now.cpu - *firstTimes_.cpu;
        if (now.queued && firstTimes_.queued) off += *now.queued - *firstTimes_.queued;
        auto blocked = elapsed - std::chrono::duration_cast<std::chrono::steady_clock::duration>(off);
        return std::max(blocked, std::chrono::steady_clock::duration::zero());
    }

    WalkLoad load() const {
        WalkLoad l;
        l.processors = processors_;
        l.most = most_;
        l.threads = workers_;
        l.busy = busy_;
        l.waiting = waiting_;
        l.pending = pending_.size();
        l.seen = seen_;
        l.elapsed = std::chrono::steady_clock::now() - started_;
        l.slowBefore = slow_;
        return l;
    }

    // Starts the threads that the load calls for, and the watcher once the walk is worth watching and has
    // work for a second thread. They are started outside the lock, so that the others go on
    // meanwhile. Only the walk's first thread tells a slow start, from its own times.
    void startThreads(std::unique_lock<std::mutex>& lock, bool firstThread) {
        // One thread decides at a time, so that the slots of threads that failed to start are the last.
        if (ended_ || starting_ > 0 || stop_.load(std::memory_order_relaxed)) return;
        WalkLoad now = load();
        now.blocked = std::chrono::steady_clock::duration::zero();
        if (firstThread && !slow_ && SlowerThanWarm(now)) now.blocked = firstBlocked(now.elapsed);
        slow_ = WaitsForTheDevice(now);
        size_t add = ThreadsToStart(now);
        bool watcher = !watcherDecided_ && WorthWatching(now) && busy_ + pending_.size() > 1;
        if (add == 0 && !watcher) return;
        size_t first = workers_;
        workers_ += add;
        watcherDecided_ = watcherDecided_ || watcher;
        starting_ += add + watcher;
        lock.unlock();
        std::vector<std::thread> started;
        try {
            if (watcher) started.emplace_back([this] { watch(); });
            for (size_t i = 0; i < add; ++i) started.emplace_back([this, slot = first + i] { guarded(slot); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        lock.lock();
        starting_ -= add + watcher;
        size_t workersStarted = started.size() - (watcher && !started.empty());
        if (workersStarted < add) {
            // The system had no more threads to give: go on with those there are.
            workers_ -= add - workersStarted;
            most_ = workers_;
        }
        for (std::thread& t : started) threads_.push_back(std::move(t));
        cv_.notify_all();  // for the end of Run, and for a walk that ended meanwhile
    }

    const Context& context_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    ThreadTimes firstTimes_;  // the walk's first thread's times when it began
    size_t processors_;
    size_t most_ = MostThreads;
    std::atomic<bool> stop_{false};  // read by listers without the lock
    std::mutex mu_;
    std::condition_variable cv_;     // for the workers
    std::condition_variable watch_;  // for the watcher
    std::vector<Dir> pending_;
    std::vector<std::thread> threads_;
    std::array<worker, MostThreads> slots_;  // one for each worker, in the order they were decided on
    size_t workers_ = 0;   // workers running or being started, the caller's among them
    size_t busy_ = 0;      // threads listing a directory
    size_t waiting_ = 0;   // of these, those the watcher last saw waiting for the device
    size_t idle_ = 0;      // threads waiting for a directory
    size_t starting_ = 0;  // threads decided on and not yet started
    size_t seen_ = 0;
    bool slow_ = false;
    bool watcherDecided_ = false;
    bool ended_ = false;
    TreeTotal total_;
    std::optional<common::Error> error_;
    std::exception_ptr thrown_;
};

}  // namespace treewalk

template <class Lister, class Context>
common::Result<TreeTotal> WalkTree(typename Lister::Dir root, const Context& context, unsigned processors) {
    return treewalk::walk<Lister, Context>(context, processors).Run(std::move(root));
}

}  // namespace platform::portable
