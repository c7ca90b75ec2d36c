// Standard error as the stream of log records: a record goes out at once while the stream takes it whole,
// waits in a bounded buffer while the stream is busy, and is dropped only when the stream stops moving or the
// process has waited for it long enough; each goes out whole, in order, after the ones before it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/io.h"

namespace platform {

// The stream under a log stream.
class LogSink {
public:
    virtual ~LogSink() = default;
    // Writes all of data or fails; may wait for as long as the reader does not read.
    virtual common::Status Write(std::string_view data) = 0;
    // Writes the start of data that the stream takes without waiting and returns its length: 0 when the
    // stream has no room, or cannot tell without waiting (then every byte goes through Write).
    virtual common::Result<size_t> WriteNow(std::string_view data) = 0;
};

struct LogStreamLimits {
    size_t capacity = size_t{4} << 20;           // bytes of records that wait, the piece being written included
    std::chrono::milliseconds stall{200};        // a stream that took nothing this long is not being read
    std::chrono::milliseconds waitCap{2000};     // how long records may hold up a process, in all
    size_t piece = size_t{64} << 10;             // the most one write of the helper hands the stream
};

class LogStream final : public common::Writer {
public:
    // A helper task, started when a record first has to wait, writes what waits, so that only that task
    // waits for the reader once records queue up.
    LogStream(std::shared_ptr<LogSink> sink, LogStreamLimits limits);
    ~LogStream() override;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    // Writes one whole record, or queues it. A record that does not fit beside those waiting waits while the
    // stream moves; it is dropped and counted once the stream has taken nothing for the stall time (and so is
    // every later one, at once, until the stream moves again), or once the waits of the process have used up
    // the cap (and so is every later one). One longer than the whole buffer is taken only when nothing
    // waits. Once sealed, every record is refused.
    common::Status Write(std::string_view record) override;

    // Waits until every queued record has been written (or failed), no longer than until deadline.
    // True when nothing is left.
    bool Drain(std::chrono::steady_clock::time_point deadline);
    // The same, but gives up early once the stream has taken nothing for the stall time (counted from the
    // call at the earliest), so that a stream nobody reads holds the process no longer than that.
    bool DrainWhileMoving(std::chrono::steady_clock::time_point deadline);

    struct Dropped {
        uint64_t records = 0;
        bool unread = false;  // some were dropped because the stream took nothing for the stall time
    };
    // Refuses every later record but WriteLast's, gives up the queued records that have not begun to go out
    // (a record begun is finished, so that none is cut), and returns how many records were dropped.
    Dropped Seal();

    // Queues record even when sealed or full: the report of the dropped records, which must come last.
    void WriteLast(std::string_view record);

private:
    struct state;
    std::shared_ptr<state> st_;
};

}  // namespace platform
