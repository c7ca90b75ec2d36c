// Body readers over the buffered request stream. A failure is kept and given again on every later read.
#include "common/protocol/http/body.h"

#include <algorithm>
#include <string>

namespace protocol::http {
namespace {

// The limit counts the line break too: a size line of 4096 bytes with its LF still passes, one
// byte more fails.
constexpr size_t maxChunkLine = 4096;
constexpr size_t maxTrailerBytes = 1 << 20;

// Counts left_ down from the declared length and cuts each read to it, so bytes that follow the
// body stay in in_.
class lengthBody final : public common::Reader {
public:
    lengthBody(std::shared_ptr<BufferedReader> in, uint64_t length) : in_(std::move(in)), left_(length) {}

    common::Result<size_t> Read(std::span<char> buf) override {
        if (failed_) return common::Fail(failed_);
        if (left_ > maxBodyBytes) {
            failed_ = BodyTooLarge();
            return common::Fail(failed_);
        }
        if (left_ == 0 || buf.empty()) return size_t{0};
        if (buf.size() > left_) buf = buf.first(static_cast<size_t>(left_));
        auto n = in_->Read(buf);
        // Bytes are still owed here, so the end of the stream is a failure. With length 10 and 4
        // bytes sent, the first read gives 4, the next fails with 6 left.
        if (n && *n == 0) n = common::Fail("unexpected EOF");
        if (!n) {
            failed_ = n.error();
            return n;
        }
        left_ -= *n;
        return n;
    }

    // Gives the declared bytes still to be read, not the bytes that have arrived; a number
    // returned is at most maxBodyBytes.
    std::optional<uint64_t> Remaining() const override {
        if (failed_ || left_ > maxBodyBytes) return std::nullopt;
        return left_;
    }

private:
    std::shared_ptr<BufferedReader> in_;
    uint64_t left_;
    common::Error failed_;
};

class chunkedBody final : public common::Reader {
public:
    explicit chunkedBody(std::shared_ptr<BufferedReader> in) : in_(std::move(in)) {}

    common::Result<size_t> Read(std::span<char> buf) override {
        if (failed_) return common::Fail(failed_);
        auto n = read(buf);
        // After an error the position within the coding is unknown; a further read could take
        // chunk data for a size line, so the error is kept.
        if (!n) failed_ = n.error();
        return n;
    }

private:
    common::Result<size_t> read(std::span<char> buf) {
        if (buf.empty()) return size_t{0};
        while (!done_ && left_ == 0) {
            // The line break after a chunk is left to the next call, so decoded bytes are returned
            // without waiting for more input.
            if (needCrlf_) TRY(readCrlf());
            left_ = TRY(readChunkSize());
            // Written as a subtraction because total_ + left_ could wrap for a huge size; total_
            // never exceeds the limit. With 60 MiB read, a 5 MiB chunk fails before its data is
            // read.
            if (left_ > maxBodyBytes - total_) return common::Fail(BodyTooLarge());
            total_ += left_;
            if (left_ == 0) {
                // The end is reported after the blank line that closes the trailers has been read;
                // a stream cut before it fails instead.
                TRY(skipTrailers());
                done_ = true;
            }
        }
        if (done_) return size_t{0};
        if (buf.size() > left_) buf = buf.first(static_cast<size_t>(left_));
        auto n = TRY(in_->Read(buf));
        if (n == 0) return common::Fail("unexpected EOF");
        left_ -= n;
        needCrlf_ = left_ == 0;
        return n;
    }

    // A line of the coding without its line break; CR LF or a bare LF ends it.
    common::Result<std::string> readLine(size_t max) {
        std::string line;
        switch (TRY(in_->ReadLine(line, max))) {
            case BufferedReader::LineEnd::EndOfInput: return common::Fail("unexpected EOF");
            case BufferedReader::LineEnd::Limit: return common::Fail("http: chunked line too long");
            case BufferedReader::LineEnd::Newline: break;
        }
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    common::Status readCrlf() {
        char two[2];
        // Read may give a single byte when the buffer ends between CR and LF.
        for (size_t got = 0; got < 2;) {
            auto n = TRY(in_->Read(std::span<char>(two + got, 2 - got)));
            if (n == 0) return common::Fail("unexpected EOF");
            got += n;
        }
        if (two[0] != '\r' || two[1] != '\n') return common::Fail("malformed chunked encoding");
        needCrlf_ = false;
        return {};
    }

    common::Result<uint64_t> readChunkSize() {
        std::string line = TRY(readLine(maxChunkLine));
        if (auto semi = line.find(';'); semi != std::string::npos) line.resize(semi);  // chunk extensions
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty()) return common::Fail("empty hex number for chunk length");
        // Sixteen hex digits fill 64 bits, so the shift below loses nothing; leading zeros count
        // as digits too.
        if (line.size() > 16) return common::Fail("http chunk length too large");
        uint64_t size = 0;
        for (char c : line) {
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return common::Fail("invalid byte in chunk length");
            size = size << 4 | static_cast<uint64_t>(d);
        }
        return size;
    }

    common::Status skipTrailers() {
        size_t budget = maxTrailerBytes;
        for (;;) {
            std::string line = TRY(readLine(budget));
            if (line.empty()) return {};
            // The added one stands for the LF that readLine removed. At zero budget the next
            // readLine fails, even for the blank line.
            budget -= std::min(budget, line.size() + 1);
        }
    }

    std::shared_ptr<BufferedReader> in_;
    uint64_t left_ = 0;      // bytes left in the current chunk
    uint64_t total_ = 0;     // bytes of all chunks so far
    bool needCrlf_ = false;  // a chunk's data ended and its CR LF is still to come
    bool done_ = false;
    common::Error failed_;
};

}  // namespace

common::Error BodyTooLarge() {
    static const common::Error tooLarge("ErrRequestBodyTooLarge");
    return tooLarge;
}

std::shared_ptr<common::Reader> NewLengthBody(std::shared_ptr<BufferedReader> in, uint64_t length) {
    return std::make_shared<lengthBody>(std::move(in), length);
}

std::shared_ptr<common::Reader> NewChunkedBody(std::shared_ptr<BufferedReader> in) {
    return std::make_shared<chunkedBody>(std::move(in));
}

}  // namespace protocol::http
