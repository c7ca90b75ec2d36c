// Loading the registry plugin's configuration: defaults, then "REG" environment variables, then the JSON file.
#include "regscout/model/config.h"

#include <vector>

#include "common/config/loader.h"

namespace regscout::model {

// A table ties each field to its JSON path, environment names and default, and the first record
// that loads is kept here for the rest of the process. Callers of LoadConfig get a pointer to this
// one record, not a copy.
std::optional<RegistryPluginConfig> Config;

common::Result<RegistryPluginConfig> readConfigFromJSON(const std::string& path) {
    RegistryPluginConfig cfg;
    // The leaves hold pointers into cfg, so it is filled in place and must stay alive through the
    // read.
    const std::vector<config::Leaf> leaves = {
        {{"pluginPath", "command"}, {"REG_PLUGINPATH_REG_COMMAND_PATH", "REG_COMMAND_PATH"}, "/registry/keyValue",
         &cfg.PluginPath.Command},
        {{"agentPath", "data"}, {"REG_AGENTPATH_REG_DATA_PATH", "REG_DATA_PATH"}, "/registry/data", &cfg.AgentPath.Data},
        {{"logLevel"}, {"REG_LOGLEVEL"}, "ERROR", &cfg.LogLevel},
        {{"requestTimeout"}, {"REG_REQUESTTIMEOUT"}, "5s", &cfg.RequestTimeout},
        {{"registryFile"}, {"REG_REGISTRYFILE"}, std::nullopt, &cfg.RegistryFile},
        {{"registryMount"}, {"REG_REGISTRYMOUNT"}, "HKEY_LOCAL_MACHINE", &cfg.RegistryMount},
        {{"workTimeout"}, {"REG_WORKTIMEOUT"}, "30s", &cfg.WorkTimeout},
    };
    TRY(config::ReadConfigFromJSON(path, leaves));
    return cfg;
}

common::Result<const RegistryPluginConfig*> LoadConfig(const std::string& path) {
    // A failed load leaves Config empty, so a later call tries again; after a success, path is
    // ignored.
    if (!Config) Config = TRY(readConfigFromJSON(path));
    return &*Config;
}

}  // namespace regscout::model
