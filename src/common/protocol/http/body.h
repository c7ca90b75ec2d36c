// Readers for a request body held in the buffered request stream: by Content-Length or chunked.
#pragma once

#include <cstdint>
#include <memory>

#include "common/protocol/http/bufreader.h"

namespace protocol::http {

// The largest body a request may carry: a thousand times any task input the agent sends (a list of paths
// or keys is some kilobytes), and small enough that the answer to it fits in a 32-bit process. Handling
// takes memory of a small multiple of the body besides the answer itself.
inline constexpr uint64_t maxBodyBytes = uint64_t{64} << 20;

// The error of a body larger than maxBodyBytes: a read of the body fails with it, without reading it.
common::Error BodyTooLarge();

// Exactly length bytes; a stream that ends sooner fails with "unexpected EOF", a length over the limit
// with BodyTooLarge() before anything is read.
std::shared_ptr<common::Reader> NewLengthBody(std::shared_ptr<BufferedReader> in, uint64_t length);

// The chunked transfer coding, decoded; trailers are read and dropped. Fails with BodyTooLarge() once the
// chunks add up to more than the limit.
std::shared_ptr<common::Reader> NewChunkedBody(std::shared_ptr<BufferedReader> in);

}  // namespace protocol::http
