// The stream transport: one HTTP/1.x request read from a byte stream, answers written to another.
#pragma once

#include <memory>

#include "base/io.h"
#include "common/protocol/model.h"

namespace protocol::http {

// A Server over the two streams. A request stream that is a BufferedReader of at least 4096 bytes is
// read directly; any other is given such a buffer once, so that read-ahead bytes are never lost.
std::shared_ptr<protocol::Server> NewServerHTTP(std::shared_ptr<common::Reader> reqStream,
                                                std::shared_ptr<common::Writer> resStream);

}  // namespace protocol::http
