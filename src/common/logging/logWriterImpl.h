// The log writer: the stream every line goes to, or a log file opened by name with its size limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/logging/clock.h"
#include "common/logging/logFile.h"
#include "common/logging/logger.h"
#include "platform/clock.h"

namespace logging {

class logWriterImpl final : public LogWriter {
public:
    explicit logWriterImpl(const Config& config, Clock clock = platform::NowUnixNanos);

    std::shared_ptr<common::Writer> Get() const override;
    void Reset() override;
    void Set(std::shared_ptr<common::Writer> w) override;
    void SetCloser(std::shared_ptr<common::Writer> w, Closer closer) override;
    common::Status SetLogFile(const std::string& logFilePath) override;
    common::Status TruncateOrRotate() override;
    common::Status Update(const Config& config) override;

private:
    // What the writer writes to; replaced whole, so a reader never sees half of a change.
    struct target {
        std::shared_ptr<common::Writer> out;
        Closer closer;
        std::shared_ptr<logFile> current;
    };

    void store(target t) { state_.store(std::make_shared<const target>(std::move(t))); }
    common::Status rotate(logFile& current);
    common::Status clean(const std::string& path);

    std::atomic<std::shared_ptr<const target>> state_;
    // Taken by the size check and rotation only.
    std::mutex mutex_;
    // The two settings of the writer's Config that the size check reads, safe to read while Update runs.
    std::atomic<int64_t> maxFileSizeInMB_;
    std::atomic<int> oldFileToKeep_;
    Clock clock_;
};

// Splits a path into its directory ("." when there is none) and its last element, by the target's separators.
struct pathParts {
    std::string dir;
    std::string base;
};
pathParts splitPath(const std::string& path);
// dir and name joined with the target's separator.
std::string joinPath(const std::string& dir, const std::string& name);
// True when name is one of the rotated copies of the log file named base: base, ".old.", the 14-digit
// stamp and, for the later copies of one second, "." and a 6-digit counter. The clean-up deletes these
// and nothing else, so files such as base.cfg or base.bak beside the log file are never lost.
bool IsRotatedCopy(std::string_view name, std::string_view base);

}  // namespace logging
