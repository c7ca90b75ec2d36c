// Error values and Result<T>: every fallible operation returns a value or an Error, nothing throws.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace common {

// The three text forms an error can be printed in ("%s", "%v", "%+v").
enum class Verb { S, V, PlusV };

// What an error is made of; a plain error is only a message, an exception adds code, inner error and stack.
class ErrorValue {
public:
    virtual ~ErrorValue() = default;
    virtual std::string Error() const = 0;
    virtual std::string Format(Verb) const { return Error(); }
};

// A shared, immutable error handle. A default-constructed Error means "no error".
class Error {
public:
    Error() = default;
    explicit Error(std::string message);
    explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

    explicit operator bool() const { return value_ != nullptr; }
    // The error's message; the empty text for "no error".
    std::string Message() const { return value_ ? value_->Error() : std::string(); }
    std::string Format(Verb verb) const { return value_ ? value_->Format(verb) : std::string(); }
    const ErrorValue* Value() const { return value_.get(); }
    template <class T> const T* As() const { return dynamic_cast<const T*>(value_.get()); }

private:
    std::shared_ptr<const ErrorValue> value_;
};

template <class T> using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> Fail(std::string message) { return Fail(Error(std::move(message))); }

}  // namespace common

// Unwraps a Result inside a function that itself returns a Result, passing the error on.
#define TRY(...)                                                            \
    ({                                                                      \
        auto&& tryResult_ = (__VA_ARGS__);                                  \
        if (!tryResult_) return ::common::Fail(std::move(tryResult_).error()); \
        std::move(tryResult_).value();                                      \
    })
