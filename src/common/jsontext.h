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

// The room a list's text reserves once its first item is in: the first item's size for each item, as items
// of one list tend to be alike, but never more than the answer to an input of inputBytes can need, the
// least size of each item and a small multiple of the input besides (an item can be short in the input and
// long in the answer, a lone first one long in both). Saturates rather than overflows.
size_t JsonListRoom(size_t count, size_t leastItemBytes, size_t inputBytes, size_t firstItemBytes);

// The text of a JSON list of a known number of items, each appended by the caller as it is made, so that
// only the text grows with the list. Reserving room is an optimisation: a reservation that cannot be had is
// not made, and the text grows as it goes.
class JsonListText {
public:
    // inputBytes: the size of the task input the list answers.
    JsonListText(size_t count, size_t leastItemBytes, size_t inputBytes);

    // Appends one item: append(std::string&) writes it at the end of the text.
    template <class Append>
    void Add(Append&& append) {
        const bool first = text_.size() == 1;
        if (!first) text_ += ',';
        append(text_);
        if (first) reserve(JsonListRoom(count_, leastItemBytes_, inputBytes_, text_.size() - 1));
    }

    // The list's text, closed.
    std::string Take() &&;

    // The room the text has now (for tests).
    size_t Capacity() const { return text_.capacity(); }

private:
    void reserve(size_t itemBytes);

    size_t count_;
    size_t leastItemBytes_;
    size_t inputBytes_;
    std::string text_ = "[";
};

}  // namespace common
