// The leveled Logger interface every component logs through, its Entry, the Config and the factory.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "base/io.h"

namespace logging {

using LogLevel = int;
inline constexpr LogLevel OFF = 0, FATAL = 10, ERROR = 20, WARN = 30, INFO = 40, DEBUG = 50, TRACE = 60;
inline constexpr int defaultCallDepth = 3;
inline constexpr int64_t oneMB2Byte = 1000000;

struct Config {
    LogLevel AllowedLogLevel = 0;
    int64_t MaxFileSizeInMB = 0;
    int OldFileToKeep = 0;
    std::string LogFileName;
    int CallDepth = 0;
    std::string ServiceName;

    // Sets the threshold from an exact upper-case level word; any other text changes nothing.
    void SetLogLevel(std::string_view level);
};

// A format text together with the location of the statement that passed it.
struct FormatAt {
    template <class S>
        requires std::is_convertible_v<const S&, std::string_view>
    FormatAt(const S& f, std::source_location l = std::source_location::current()) : format(f), loc(l) {}
    std::string_view format;
    std::source_location loc;
};

// A list of values together with the location of the statement that passed them.
struct ValuesAt {
    ValuesAt(std::initializer_list<common::Arg> v, std::source_location l = std::source_location::current())
        : values(v.begin(), v.size()), loc(l) {}
    std::span<const common::Arg> values;
    std::source_location loc;
};

class Logger;

// Always inlined into the statement that logs, so that the logger's own frames sit directly above that
// statement's function on the call stack; the Layer and CallDepth moves count call levels from there.
#define LOGGING_FRONT_END [[gnu::always_inline]] inline

// Binds a logger copy to one transaction id and an extra number of call levels (Layer).
// On an Entry without Impl (from the no-op logger) every operation does nothing.
struct Entry {
    std::shared_ptr<Logger> Impl;
    std::string TxID;
    int Layer = 0;

    LOGGING_FRONT_END void Debug(ValuesAt v) const;
    LOGGING_FRONT_END void Error(ValuesAt v) const;
    LOGGING_FRONT_END void Fatal(ValuesAt v) const;
    LOGGING_FRONT_END void Info(ValuesAt v) const;
    LOGGING_FRONT_END void Warn(ValuesAt v) const;
    template <class... A> LOGGING_FRONT_END void Debugf(FormatAt f, const A&... a) const { entryf(DEBUG, f, {common::Arg(a)...}); }
    template <class... A> LOGGING_FRONT_END void Errorf(FormatAt f, const A&... a) const { entryf(ERROR, f, {common::Arg(a)...}); }
    template <class... A> LOGGING_FRONT_END void Fatalf(FormatAt f, const A&... a) const { entryf(FATAL, f, {common::Arg(a)...}); }
    template <class... A> LOGGING_FRONT_END void Infof(FormatAt f, const A&... a) const { entryf(INFO, f, {common::Arg(a)...}); }
    template <class... A> LOGGING_FRONT_END void Warnf(FormatAt f, const A&... a) const { entryf(WARN, f, {common::Arg(a)...}); }

private:
    LOGGING_FRONT_END void entry(LogLevel level, const ValuesAt& v) const;
    LOGGING_FRONT_END void entryf(LogLevel level, const FormatAt& f, std::initializer_list<common::Arg> args) const;
};

// The logging interface. The virtual core takes already-collected operands; the typed front ends
// below capture the caller's source location at the call site.
class Logger {
public:
    virtual ~Logger() = default;

    // The two record steps: values joined (log) or printf-style (logf). layer 1 shows loc, the statement
    // that called the front end; each further level shows the call one level further out.
    virtual void log(LogLevel level, int layer, std::string_view txid, std::source_location loc,
                     std::span<const common::Arg> v) = 0;
    virtual void logf(LogLevel level, int layer, std::string_view txid, std::source_location loc,
                      std::string_view format, std::span<const common::Arg> v) = 0;

    virtual bool IsLogLevel(LogLevel level) const = 0;
    // Writes one line with message s; calldepth 1 shows the location loc (Output's direct caller).
    virtual common::Status Output(int calldepth, std::string_view subs, std::string_view s,
                                  std::source_location loc = std::source_location::current()) = 0;
    virtual void SetLogLevel(LogLevel level) = 0;
    // An Entry for the transaction; the no-op logger gives an Entry with no Impl.
    virtual Entry WithTransaction(std::string_view value) = 0;
    virtual Entry WithTransactionAndLayer(std::string_view value, int layer) = 0;
    virtual common::Result<int64_t> Write(common::Reader& reader) = 0;
    // A copy of this logger with its own lock and buffer (what an Entry holds).
    virtual std::shared_ptr<Logger> Clone() const = 0;

