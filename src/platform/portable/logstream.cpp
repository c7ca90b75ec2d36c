// The log stream's buffer and its helper task. The buffer holds the bytes of whole records (and the rest of
// one begun); the helper hands the stream a piece at a time, and the piece being written counts against the
// capacity until it is, so memory never holds more than the capacity (or one record longer than it).
#include "platform/logstream.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace platform {

struct LogStream::state : std::enable_shared_from_this<LogStream::state> {
    using clock = std::chrono::steady_clock;
    std::shared_ptr<LogSink> sink;
    LogStreamLimits limits;
    std::mutex mu;
    std::condition_variable work;   // the helper waits for records (or the end)
    std::condition_variable moved;  // writers wait for room, Drain for the end of the queue
    std::string buf;                // queued bytes are buf[head, end)
    size_t head = 0;
    std::deque<size_t> lengths;     // of the queued records, the first of which may have begun to go out
    size_t frontTaken = 0;          // bytes of the first queued record already handed to the stream
    size_t writing = 0;             // bytes the stream is being handed now
    clock::time_point writeBegan;
    clock::duration waited{};       // spent by writers waiting for room, in all
    bool helperStarted = false;
    enum { keeping, untilMoved, forGood } dropping = keeping;
    uint64_t dropped = 0;
    bool unread = false;
    bool sealed = false;
    bool ended = false;             // the stream object is gone: the helper stops once it has nothing to write

    size_t queued() const { return buf.size() - head; }
    bool idle() const { return queued() == 0 && writing == 0; }

    void enqueue(std::string_view record, size_t taken, std::unique_lock<std::mutex>& lock) {
        buf.append(record.substr(taken));
        lengths.push_back(record.size());
        if (taken > 0) frontTaken = taken;  // only when nothing else waits, so the record is the first
        if (!helperStarted) {
            try {
                std::thread([st = shared_from_this()] { st->serve(); }).detach();
                helperStarted = true;
            } catch (const std::system_error&) {
                // No task to spare: this writer waits for the reader itself, as if the stream were a plain one.
                while (queued() > 0) writeOnePiece(lock);
                return;
            }
        }
        work.notify_one();
    }

    // A record goes straight to the stream while nothing waits before it and the stream takes it.
    common::Status put(std::string_view record, std::unique_lock<std::mutex>& lock) {
        if (idle()) {
            auto n = sink->WriteNow(record);
            if (!n) return common::Fail(std::move(n).error());
            if (*n == record.size()) return {};
            enqueue(record, *n, lock);
            return {};
        }
        enqueue(record, 0, lock);
        return {};
    }

    std::string takePiece() {
        size_t n = std::min(limits.piece, queued());
        std::string piece = buf.substr(head, n);
        head += n;
        for (size_t left = n; left > 0;) {
            size_t rest = lengths.front() - frontTaken;
            if (rest > left) {
                frontTaken += left;
                break;
            }
            left -= rest;
            lengths.pop_front();
            frontTaken = 0;
        }
        // Moving the rest down once the head has passed half of it costs each byte one copy at most.
        if (head == buf.size()) {
            buf.clear();
            head = 0;
        } else if (head >= buf.size() / 2) {
            buf.erase(0, head);
            head = 0;
        }
        return piece;
    }

    void writeOnePiece(std::unique_lock<std::mutex>& lock) {
        std::string piece = takePiece();
        writing = piece.size();
        writeBegan = clock::now();
        lock.unlock();
        // A failed write (the reader has closed the stream) loses these records as it would any others.
        (void)sink->Write(piece);
        lock.lock();
        writing = 0;
        if (dropping == untilMoved) dropping = keeping;
        moved.notify_all();
    }

    // Runs until the stream object is gone and nothing waits; when the process ends first it may be
    // blocked in a write, which is why it holds the state rather than the stream.
    void serve() {
        std::unique_lock lock(mu);
        for (;;) {
            work.wait(lock, [&] { return queued() > 0 || ended; });
            if (queued() == 0) return;
            writeOnePiece(lock);
        }
    }

};

LogStream::LogStream(std::shared_ptr<LogSink> sink, LogStreamLimits limits) : st_(std::make_shared<state>()) {
    st_->sink = std::move(sink);
    st_->limits = limits;
}

LogStream::~LogStream() {
    std::lock_guard lock(st_->mu);
    st_->ended = true;
    st_->work.notify_one();
}

common::Status LogStream::Write(std::string_view record) {
    using clock = state::clock;
    state& s = *st_;
    std::unique_lock lock(s.mu);
    if (s.sealed) return common::Fail("write: the log stream is closed");
    if (record.empty()) return {};
    for (;;) {
        if (s.dropping != state::keeping) {
            ++s.dropped;
            return common::Fail("write: standard error is not read fast enough and the log buffer is full");
        }
        size_t waiting = s.queued() + s.writing;
        if (waiting == 0 || record.size() <= s.limits.capacity - std::min(waiting, s.limits.capacity)) {
            return s.put(record, lock);
        }
        auto now = clock::now();
        if (s.waited >= s.limits.waitCap) {
            s.dropping = state::forGood;
            continue;
        }
        // The helper about to take a piece has not begun to wait for the stream.
        auto stallEnd = (s.writing > 0 ? s.writeBegan : now) + s.limits.stall;
        if (now >= stallEnd) {
            s.dropping = state::untilMoved;
            s.unread = true;
            continue;
        }
        s.moved.wait_until(lock, std::min<clock::time_point>(stallEnd, now + (s.limits.waitCap - s.waited)));
        s.waited += clock::now() - now;
    }
}

bool LogStream::Drain(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(st_->mu);
    return st_->moved.wait_until(lock, deadline, [&] { return st_->idle(); });
}

bool LogStream::DrainWhileMoving(std::chrono::steady_clock::time_point deadline) {
    using clock = state::clock;
    state& s = *st_;
    std::unique_lock lock(s.mu);
    const auto from = clock::now();
    while (!s.idle()) {
        auto now = clock::now();
        auto stallEnd = std::max(from, s.writing > 0 ? s.writeBegan : now) + s.limits.stall;
        if (now >= deadline || now >= stallEnd) return false;
        s.moved.wait_until(lock, std::min(deadline, stallEnd));
    }
    return true;
}

LogStream::Dropped LogStream::Seal() {
    using clock = state::clock;
    state& s = *st_;
    std::lock_guard lock(s.mu);
    s.sealed = true;
    size_t begun = s.frontTaken > 0 ? 1 : 0;
    if (s.lengths.size() > begun) {
        s.dropped += s.lengths.size() - begun;
        if (s.writing > 0 && clock::now() - s.writeBegan >= s.limits.stall) s.unread = true;
        s.buf.resize(s.head + (begun ? s.lengths.front() - s.frontTaken : 0));
        s.lengths.resize(begun);
    }
    return {s.dropped, s.unread};
}

void LogStream::WriteLast(std::string_view record) {
    std::unique_lock lock(st_->mu);
    if (!record.empty()) (void)st_->put(record, lock);
}

}  // namespace platform
