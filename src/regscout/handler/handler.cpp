// The registry plugin's request cycle, with the registry plugin's log texts.
#include "regscout/handler/handler.h"

#include "common/plugin/requestcycle.h"
#include "common/plugin/startup.h"
#include "common/protocol/http/server.h"
#include "platform/stdio.h"
#include "regscout/handler/command.h"

namespace regscout::handler {
namespace {

// Process builds the server, binds the command route to it and then serves one request. The order
// matters, since both later steps use the server pointer set first. Cfg and Logger must be filled
// in before Process runs, because the route and the cycle read them.
const plugin::CycleTexts cycleTexts = {
    .listenerCode = "ErrRegistryLogMsgListener",
    .parseTimeout = "error while parsing timeout %s:",
    .handleFailed = "error while handle request %s:",
    .sendFailed = "error while sending response %s:",
    .errorDetails = "error details: %s",
    .responseFailure = "response failure: status %d",
    .errorSendFailed = "error while sending response: %s",
};

}  // namespace

void RegistryPluginServer::Process() {
    server = protocol::http::NewServerHTTP(platform::Stdin(), platform::Stdout());
    registerRoutes();
    handleRequest();
}

void RegistryPluginServer::registerRoutes() {
    std::shared_ptr<Command> command = newCommand(Cfg);
    // The lambda captures the shared_ptr by value, so the command outlives this method for as long
    // as the handler is held.
    protocol::Route route{Cfg->PluginPath.Command, [command](protocol::Request& request) { return command->Handle(request); }};
    server->RegisterRoutes({std::move(route)});
    plugin::WarnIfRouteMatchesNothing(Logger, *server, Cfg->PluginPath.Command);
}

// The cycle takes its time limit from Cfg and its log wording from cycleTexts.
void RegistryPluginServer::handleRequest() { plugin::HandleRequest(server, Logger, cycleTexts, Cfg->RequestTimeout); }

}  // namespace regscout::handler
