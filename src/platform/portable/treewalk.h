// Shares the directories of one tree walk among threads; the first error ends the walk for all of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/error.h"

namespace platform::portable {

// What listing one directory found besides its subdirectories.
struct Listed {
    int64_t size = 0;    // the sizes of its entries that are not directories
    size_t entries = 0;  // every entry looked at: how large the walk has proved to be
};

// Entries a walk must have seen before it starts a second thread: below this a tree is listed sooner by
// one thread than a thread can be started.
inline constexpr size_t EntriesBeforeThreads = 512;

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
    walk(const Context& context, unsigned maxThreads) : context_(context), maxThreads_(std::max(maxThreads, 1u)) {}

    common::Result<int64_t> Run(Dir root) {
        pending_.push_back(std::move(root));
        work();
        // Threads are only started by a thread holding a directory while the walk goes on; by now none is.
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mu_);
            threads.swap(threads_);
        }
        for (std::thread& t : threads) t.join();
        if (error_) return common::Fail(std::move(*error_));
        return total_;
    }

private:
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
            grow();
            if (waiting_ > 0 && !found.empty()) {
                if (found.size() > 1) cv_.notify_all(); else cv_.notify_one();
            }
        }
        total_ += total;
    }

    // Starts threads for the pending directories that no waiting thread will take, once the walk is large.
    void grow() {
        size_t running = threads_.size() + 1;
        if (running >= maxThreads_ || seen_ < EntriesBeforeThreads) return;
        // The calling thread takes one of the pending directories itself.
        size_t unclaimed = pending_.size() > waiting_ + 1 ? pending_.size() - waiting_ - 1 : 0;
        size_t add = std::min<size_t>(unclaimed, maxThreads_ - running);
        for (size_t i = 0; i < add; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                maxThreads_ = threads_.size() + 1;  // the system has no more to give: go on with those there are
                return;
            }
        }
    }

    const Context& context_;
    size_t maxThreads_;
    std::atomic<bool> stop_{false};  // read by listers without the lock
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Dir> pending_;
    std::vector<std::thread> threads_;
    size_t busy_ = 0;     // threads listing a directory
    size_t waiting_ = 0;  // threads waiting for one
    size_t seen_ = 0;
    int64_t total_ = 0;
    std::optional<common::Error> error_;
};

}  // namespace treewalk

template <class Lister, class Context>
common::Result<int64_t> WalkTree(typename Lister::Dir root, const Context& context, unsigned maxThreads) {
    return treewalk::walk<Lister, Context>(context, maxThreads).Run(std::move(root));
}

}  // namespace platform::portable
