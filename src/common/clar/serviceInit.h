// The start-up argument service: where the configuration and log files are.
#pragma once

#include <string>
#include <vector>

namespace clar {

class ServiceInit {
public:
    virtual ~ServiceInit() = default;
    virtual std::string GetConfigPath() const = 0;
    virtual std::string GetLogFilePath() const = 0;
    // Stores the defaults, then takes a non-empty argument at either index in their place.
    virtual void SetupOsArgs(std::string defaultConfig, std::string defaultLog, const std::vector<std::string>& args,
                             int configIndex, int logIndex) = 0;
};

// The process's one instance, made on first use.
ServiceInit& GetServiceInit();

}  // namespace clar
