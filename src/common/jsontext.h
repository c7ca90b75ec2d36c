// Byte-exact JSON text pieces: strings with the escapes the agent expects, RFC 3339 UTC times, and lists
// built an item at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Appends s as a JSON string: \" \\ \n \r \t; other controls, < > & as \u00xx; U+2028/U+2029 escaped;
// every byte that is not part of valid UTF-8 as \ufffd.
void AppendJsonString(std::string& out, std::string_view s);

// A point in time: nanoseconds since 1970-01-01T00:00:00Z.
struct UnixNanos {
    int64_t ns = 0;
};

// Appends the time as an RFC 3339 UTC string: YYYY-MM-DDTHH:MM:SS[.fraction]Z, fraction trimmed of trailing
// zeros and left out when zero. Fails (false, nothing appended) for a year outside 0..9999.
bool AppendRfc3339(std::string& out, UnixNanos t);

// The text of a JSON list of a known number of items, each appended by the caller as it is made, so that
// only the text grows with the list. Items of one list tend to be alike: once the first is in, room is
// reserved for all of them at its size.
class JsonListText {
public:
    JsonListText(size_t count, size_t leastItemBytes);

    // Appends one item: append(std::string&) writes it at the end of the text.
    template <class Append>
    void Add(Append&& append) {
        const bool first = text_.size() == 1;
        if (!first) text_ += ',';
        append(text_);
        if (first) reserveForAll();
    }

    // The list's text, closed.
    std::string Take() &&;

private:
    void reserveForAll();

    size_t count_;
    std::string text_ = "[";
};

}  // namespace common
