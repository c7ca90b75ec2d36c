// The filesystem plugin's server: transport, route and the one-request cycle.
#pragma once

#include <memory>

#include "common/logging/logger.h"
#include "common/protocol/model.h"
#include "filescout/model/config.h"

namespace filescout::handler {

struct FileSystemPluginServer {
    std::shared_ptr<protocol::Server> server;
    const model::FileSystemPluginConfig* Cfg = nullptr;
    logging::LoggerPtr Logger;

    // Builds the transport on standard input and output, registers the route and serves one request.
    void Process();
    // Binds the configured command path to the filesystem command (defined beside the command).
    void registerRoutes();
};

}  // namespace filescout::handler
