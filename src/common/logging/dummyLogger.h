// The no-op logger handed out before the factory is initialised: everything it is given is dropped.
#pragma once

#include "common/logging/logger.h"

namespace logging {

// Reports success for what it discards and holds no state, so one object can serve many threads; a
// caller that keeps it past Init stays silent until it calls Get again.
class dummyLogger final : public Logger {
public:
    void log(LogLevel, int, std::string_view, std::source_location, std::span<const common::Arg>) override {}
    void logf(LogLevel, int, std::string_view, std::source_location, std::string_view,
              std::span<const common::Arg>) override {}
    // True even for OFF, so code guarded by this check still runs here.
    bool IsLogLevel(LogLevel) const override { return true; }
    common::Status Output(int, std::string_view, std::string_view, std::source_location) override { return {}; }
    void SetLogLevel(LogLevel) override {}
    // The Entry's Impl is null, which its logging calls test before use.
    Entry WithTransaction(std::string_view) override { return {}; }
    Entry WithTransactionAndLayer(std::string_view, int) override { return {}; }
    // The reader is left unread.
    common::Result<int64_t> Write(common::Reader&) override { return int64_t{0}; }
    std::shared_ptr<Logger> Clone() const override { return std::make_shared<dummyLogger>(); }
};

}  // namespace logging
