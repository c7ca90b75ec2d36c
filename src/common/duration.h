// Duration texts such as "5s", "1.5s" or "2m30s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace common {

// Parses an optional sign and one or more decimal numbers, each with an optional fraction and a unit
// (ns, us, µs, ms, s, m, h); "0" alone is accepted. Errors: "time: invalid duration \"x\"",
// "time: missing unit in duration \"x\"", "time: unknown unit \"u\" in duration \"x\"", the texts quoted
// byte by byte (QuotedBytes).
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace common

namespace common {

// The text of a duration in the form ParseDuration reads: "30s", "1m30s", "1.5s", "500ms", "1h0m0s", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace common
