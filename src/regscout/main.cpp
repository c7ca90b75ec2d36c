// regscout: answers one registry request read from standard input, then exits.
#include "common/clar/serviceInit.h"
#include "common/plugin/boundedwork.h"
#include "common/plugin/startup.h"
#include "platform/stdio.h"
#include "regscout/app/app.h"
#include "regscout/app/fetcher.h"
#include "regscout/handler/command.h"
#include "regscout/handler/handler.h"
#include "regscout/model/config.h"

using namespace regscout;

int main(int argc, char** argv) {
    platform::PrepareProcess();
    clar::ServiceInit& args = clar::GetServiceInit();
    args.SetupOsArgs(app::ConfigFile, app::LogFile, platform::Arguments(argc, argv), 1, 2);

    auto cfg = model::LoadConfig(args.GetConfigPath());
    if (!cfg) plugin::ExitOnConfigFailure(cfg.error());
    // The export is part of the configuration: a bad one ends start-up like a bad configuration file.
    auto fetcher = app::SelectFetcher(**cfg);
    if (!fetcher) plugin::ExitOnConfigFailure(fetcher.error());

    handler::RegFetcher = *fetcher;
    // The helper that will read the registry starts now, with the registry file open, beside the wait for
    // the request.
    plugin::StartWork();

    logging::LoggerPtr logger = plugin::InitLogging((*cfg)->LogLevel, app::ServiceName);
    if (std::string warning = (*fetcher)->StartupWarning(); !warning.empty()) logger->Warnf("%s", warning);
    // Start-up is over: the file, when there is one, has been read and checked; the request comes next.
    if (!(*cfg)->RegistryFile.empty()) logger->Debugf("registry file %s read at start-up", (*cfg)->RegistryFile);

    handler::RegistryPluginServer server{nullptr, *cfg, logger};
    server.Process();
    plugin::Exit();
}