    LOGGING_FRONT_END void Debug(ValuesAt v) { log(DEBUG, 1, "-", v.loc, v.values); }
    LOGGING_FRONT_END void Error(ValuesAt v) { log(ERROR, 1, "-", v.loc, v.values); }
    LOGGING_FRONT_END void Fatal(ValuesAt v) { log(FATAL, 1, "-", v.loc, v.values); }
    LOGGING_FRONT_END void Info(ValuesAt v) { log(INFO, 1, "-", v.loc, v.values); }
    LOGGING_FRONT_END void Warn(ValuesAt v) { log(WARN, 1, "-", v.loc, v.values); }
    LOGGING_FRONT_END void Log(LogLevel level, ValuesAt v) { log(level, 1, "-", v.loc, v.values); }
    LOGGING_FRONT_END void LogWithTransaction(LogLevel level, std::string_view tx, ValuesAt v) { log(level, 1, tx, v.loc, v.values); }
    LOGGING_FRONT_END void LogWithCorrelation(LogLevel level, std::string_view id, ValuesAt v) { log(level, 1, id, v.loc, v.values); }

    template <class... A> LOGGING_FRONT_END void Debugf(FormatAt f, const A&... a) { logfArgs(DEBUG, "-", f, {common::Arg(a)...}); }
    template <class... A> LOGGING_FRONT_END void Errorf(FormatAt f, const A&... a) { logfArgs(ERROR, "-", f, {common::Arg(a)...}); }
    template <class... A> LOGGING_FRONT_END void Fatalf(FormatAt f, const A&... a) { logfArgs(FATAL, "-", f, {common::Arg(a)...}); }
    template <class... A> LOGGING_FRONT_END void Infof(FormatAt f, const A&... a) { logfArgs(INFO, "-", f, {common::Arg(a)...}); }
    template <class... A> LOGGING_FRONT_END void Warnf(FormatAt f, const A&... a) { logfArgs(WARN, "-", f, {common::Arg(a)...}); }
    template <class... A> LOGGING_FRONT_END void Logf(LogLevel level, FormatAt f, const A&... a) { logfArgs(level, "-", f, {common::Arg(a)...}); }
    template <class... A>
    LOGGING_FRONT_END void LogWithTransactionf(LogLevel level, std::string_view tx, FormatAt f, const A&... a) {
        logfArgs(level, tx, f, {common::Arg(a)...});
    }
    template <class... A>
    LOGGING_FRONT_END void LogWithCorrelationf(LogLevel level, std::string_view id, FormatAt f, const A&... a) {
        logfArgs(level, id, f, {common::Arg(a)...});
    }

private:
    LOGGING_FRONT_END void logfArgs(LogLevel level, std::string_view tx, const FormatAt& f,
                                    std::initializer_list<common::Arg> args) {
        logf(level, 1, tx, f.loc, f.format, std::span<const common::Arg>(args.begin(), args.size()));
    }
};

using LoggerPtr = std::shared_ptr<Logger>;

// Entry operations pass Layer + 1: like the Logger front ends they are inlined into the logging statement.
LOGGING_FRONT_END void Entry::entry(LogLevel level, const ValuesAt& v) const {
    if (Impl) Impl->log(level, Layer + 1, TxID, v.loc, v.values);
}
LOGGING_FRONT_END void Entry::entryf(LogLevel level, const FormatAt& f, std::initializer_list<common::Arg> args) const {
    if (Impl) Impl->logf(level, Layer + 1, TxID, f.loc, f.format, std::span<const common::Arg>(args.begin(), args.size()));
}
LOGGING_FRONT_END void Entry::Debug(ValuesAt v) const { entry(DEBUG, v); }
LOGGING_FRONT_END void Entry::Error(ValuesAt v) const { entry(ERROR, v); }
LOGGING_FRONT_END void Entry::Fatal(ValuesAt v) const { entry(FATAL, v); }
LOGGING_FRONT_END void Entry::Info(ValuesAt v) const { entry(INFO, v); }
LOGGING_FRONT_END void Entry::Warn(ValuesAt v) const { entry(WARN, v); }

// What SetCloser closes when a log file replaces the stream; its error is ignored.
using Closer = std::function<common::Status()>;

// Where log lines go: a stream, or a log file opened by name (with size limit and rotation).
class LogWriter {
public:
    virtual ~LogWriter() = default;
    virtual std::shared_ptr<common::Writer> Get() const = 0;
    virtual void Reset() = 0;
    virtual void Set(std::shared_ptr<common::Writer> w) = 0;
    virtual void SetCloser(std::shared_ptr<common::Writer> w, Closer closer) = 0;
    virtual common::Status SetLogFile(const std::string& logFilePath) = 0;
    virtual common::Status TruncateOrRotate() = 0;
    virtual common::Status Update(const Config& config) = 0;
};

class LoggerFactory {
public:
    virtual ~LoggerFactory() = default;
    virtual LoggerPtr Get() = 0;
    virtual Config GetConfig() const = 0;
    virtual std::shared_ptr<LogWriter> GetWriter() const = 0;
    virtual common::Result<LoggerPtr> Init(Config config) = 0;
    virtual bool IsInitialized() const = 0;
    virtual LoggerPtr New(std::string_view name) = 0;
    virtual common::Result<LoggerPtr> Update(Config config) = 0;
};

// The process's one factory.
LoggerFactory& GetLoggerFactory();

}  // namespace logging
