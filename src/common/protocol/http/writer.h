// Assembles one HTTP/1.1 answer in memory, byte for byte, from a Response.
#pragma once

#include <string>

#include "common/protocol/model.h"

namespace protocol::http {

// One answer in memory: the head (status line, "Connection: close", sorted header lines, empty line) and the
// body, kept apart so that a large body is not copied once more behind the head.
struct Answer {
    std::string head;
    std::string body;
};

// The whole answer. Reads the response's body to its end (a body held in memory is taken over, not
// copied); a read error comes back as the error and no answer is made.
common::Result<Answer> AssembleResponse(Response& response);

// The standard reason phrase of a status code, or the empty text.
std::string_view StatusText(int code);

}  // namespace protocol::http
