// The real logger: threshold test, message building, record header and one write per line.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/clock.h"
#include "common/logging/logger.h"
#include "platform/clock.h"

namespace logging {

class loggerImpl final : public Logger {
public:
    loggerImpl(Config config, std::shared_ptr<LogWriter> w, Clock clock = platform::NowUnixNanos);

    void log(LogLevel level, int layer, std::string_view txid, std::source_location loc,
             std::span<const common::Arg> v) override;
    void logf(LogLevel level, int layer, std::string_view txid, std::source_location loc, std::string_view format,
              std::span<const common::Arg> v) override;
    bool IsLogLevel(LogLevel level) const override;
    common::Status Output(int calldepth, std::string_view subs, std::string_view s, std::source_location loc) override;
    // Changes this logger's threshold only; the factory and other loggers keep theirs.
    void SetLogLevel(LogLevel level) override;
    Entry WithTransaction(std::string_view value) override;
    Entry WithTransactionAndLayer(std::string_view value, int layer) override;
    common::Result<int64_t> Write(common::Reader& reader) override;
    std::shared_ptr<Logger> Clone() const override;

private:
    // The source file and line a record shows.
    struct location {
        std::string file;
        unsigned line;
    };

    // Levels beyond the logging statement that a record's location moves out by (CallDepth above 3).
    int callDepthShift() const;
    common::Status emit(int64_t now, const location& where, std::string_view subs, std::string_view s);
    static location at(std::source_location loc) { return {loc.file_name(), loc.line()}; }
    static location resolved(const std::vector<uintptr_t>& frames);

    Config config;
    std::atomic<LogLevel> threshold;
    std::shared_ptr<LogWriter> w;
    std::mutex mu;
    std::string prefix;
    std::string buf;
    Clock clock;
};

// Appends the record header: date and time in UTC, service, transaction id, short file name and line.
void formatHeader(std::string& buf, std::string_view prefix, int64_t unixNanos, std::string_view service,
                  std::string_view subs, std::string_view file, unsigned line);

}  // namespace logging
