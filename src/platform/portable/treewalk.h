// Shares the directories of one tree walk among threads; the first error ends the walk for all of them.
#pragma once

#include <algorithm>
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
#include <utility>
#include <vector>

#include "base/error.h"

namespace platform::portable {

// What listing one directory found besides its subdirectories.
struct Listed {
    int64_t size = 0;    // the sizes of its entries that are not directories
    size_t entries = 0;  // every entry looked at: how large the walk has proved to be
};

// Entries a walk must have seen for each thread it runs: a thread costs about as much to start as one
// thread spends on this many entries, so a small tree stays on one thread and a large one soon has all.
inline constexpr size_t EntriesPerThread = 512;

// Threads a walk runs at most, however many processors there are: each costs memory, and the process
// must stay small on a machine with very many processors too.
inline constexpr unsigned MostThreads = 32;

// Walks the tree below root with up to maxThreads threads (the caller's own among them) and gives the
// sum of the sizes its lister reports. Lister is made once on each thread from the context and has
//   using Dir = ...;   // how a directory still to be listed is named
//   common::Status List(const Dir&, std::vector<Dir>& subdirectories, Listed&, const std::atomic<bool>& stop);
// A lister may return early, with any status, once stop is set: another thread's error is then the answer.
template <class Lister, class Context>
common::Result<int64_t> WalkTree(typename Lister::Dir root, const Context& context, unsigned maxThreads);

namespace treewalk {

template <class Lister, class Context>
class walk {
    using Dir = typename Lister::Dir;

public:
    walk(const Context& context, unsigned maxThreads)
        : context_(context), maxThreads_(std::clamp(maxThreads, 1u, MostThreads)) {
        threads_.reserve(MostThreads);  // so that keeping a started thread cannot fail
    }

    common::Result<int64_t> Run(Dir root) {
        pending_.push_back(std::move(root));
        guarded();
        // Once the walk has ended or stopped, no thread decides on a new one; wait for those decided on.
        std::vector<std::thread> threads;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return starting_ == 0; });
            threads.swap(threads_);
        }
        for (std::thread& t : threads) t.join();
        // Running out of memory on any thread is the caller's to answer, as it would be on its own.
        if (thrown_) std::rethrow_exception(thrown_);
        if (error_) return common::Fail(std::move(*error_));
        return total_;
    }

private:
    // work(), with an allocation failure ending the walk for every thread instead of the process.
    void guarded() {
        try {
            work();
        } catch (const std::bad_alloc&) {
            std::lock_guard lock(mu_);
            if (!thrown_) thrown_ = std::current_exception();
            stop_.store(true, std::memory_order_relaxed);
            cv_.notify_all();
        }
    }

    void work() {
        Lister lister(context_);
        std::vector<Dir> found;
        int64_t total = 0;
        std::unique_lock lock(mu_);
        for (;;) {
            while (pending_.empty() && busy_ > 0 && !stop_.load(std::memory_order_relaxed)) {
                ++waiting_;
                cv_.wait(lock);
                --waiting_;
            }
            // With nothing pending and nobody listing, no directory can turn up any more.
            if (stop_.load(std::memory_order_relaxed) || pending_.empty()) break;
            // Last in, first out: the walk goes deep first, so the pending directories stay few.
            Dir dir = std::move(pending_.back());
            pending_.pop_back();
            ++busy_;
            lock.unlock();

            found.clear();
            Listed listed;
            common::Status status = lister.List(dir, found, listed, stop_);
            total += listed.size;

            lock.lock();
            --busy_;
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
            if (waiting_ > 0 && !found.empty()) {
                if (found.size() > 1) cv_.notify_all(); else cv_.notify_one();
            }
            if (size_t add = threadsToAdd(); add > 0) {
                // Started outside the lock, so that the others go on meanwhile; busy, so that the walk cannot
                // end under the threads being started.
                ++busy_;
                lock.unlock();
                std::vector<std::thread> started = start(add);
                lock.lock();
                --busy_;
                starting_ -= add;
                // The system had no more threads to give: go on with those there are.
                if (started.size() < add) maxThreads_ = threads_.size() + started.size() + 1;
                for (std::thread& t : started) threads_.push_back(std::move(t));
                cv_.notify_all();  // for the end of Run, and for a walk that ended meanwhile
                if (pending_.empty() && busy_ == 0) break;
            }
        }
        total_ += total;
    }

    // How many threads to start for the pending directories that no waiting thread will take, with the
    // number of threads kept in step with the size the walk has shown so far.
    size_t threadsToAdd() {
        size_t running = threads_.size() + starting_ + 1;
        size_t allowed = std::min(maxThreads_, 1 + seen_ / EntriesPerThread);
        if (running >= allowed) return 0;
        // The calling thread takes one of the pending directories itself.
        size_t unclaimed = pending_.size() > waiting_ + 1 ? pending_.size() - waiting_ - 1 : 0;
        size_t add = std::min(unclaimed, allowed - running);
        starting_ += add;
        return add;
    }

    std::vector<std::thread> start(size_t n) {
        std::vector<std::thread> started;
        try {
            for (size_t i = 0; i < n; ++i) started.emplace_back([this] { guarded(); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        return started;
    }

    const Context& context_;
    size_t maxThreads_;
    std::atomic<bool> stop_{false};  // read by listers without the lock
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Dir> pending_;
    std::vector<std::thread> threads_;
    size_t busy_ = 0;      // threads listing a directory or starting threads
    size_t starting_ = 0;  // threads decided on and not yet started
    size_t waiting_ = 0;  // threads waiting for one
    size_t seen_ = 0;
    int64_t total_ = 0;
    std::optional<common::Error> error_;
    std::exception_ptr thrown_;
};

}  // namespace treewalk

template <class Lister, class Context>
common::Result<int64_t> WalkTree(typename Lister::Dir root, const Context& context, unsigned maxThreads) {
    return treewalk::walk<Lister, Context>(context, maxThreads).Run(std::move(root));
}

}  // namespace platform::portable
