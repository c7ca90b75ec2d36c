// The plugin's one route: the configured command path bound to the filesystem command.
#include "common/plugin/startup.h"
#include "filescout/handler/command.h"
#include "filescout/handler/handler.h"

namespace filescout::handler {

void FileSystemPluginServer::registerRoutes() {
    std::shared_ptr<Command> command = newCommand(Cfg);
    protocol::Route route{Cfg->PluginPath.Command, [command](protocol::Request& request) {
                              return command->Handle(request);
                          }};
    server->RegisterRoutes({std::move(route)});
    plugin::WarnIfRouteMatchesNothing(Logger, *server, Cfg->PluginPath.Command);
}

}  // namespace filescout::handler
