// Loading the filesystem plugin's configuration: defaults, FSO_ environment variables, then the JSON file.
#include "filescout/model/config.h"

#include <memory>

#include "common/config/loader.h"

namespace filescout::model {
namespace {

// Builds the configuration from a table of leaves and keeps the first successful result for the
// process. LoadConfig hands out a plain pointer to the record held here, so replacing it would
// leave earlier callers with a dangling one.
std::unique_ptr<FileSystemPluginConfig> loaded;  // Config: set once, read-only afterwards

}  // namespace

common::Result<FileSystemPluginConfig> ReadConfigFromJSON(const std::string& path) {
    FileSystemPluginConfig cfg;
    // Each leaf ties a JSON key path, its environment names and an optional default to a field of
    // cfg.
    const config::Leaf leaves[] = {
        {{"pluginPath", "command"}, config::ComposedEnvNames("FSO", "PluginPath", "FSO_COMMAND_PATH"),
         "/filesystem/command", &cfg.PluginPath.Command},
        {{"agentPath", "data"}, config::ComposedEnvNames("FSO", "AgentPath", "FSO_DATA_PATH"), "/filesystem",
         &cfg.AgentPath.Data},
        {{"requestTimeout"}, {config::FieldEnvName("FSO", "RequestTimeout")}, std::nullopt, &cfg.RequestTimeout},
        {{"workTimeout"}, {config::FieldEnvName("FSO", "WorkTimeout")}, "30s", &cfg.WorkTimeout},
        {{"logLevel"}, config::ComposedEnvNames("FSO", "", "FSO_LOG_LEVEL"), std::nullopt, &cfg.LogLevel},
    };
    TRY(config::ReadConfigFromJSON(path, leaves));
    return cfg;
}

common::Result<const FileSystemPluginConfig*> LoadConfig(const std::string& path) {
    // Once loaded, path is ignored even if it differs.
    if (loaded) return loaded.get();
    // On an error TRY returns before the assignment, so loaded stays null and a later call reads
    // again.
    loaded = std::make_unique<FileSystemPluginConfig>(TRY(ReadConfigFromJSON(path)));
    return loaded.get();
}

}  // namespace filescout::model
