// The filesystem plugin's configuration record and its loader.
#pragma once

#include <string>

#include "base/error.h"

namespace filescout::model {

struct FileSystemPluginConfig {
    struct {
        std::string Command;
    } PluginPath;
    struct {
        std::string Data;
    } AgentPath;
    std::string RequestTimeout;
    std::string LogLevel;
};

// Loads the configuration once per process (file over environment over defaults); later calls return it.
common::Result<const FileSystemPluginConfig*> LoadConfig(const std::string& path);
common::Result<FileSystemPluginConfig> ReadConfigFromJSON(const std::string& path);

}  // namespace filescout::model
