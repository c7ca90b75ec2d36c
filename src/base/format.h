// printf-style formatting over a small set of value kinds, used by the logger and error texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace common {

// One formatting operand: a text, a signed or unsigned integer, a floating number, a boolean or an error.
class Arg {
public:
    enum class Kind { Text, Int, Uint, Float, Bool, Err };

    Arg(std::string_view s) : kind_(Kind::Text), text_(s) {}
    Arg(const std::string& s) : kind_(Kind::Text), text_(s) {}
    Arg(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}
    Arg(bool b) : kind_(Kind::Bool), int_(b) {}
    Arg(double d) : kind_(Kind::Float), float_(d) {}
    Arg(const Error& e) : kind_(Kind::Err), err_(&e) {}
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    Arg(T v) : kind_(std::is_signed_v<T> ? Kind::Int : Kind::Uint) {
        if constexpr (std::is_signed_v<T>) int_ = v; else uint_ = v;
    }

    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }
    int64_t integer() const { return int_; }
    uint64_t unsignedInteger() const { return uint_; }
    double floating() const { return float_; }
    const Error& error() const { return *err_; }

    // The value's default text form: a text unchanged, numbers in decimal, an error by its message.
    std::string Text() const;

private:
    Kind kind_;
    std::string_view text_;
    int64_t int_ = 0;
    uint64_t uint_ = 0;
    double float_ = 0;
    const Error* err_ = nullptr;
};

// Formats printf-style. Directives: %s and %v (default text form; an error in its "%s"/"%v" form),
// %+v (an error in its detailed form), %d, %q (quoted text), %%. A directive without an operand
// prints "%!v(MISSING)"; operands left over are appended as "%!(EXTRA ...)".
std::string Sprintf(std::string_view format, std::span<const Arg> args);

template <class... A> std::string Format(std::string_view format, const A&... args) {
    const Arg list[] = {Arg(args)..., Arg("")};
    return Sprintf(format, std::span<const Arg>(list, sizeof...(A)));
}

}  // namespace common
