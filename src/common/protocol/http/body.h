// Readers for a request body held in the buffered request stream: by Content-Length or chunked.
#pragma once

#include <cstdint>
#include <memory>

#include "common/protocol/http/bufreader.h"

namespace protocol::http {

// Exactly length bytes; a stream that ends sooner fails with "unexpected EOF".
std::shared_ptr<common::Reader> NewLengthBody(std::shared_ptr<BufferedReader> in, uint64_t length);

// The chunked transfer coding, decoded; trailers are read and dropped.
std::shared_ptr<common::Reader> NewChunkedBody(std::shared_ptr<BufferedReader> in);

}  // namespace protocol::http
