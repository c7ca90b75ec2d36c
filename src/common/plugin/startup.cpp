// Start-up steps both plugins share.
#include "common/plugin/startup.h"

#include <chrono>

#include "base/quote.h"
#include "common/logging/loggerImpl.h"
#include "common/logging/logWriterImpl.h"
#include "platform/stdio.h"

namespace plugin {
namespace {

// How long an ending process keeps writing waiting log records to a standard error that drains slowly or
// not at all; then it gives up the records not begun, and the rest of a record begun (which may be long:
// the answer's own record) and the report of the dropped ones get up to lastRecordLimit more, while
// standard error keeps taking bytes.
constexpr std::chrono::seconds logDrainLimit{3};
constexpr std::chrono::seconds lastRecordLimit{2};

// Hands the one record it is given to the sealed log stream.
class lastRecord final : public common::Writer {
public:
    explicit lastRecord(platform::LogStream& stream) : stream_(stream) {}
    common::Status Write(std::string_view record) override {
        stream_.WriteLast(record);
        return {};
    }

private:
    platform::LogStream& stream_;
};

// The WARN record that counts the records the buffer had no room for, in the form and at the threshold of
// the factory's loggers.
void reportDropped(platform::LogStream& stream, platform::LogStream::Dropped dropped) {
    auto& factory = logging::GetLoggerFactory();
    if (!factory.IsInitialized()) return;
    logging::Config config = factory.GetConfig();
    auto writer = std::make_shared<logging::logWriterImpl>(config);
    writer->Set(std::make_shared<lastRecord>(stream));
    logging::loggerImpl(config, writer).Warnf("%d log records were dropped: standard error was %s",
                                              static_cast<int64_t>(dropped.records),
                                              dropped.unread ? "not being read" : "read too slowly");
}

}  // namespace

void ExitOnConfigFailure(const common::Error& error) {
    (void)platform::Stdout()->Write("Error while reading config: " + error.Message());
    platform::ExitNow(1);
}

void WarnIfRouteMatchesNothing(const logging::LoggerPtr& logger, protocol::Server& server, const std::string& path) {
    const logging::LoggerPtr& to = logger ? logger : logging::GetLoggerFactory().Get();
    // An empty command path is most often a variable set to nothing by mistake: every answer is then a 404.
    if (path.empty()) {
        to->Warnf("command path is empty and matches no request: every request is answered ErrInvalidPluginPath");
        return;
    }
    const std::string problem = server.RouteProblem(path);
    if (!problem.empty())
        to->Warnf("command path %s cannot be compiled and matches no request: %s", common::Quoted(path), problem);
}

void WarnIfTimeLimitNotPositive(logging::Logger& logger, std::string_view requestTimeout,
                                std::chrono::nanoseconds limit) {
    if (limit <= std::chrono::nanoseconds::zero())
        logger.Warnf("request time limit %s is not positive: every request is answered ErrRequestNotReceive at once",
                     common::Quoted(std::string(requestTimeout)));
}

logging::LoggerPtr InitLogging(const std::string& levelName, const std::string& serviceName) {
    logging::Config config;
    config.AllowedLogLevel = logging::INFO;
    config.SetLogLevel(levelName);
    config.ServiceName = serviceName;
    auto& factory = logging::GetLoggerFactory();
    auto logger = factory.Init(config);
    if (!logger) {
        // Cannot happen with no log file on a first initialisation; say so rather than log nowhere silently.
        (void)platform::Stderr()->Write("logging initialisation failed: " + logger.error().Message() + "\n");
        return factory.Get();
    }
    factory.GetWriter()->Set(platform::Stderr());
    return *logger;
}

void Exit() {
    // The agent may read the log only once the answer has ended: it sees that end before the log drains.
    platform::CloseStdout();
    auto stream = platform::Stderr();
    auto deadline = std::chrono::steady_clock::now() + logDrainLimit;
    // The count of dropped records is told after every record kept, so it comes last.
    (void)stream->Drain(deadline);
    if (auto dropped = stream->Seal(); dropped.records > 0) reportDropped(*stream, dropped);
    (void)stream->DrainWhileMoving(std::chrono::steady_clock::now() + lastRecordLimit);
    platform::ExitNow(0);
}

}  // namespace plugin
