// The filesystem plugin's server: transport on the standard streams and the shared one-request cycle.
#include "filescout/handler/handler.h"

#include "common/plugin/requestcycle.h"
#include "common/protocol/http/server.h"
#include "platform/stdio.h"

namespace filescout::handler {
namespace {

// Serves a single request over standard input and output. Process fills a local server object with
// the transport and the route, then passes it to the shared cycle with the texts, which are built
// once on first use.
const plugin::CycleTexts& cycleTexts() {
    static const plugin::CycleTexts texts{
        .listenerCode = "ErrFileSystemLogMsgListener",
        .parseTimeout = "Error while parsing timeout %s:",
        .handleFailed = "Error while handle request %s:",
        .sendFailed = "Error while sending response %s:",
        .errorDetails = "Error details: %s",
        .responseFailure = "Response failure: Status %d",
        .errorSendFailed = "Error while sending response: %s",
    };
    return texts;
}

}  // namespace

void FileSystemPluginServer::Process() {
    // A separate object sharing Cfg and Logger, so the server member of this one stays untouched.
    FileSystemPluginServer s{nullptr, Cfg, Logger};
    s.server = protocol::http::NewServerHTTP(platform::Stdin(), platform::Stdout());
    // Needs s.server set first, since registering dereferences it.
    s.registerRoutes();
    plugin::HandleRequest(s.server, s.Logger, cycleTexts(), s.Cfg->RequestTimeout);
}

}  // namespace filescout::handler
