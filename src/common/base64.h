// Standard Base64 (RFC 4648 alphabet, "=" fill, no line breaks on output).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

std::string Base64Encode(std::string_view bytes);

// Strict decoding: the text must be filled with "=" to a multiple of four characters; carriage returns and
// line feeds anywhere are skipped; any other character outside the alphabet, or a missing or misplaced "=",
// fails (none). Left-over low bits of the last character are ignored.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace common
