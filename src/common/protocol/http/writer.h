// Assembles one HTTP/1.1 answer in memory, byte for byte, from a Response.
#pragma once

#include <string>

#include "common/protocol/model.h"

namespace protocol::http {

// The whole answer: status line, "Connection: close", sorted header lines, empty line and body. Reads
// the response's body to its end; a read error comes back as the error and no answer is made.
common::Result<std::string> AssembleResponse(Response& response);

// The standard reason phrase of a status code, or the empty text.
std::string_view StatusText(int code);

}  // namespace protocol::http
