// The logger factory: owns the one log writer and hands out loggers with a copy of its configuration.
#pragma once

#include <memory>

#include "common/logging/clock.h"
#include "common/logging/logWriterImpl.h"
#include "common/logging/logger.h"
#include "platform/clock.h"

namespace logging {

// Init, Update and the writer's setters are start-up steps of one thread; Get may then be called anywhere.
class loggerFactoryImpl final : public LoggerFactory {
public:
    explicit loggerFactoryImpl(Clock clock = platform::NowUnixNanos) : clock(clock) {}

    LoggerPtr Get() override;
    Config GetConfig() const override { return config; }
    std::shared_ptr<LogWriter> GetWriter() const override { return w; }
    common::Result<LoggerPtr> Init(Config config) override;
    bool IsInitialized() const override { return initialized; }
    LoggerPtr New(std::string_view) override { return Get(); }
    common::Result<LoggerPtr> Update(Config config) override;

private:
    std::shared_ptr<logWriterImpl> w;
    Config config;
    bool initialized = false;
    Clock clock;
};

}  // namespace logging
