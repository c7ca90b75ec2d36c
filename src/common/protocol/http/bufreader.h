// The read buffer in front of a request stream: lines for the message head, plain reads for the body.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/io.h"

namespace protocol::http {

class BufferedReader final : public common::Reader {
public:
    static constexpr size_t defaultSize = 4096;

    explicit BufferedReader(std::shared_ptr<common::Reader> source, size_t size = defaultSize);

    common::Result<size_t> Read(std::span<char> buf) override;

    // How ReadLine stopped.
    enum class LineEnd { Newline, EndOfInput, Limit };
    // Appends the bytes up to and including the next LF to line, but never more than max bytes.
    common::Result<LineEnd> ReadLine(std::string& line, size_t max);

    size_t Size() const { return buf_.size(); }

    // Passes a deadline on to the source; false when the source cannot stop at one.
    bool SetReadDeadline(common::Deadline deadline);

private:
    // Refills the empty buffer from the source; 0 at the end of the source.
    common::Result<size_t> fill();

    std::shared_ptr<common::Reader> source_;
    std::vector<char> buf_;
    size_t r_ = 0;  // next byte to hand out
    size_t w_ = 0;  // end of the bytes held
};

}  // namespace protocol::http
