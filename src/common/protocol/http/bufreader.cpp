// The 4096-byte read buffer of the request stream.
#include "common/protocol/http/bufreader.h"

#include <algorithm>
#include <cstring>

namespace protocol::http {

BufferedReader::BufferedReader(std::shared_ptr<common::Reader> source, size_t size)
    : source_(std::move(source)), buf_(std::max<size_t>(size, 16)) {}

common::Result<size_t> BufferedReader::fill() {
    // Only called once every held byte has been handed out, so the whole buffer is free.
    r_ = 0;
    w_ = TRY(source_->Read(std::span<char>(buf_.data(), buf_.size())));
    return w_;
}

bool BufferedReader::SetReadDeadline(common::Deadline deadline) {
    auto* timed = dynamic_cast<common::DeadlineReader*>(source_.get());
    if (!timed) return false;
    timed->SetReadDeadline(deadline);
    return true;
}

common::Result<size_t> BufferedReader::Read(std::span<char> buf) {
    if (buf.empty()) return size_t{0};
    if (r_ == w_) {
        // Large reads skip the copy through the buffer.
        if (buf.size() >= buf_.size()) return source_->Read(buf);
        if (TRY(fill()) == 0) return size_t{0};
    }
    size_t n = std::min(buf.size(), w_ - r_);
    std::memcpy(buf.data(), buf_.data() + r_, n);
    r_ += n;
    return n;
}

common::Result<BufferedReader::LineEnd> BufferedReader::ReadLine(std::string& line, size_t max) {
    for (;;) {
        if (line.size() >= max) return LineEnd::Limit;
        if (r_ == w_ && TRY(fill()) == 0) return LineEnd::EndOfInput;
        size_t avail = std::min(w_ - r_, max - line.size());
        const char* start = buf_.data() + r_;
        const void* lf = std::memchr(start, '\n', avail);
        size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
        line.append(start, take);
        r_ += take;
        if (lf) return LineEnd::Newline;
    }
}

}  // namespace protocol::http
