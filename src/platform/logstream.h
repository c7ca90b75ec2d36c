// Standard error as the stream of log records: records wait in a bounded buffer while it does not drain, so
// that logging never holds up the answer, and each goes out whole, in order, after the ones before it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/io.h"

namespace platform {

class LogStream final : public common::Writer {
public:
    // sink writes all it is given or fails; it may block for as long as its reader does not read. A helper
    // task does the writing, so only that task ever waits for the reader.
    LogStream(std::shared_ptr<common::Writer> sink, size_t capacity);
    ~LogStream() override;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    // Queues one whole record and returns at once. A record that does not fit beside those waiting is
    // dropped and counted; one longer than the whole buffer is taken only when nothing waits. Once sealed,
    // every record is refused.
    common::Status Write(std::string_view record) override;

    // Waits until every queued record has been written (or failed), no longer than until deadline.
    // True when nothing is left.
    bool Drain(std::chrono::steady_clock::time_point deadline);

    // Refuses every later record but WriteLast's; returns how many records were dropped for want of room.
    uint64_t Seal();

    // Queues record even when sealed or full: the report of the dropped records, which must come last.
    void WriteLast(std::string_view record);

private:
    struct state;
    std::shared_ptr<state> st_;
};

}  // namespace platform
