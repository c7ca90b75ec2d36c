// Reads one HTTP/1.x request message from the buffered request stream.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/protocol/http/bufreader.h"
#include "common/protocol/model.h"

namespace protocol::http {

// Limits on the message head, so that hostile input cannot make the reader hold unbounded memory.
inline constexpr size_t maxHeadBytes = 1 << 20;
inline constexpr size_t maxHeaderLines = 10000;

struct RawRequest {
    std::unique_ptr<Request> request;
    std::string decodedPath;  // the percent-decoded URL path, what routes are matched against
};

// Reads request line, header lines and the empty line; the body is left in the stream for Request::Body.
// Fails "EOF" for a stream that ends before its first byte, "unexpected EOF" for one that ends inside the
// head, and with a description for a malformed head.
common::Result<RawRequest> ReadRequest(const std::shared_ptr<BufferedReader>& in);

// The canonical form of a header name: "x-request-id" gives "X-Request-Id". A name with a byte that is
// not allowed in a header name comes back unchanged.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace protocol::http
