// Byte-exact JSON text pieces: strings with the escapes the agent expects, and RFC 3339 UTC times.
#pragma once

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

}  // namespace common
