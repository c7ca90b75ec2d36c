// filescout: answers one file-metadata request on standard output, then exits.
#include "common/clar/serviceInit.h"
#include "common/plugin/boundedwork.h"
#include "common/plugin/startup.h"
#include "filescout/app/app.h"
#include "filescout/handler/handler.h"
#include "filescout/model/config.h"
#include "platform/stdio.h"

int main(int argc, char** argv) {
    platform::PrepareProcess();
    // The helper that will do the file-system work starts now, beside the wait for the request.
    plugin::StartWork();
    std::vector<std::string> args = platform::Arguments(argc, argv);

    // With five or more arguments the first two replace the built-in defaults themselves, so an empty one
    // there means an empty path rather than the default.
    std::string defaultConfig = filescout::app::ConfigFile, defaultLog = filescout::app::LogFile;
    if (args.size() >= 6) {
        defaultConfig = args[1];
        defaultLog = args[2];
    }
    clar::ServiceInit& init = clar::GetServiceInit();
    init.SetupOsArgs(defaultConfig, defaultLog, args, 1, 2);

    auto cfg = filescout::model::LoadConfig(init.GetConfigPath());
    if (!cfg) plugin::ExitOnConfigFailure(cfg.error());

    logging::LoggerPtr logger = plugin::InitLogging((*cfg)->LogLevel, filescout::app::ServiceName);
    filescout::handler::FileSystemPluginServer{nullptr, *cfg, logger}.Process();
    plugin::Exit();
}
