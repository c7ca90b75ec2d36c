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
    // Duration text of the time the request's work may take once the request is in; "0": no limit.
    std::string WorkTimeout = "30s";
};

// Loads the configuration once per process (file over environment over defaults); later calls return it.
common::Result<const FileSystemPluginConfig*> LoadConfig(const std::string& path);
common::Result<FileSystemPluginConfig> ReadConfigFromJSON(const std::string& path);

}  // namespace filescout::model
