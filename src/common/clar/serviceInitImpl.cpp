// The start-up argument service's implementation and its process-wide instance.
#include "common/clar/serviceInit.h"

namespace clar {
namespace {

// Keeps the configuration and log paths in one process-wide object that SetupOsArgs fills and the
// getters copy out. Both paths are empty until SetupOsArgs runs, and a later call replaces both.
// Access takes no lock, so set-up comes before any concurrent reading.
class serviceInit final : public ServiceInit {
public:
    std::string GetConfigPath() const override { return configFilePath; }
    std::string GetLogFilePath() const override { return logFilePath; }
    void SetupOsArgs(std::string defaultConfig, std::string defaultLog, const std::vector<std::string>& args,
                     int configIdx, int logIdx) override {
        configFilePath = std::move(defaultConfig);
        logFilePath = std::move(defaultLog);
        configIndex = configIdx;
        logIndex = logIdx;
        // The sign test comes before the cast because -1 would turn into a huge size_t; an index
        // out of range leaves the default standing.
        auto given = [&](int i) { return i >= 0 && static_cast<size_t>(i) < args.size() && !args[i].empty(); };
        if (given(configIndex)) configFilePath = args[configIndex];
        if (given(logIndex)) logFilePath = args[logIndex];
    }

private:
    std::string configFilePath;
    int configIndex = 0;
    std::string logFilePath;
    int logIndex = 0;
};

}  // namespace

ServiceInit& GetServiceInit() {
    static serviceInit serviceInitSingleton;
    return serviceInitSingleton;
}

}  // namespace clar
