// The process's logger factory and its start-up operations.
#include "common/logging/loggerFactoryImpl.h"

#include "common/logging/dummyLogger.h"
#include "common/logging/loggerImpl.h"

namespace logging {

LoggerFactory& GetLoggerFactory() {
    // Never destroyed: threads still logging while the process ends must not meet a dead factory.
    static loggerFactoryImpl* logF = new loggerFactoryImpl();
    return *logF;
}

LoggerPtr loggerFactoryImpl::Get() {
    if (!initialized) return std::make_shared<dummyLogger>();
    return std::make_shared<loggerImpl>(config, w, clock);
}

common::Result<LoggerPtr> loggerFactoryImpl::Init(Config newConfig) {
    if (initialized) return common::Fail("LoggerAlreadyInitialized");
    w = std::make_shared<logWriterImpl>(newConfig, clock);
    TRY(w->SetLogFile(newConfig.LogFileName));
    if (newConfig.ServiceName.empty()) newConfig.ServiceName.assign(1, '-');
    config = std::move(newConfig);
    initialized = true;
    return Get();
}

common::Result<LoggerPtr> loggerFactoryImpl::Update(Config newConfig) {
    if (!initialized) return common::Fail("LoggerNotInitialized");
    if (newConfig.ServiceName.empty()) newConfig.ServiceName.assign(1, '-');
    (void)w->Update(newConfig);
    config = std::move(newConfig);
    return Get();
}

}  // namespace logging
