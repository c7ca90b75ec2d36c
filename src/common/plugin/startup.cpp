// Start-up steps both plugins share.
#include "common/plugin/startup.h"

#include "base/quote.h"
#include "common/protocol/http/routecompile.h"
#include "platform/stdio.h"

namespace plugin {

void ExitOnConfigFailure(const common::Error& error) {
    (void)platform::Stdout()->Write("Error while reading config: " + error.Message());
    platform::ExitNow(1);
}

void WarnIfRouteMatchesNothing(logging::Logger& logger, const std::string& path) {
    const std::string problem = protocol::http::RouteTemplateProblem(path);
    if (!problem.empty()) {
        logger.Warnf("command path %s cannot be compiled and matches no request: %s", common::Quoted(path), problem);
    }
}

logging::LoggerPtr InitLogging(const std::string& levelName, const std::string& serviceName) {
    logging::Config config;
    config.AllowedLogLevel = logging::INFO;
    config.SetLogLevel(levelName);
    config.ServiceName = serviceName;
    auto& factory = logging::GetLoggerFactory();
    auto logger = factory.Init(config);
    if (!logger) {
        // Cannot happen with no log file on a first initialisation; say so rather than log nowhere silently.
        (void)platform::Stderr()->Write("logging initialisation failed: " + logger.error().Message() + "\n");
        return factory.Get();
    }
    factory.GetWriter()->Set(platform::Stderr());
    return *logger;
}

void Exit() { platform::ExitNow(0); }

}  // namespace plugin
