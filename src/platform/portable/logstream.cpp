// The log stream's buffer and its helper task. The buffer holds the bytes of whole records only; the
// helper takes all that waits and writes it in one piece, so the bytes being written count against the
// capacity too, and memory never holds more than the capacity (or one record longer than it).
#include "platform/logstream.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

struct LogStream::state {
    std::shared_ptr<common::Writer> sink;
    size_t capacity;
    std::mutex mu;
    std::condition_variable work;  // the helper waits for records (or the end)
    std::condition_variable idle;  // Drain waits for the helper
    std::string queued;
    size_t writing = 0;            // bytes the helper is writing
    uint64_t dropped = 0;
    bool sealed = false;
    bool ended = false;            // the stream object is gone: the helper stops once it has nothing to write

    void queue(std::string_view record) {
        bool wasIdle = queued.empty() && writing == 0;
        queued.append(record);
        if (wasIdle) work.notify_one();
    }

    // Runs until the stream object is gone and nothing waits; when the process ends first it may be
    // blocked in a write, which is why it holds the state rather than the stream.
    void serve() {
        std::unique_lock lock(mu);
        for (;;) {
            work.wait(lock, [&] { return !queued.empty() || ended; });
            if (queued.empty()) return;
            std::string data;
            data.swap(queued);
            writing = data.size();
            lock.unlock();
            // A failed write (the reader has closed the stream) loses these records as it would any others.
            (void)sink->Write(data);
            lock.lock();
            writing = 0;
            idle.notify_all();
        }
    }
};

LogStream::LogStream(std::shared_ptr<common::Writer> sink, size_t capacity) : st_(std::make_shared<state>()) {
    st_->sink = std::move(sink);
    st_->capacity = capacity;
    std::thread([st = st_] { st->serve(); }).detach();
}

LogStream::~LogStream() {
    std::lock_guard lock(st_->mu);
    st_->ended = true;
    st_->work.notify_one();
}

common::Status LogStream::Write(std::string_view record) {
    std::lock_guard lock(st_->mu);
    if (st_->sealed) return common::Fail("write: the log stream is closed");
    size_t waiting = st_->queued.size() + st_->writing;
    bool fits = record.size() <= st_->capacity - std::min(waiting, st_->capacity) || waiting == 0;
    if (!fits) {
        ++st_->dropped;
        return common::Fail("write: standard error is not being read and the log buffer is full");
    }
    st_->queue(record);
    return {};
}

bool LogStream::Drain(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(st_->mu);
    return st_->idle.wait_until(lock, deadline, [&] { return st_->queued.empty() && st_->writing == 0; });
}

uint64_t LogStream::Seal() {
    std::lock_guard lock(st_->mu);
    st_->sealed = true;
    return st_->dropped;
}

void LogStream::WriteLast(std::string_view record) {
    std::lock_guard lock(st_->mu);
    st_->queue(record);
}

}  // namespace platform
