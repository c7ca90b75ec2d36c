// The registry plugin's configuration record and its loader.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace regscout::model {

struct RegistryPluginConfig {
    struct {
        std::string Command;
    } PluginPath;
    struct {
        std::string Data;
    } AgentPath;
    std::string LogLevel;
    std::string RequestTimeout;
    // A registry export (.reg) or hive file to answer from instead of the live registry; empty for none. A
    // relative path is taken from the working directory, like the configuration file itself.
    std::string RegistryFile;
    // Where a hive file's root key sits, e.g. HKEY_LOCAL_MACHINE\SOFTWARE; unused for an export.
    std::string RegistryMount;
    // Duration text of the time the request's work may take once the request is in; "0": no limit.
    std::string WorkTimeout = "30s";
};

// The configuration once loaded; empty until LoadConfig succeeds.
extern std::optional<RegistryPluginConfig> Config;

// Loads the configuration once per process (file over environment over defaults); later calls return it.
common::Result<const RegistryPluginConfig*> LoadConfig(const std::string& path);
common::Result<RegistryPluginConfig> readConfigFromJSON(const std::string& path);

}  // namespace regscout::model
