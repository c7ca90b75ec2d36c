// Byte stream interfaces shared by the transport, the logger and the platform's standard streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace common {

// A source of bytes. Read returns the number of bytes placed in buf; 0 means end of input.
class Reader {
public:
    virtual ~Reader() = default;
    virtual Result<size_t> Read(std::span<char> buf) = 0;
    // The number of bytes still to come when the reader knows it, so that a reader of everything can hold
    // them in one buffer of the right size.
    virtual std::optional<uint64_t> Remaining() const { return std::nullopt; }
};

// When a reader stops waiting for input; none means it waits as long as it takes.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// A reader that can stop waiting at a deadline: a Read that would still be waiting for input when the
// deadline passes fails with DeadlineExceeded().
class DeadlineReader : public Reader {
public:
    virtual void SetReadDeadline(Deadline deadline) = 0;
};

// The error of a read whose deadline passed, and its test.
Error DeadlineExceeded();
bool IsDeadlineExceeded(const Error& error);

// A sink of bytes. Write writes all of data or fails.
class Writer {
public:
    virtual ~Writer() = default;
    virtual Status Write(std::string_view data) = 0;
};

// A reader over bytes held in memory.
class StringReader final : public Reader {
public:
    explicit StringReader(std::string data) : data_(std::move(data)) {}
    Result<size_t> Read(std::span<char> buf) override;
    std::optional<uint64_t> Remaining() const override { return data_.size() - pos_; }
    // The bytes not read yet, handed over without a copy; the reader is at its end afterwards.
    std::string TakeRest();

private:
    std::string data_;
    size_t pos_ = 0;
};

// A writer that appends to a string (tests, in-memory answers).
class StringWriter final : public Writer {
public:
    Status Write(std::string_view data) override {
        text.append(data);
        return {};
    }
    std::string text;
};

// Reads r to its end. On a read error returns the error; partial is then what was read before it.
Result<std::string> ReadAll(Reader& r, std::string* partial = nullptr);

}  // namespace common
