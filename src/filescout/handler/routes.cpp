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
    plugin::WarnIfRouteMatchesNothing(Logger, Cfg->PluginPath.Command);
    server->RegisterRoutes({std::move(route)});
}

}  // namespace filescout::handler
