// The filesystem command: reads the task input, gathers each path's metadata and answers with the list.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apimodel/filesystem/entry.h"
#include "base/error.h"
#include "common/logging/logger.h"
#include "common/protocol/model.h"
#include "filescout/handler/paths.h"
#include "filescout/model/config.h"

namespace filescout::handler {

struct Command {
    const model::FileSystemPluginConfig* cfg = nullptr;
    logging::LoggerPtr logger;
    std::string transactionID;

    // One request: the task input's paths in, one entry per path out. An error comes with an
    // error-shaped response, which the request cycle drops in favour of its own error answer.
    protocol::HandleResult Handle(protocol::Request& request);

    // The "Halvex-Plugin-Task-Input" header when present (even empty), else the whole body, else empty text.
    common::Result<std::string> extractTaskInput(protocol::Request& request);
    // Base64 first, then plain JSON: an array whose elements are strings or null (an empty path). The list
    // keeps the JSON text (the decoded one, or the task input itself) and reads the paths from it.
    common::Result<PathList> parseTaskInput(std::string taskInput);
    // The success response for the entries' JSON text.
    protocol::HandleResult makeResponse(std::string json);
    protocol::HandleResult errorResponse(common::Error error);
};

// A command on the configuration, with the logger factory's logger and no transaction id yet.
std::shared_ptr<Command> newCommand(const model::FileSystemPluginConfig* cfg);

// A response carrying body, with "Content-Type" "text/json", the broker path and persist flag when not
// empty, and "X-Request-Id" (also when empty).
std::unique_ptr<protocol::Response> createResponseBody(std::string body, std::string_view brokerPath,
                                                       std::string_view persist, protocol::ResponseStatus status,
                                                       std::string_view transactionID);

}  // namespace filescout::handler
