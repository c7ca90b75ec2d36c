// The registry plugin's server: transport, route and the one-request cycle.
#pragma once

#include <memory>

#include "common/logging/logger.h"
#include "common/protocol/model.h"
#include "regscout/model/config.h"

namespace regscout::handler {

struct RegistryPluginServer {
    std::shared_ptr<protocol::Server> server;
    const model::RegistryPluginConfig* Cfg = nullptr;
    logging::LoggerPtr Logger;

    // Builds the transport on standard input and output, registers the route and serves one request.
    void Process();
    // Binds the configured command path to the registry command as the one route.
    void registerRoutes();
    // Races the request against the configured time limit and writes exactly one answer.
    void handleRequest();
};

}  // namespace regscout::handler
