// Reading JSON input as a stream of events, without a document tree, with syntax errors in our own words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace common {

// A reader of JSON events: the value events are the subclass's; a syntax error is kept as a short text that
// names the problem and where it is ("unexpected end of JSON input", "invalid character 'x' in string
// literal (offset 12)"), never the input itself beyond one character.
class JsonEvents : public nlohmann::json_sax<nlohmann::json> {
public:
    // Reads text, which must hold exactly one JSON value (white space around it allowed). Gives the syntax
    // error, or the first error the subclass kept with Refuse, or none.
    Status Read(std::string_view text);

    bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::detail::exception& e) final;

    // Every value that is neither an object nor a list comes to Scalar.
    bool null() final { return Scalar(nullptr, "null"); }
    bool boolean(bool) final { return Scalar(nullptr, "boolean"); }
    bool number_integer(number_integer_t) final { return Scalar(nullptr, "number"); }
    bool number_unsigned(number_unsigned_t) final { return Scalar(nullptr, "number"); }
    bool number_float(number_float_t, const string_t&) final { return Scalar(nullptr, "number"); }
    bool binary(binary_t&) final { return Scalar(nullptr, "binary"); }
    bool string(string_t& s) final { return Scalar(&s, "string"); }

protected:
    // A value that is neither an object nor a list: its text when it is a string; kind names its JSON type
    // ("null", "boolean", "number", "binary", "string").
    virtual bool Scalar(std::string* text, const char* kind) = 0;

    // Keeps the first error found in the events; reading goes on, so that a syntax error later in the text
    // is the one given (the text is judged as JSON first).
    void Refuse(std::string message);
    bool Refused() const { return static_cast<bool>(refused_); }

private:
    std::string_view text_;
    Error syntax_;
    Error refused_;
};

// The short text of a syntax error that the JSON reader reported at position (bytes read, counting the
// offending one) with its own message what.
std::string JsonSyntaxText(std::string_view text, std::size_t position, std::string_view what, int id);

}  // namespace common
