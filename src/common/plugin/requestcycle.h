// The one-request cycle both plugins run: the request races the configured time limit, exactly one answer
// is written.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/logging/logger.h"
#include "common/protocol/model.h"

namespace plugin {

// The texts in which the two plugins' cycles differ.
struct CycleTexts {
    std::string listenerCode;      // exception code for a failed read, e.g. "ErrFileSystemLogMsgListener"
    std::string parseTimeout;      // e.g. "Error while parsing timeout %s:"
    std::string handleFailed;      // e.g. "Error while handle request %s:"
    std::string sendFailed;        // e.g. "Error while sending response %s:"
    std::string errorDetails;      // e.g. "Error details: %s"
    std::string responseFailure;   // e.g. "Response failure: Status %d"
    std::string errorSendFailed;   // e.g. "Error while sending response: %s"
};

// Reads one request from server, head and body (racing the configured timeout), runs its route and writes
// one answer; a request whose body has not fully arrived at the timeout gets the timeout answer.
// Returns once an answer has been written or attempted. Where the request stream cannot stop waiting at a
// deadline, a reader task reads it and may still be blocked on its input: the caller ends the process
// without waiting for it.
void HandleRequest(const std::shared_ptr<protocol::Server>& server, const logging::LoggerPtr& logger,
                   const CycleTexts& texts, std::string_view requestTimeout);

// Writes an error answer built from error (a fresh response when response is null), with broker path "/errors".
void SendErrorResponse(protocol::Server& server, logging::Logger& logger, const CycleTexts& texts, int status,
                       protocol::Response* response, const common::Error& error);

}  // namespace plugin
