// The work's records queued in memory for the caller.
#include "platform/portable/inprocesswork.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::portable {
namespace {

// Shared by the caller and the work, which may outlive the call.
struct queue final : WorkOutput {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<WorkRecord, std::string>> records;
    bool ended = false;
    std::exception_ptr thrown;  // the work ran out of memory: the caller's to answer, as it would be on its own
    bool abandoned = false;  // the caller has stopped listening

    void Send(WorkRecord kind, std::string_view text) override {
        std::lock_guard lock(mu);
        if (abandoned) return;
        records.emplace_back(kind, std::string(text));
        // What is known of an unfinished item matters only at the deadline: the caller need not wake for it.
        if (kind != WorkRecord::Partial) cv.notify_one();
    }
};

}  // namespace

WorkEnd RunWorkQueued(const WorkFn& work, std::string_view task, std::chrono::steady_clock::time_point deadline,
                      const std::function<void(WorkRecord, std::string_view)>& onRecord, const WorkStarter& start,
                      const std::function<void()>& stop) {
    auto q = std::make_shared<queue>();
    std::function<void()> body = [q, work, task = std::string(task)] {
        std::exception_ptr thrown;
        try {
            WorkThread registered;
            work(task, *q);
        } catch (const std::bad_alloc&) {
            thrown = std::current_exception();
        }
        std::lock_guard lock(q->mu);
        q->thrown = thrown;
        q->ended = true;
        q->cv.notify_one();
    };
    if (!start || !start(body)) {
        try {
            std::thread(body).detach();
        } catch (const std::system_error&) {
            body();  // no thread to spare: the work runs here, without a deadline
        }
    }
    std::unique_lock lock(q->mu);
    for (;;) {
        while (!q->records.empty()) {
            auto [kind, text] = std::move(q->records.front());
            q->records.pop_front();
            lock.unlock();
            onRecord(kind, text);
            lock.lock();
        }
        if (q->ended) {
            if (q->thrown) std::rethrow_exception(q->thrown);
            return WorkEnd::Done;
        }
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            q->cv.wait(lock);
        } else if (q->cv.wait_until(lock, deadline) == std::cv_status::timeout && q->records.empty() && !q->ended) {
            q->abandoned = true;
            lock.unlock();
            if (stop) stop();
            return WorkEnd::Deadline;
        }
    }
}

}  // namespace platform::portable
