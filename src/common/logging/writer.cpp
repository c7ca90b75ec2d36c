// The log writer's stream: standard output, a caller's stream or a log file opened by name.
#include "common/logging/logWriterImpl.h"

#include "common/exception/exception.h"
#include "platform/logfile.h"
#include "platform/path.h"
#include "platform/stdio.h"

namespace logging {

logWriterImpl::logWriterImpl(const Config& config, Clock clock)
    : state_(std::make_shared<const target>()),
      maxFileSizeInMB_(config.MaxFileSizeInMB),
      oldFileToKeep_(config.OldFileToKeep),
      clock_(clock) {}

std::shared_ptr<common::Writer> logWriterImpl::Get() const { return state_.load()->out; }

void logWriterImpl::Reset() { store({platform::Stdout(), {}, nullptr}); }

void logWriterImpl::Set(std::shared_ptr<common::Writer> w) { store({std::move(w), {}, nullptr}); }

void logWriterImpl::SetCloser(std::shared_ptr<common::Writer> w, Closer closer) {
    store({std::move(w), std::move(closer), nullptr});
}

common::Status logWriterImpl::Update(const Config& config) {
    maxFileSizeInMB_.store(config.MaxFileSizeInMB);
    oldFileToKeep_.store(config.OldFileToKeep);
    return {};
}

common::Status logWriterImpl::SetLogFile(const std::string& logFilePath) {
    if (logFilePath.empty()) {
        store({platform::Stdout(), {}, nullptr});
        return {};
    }
    std::string parent = splitPath(logFilePath).dir;
    auto kind = platform::StatPath(parent);
    if (kind && *kind == platform::PathKind::NotDirectory) return common::Fail(exception::New("LoggingFileParentPathNotDir"));
    // A failure to create the folders, or a parent whose status can't be read, shows in the open below.
    if (kind && *kind == platform::PathKind::Missing) (void)platform::CreateDirectories(parent);

    auto old = state_.load();
    auto opened = platform::OpenAppendFile(logFilePath);
    if (!opened) {
        store({old->out, old->closer, nullptr});
        return common::Fail(exception::New("LoggingFileNotOpened", opened.error()));
    }
    if (old->closer) (void)old->closer();
    auto file = std::make_shared<logFile>(logFilePath, std::move(*opened));
    store({file, [file] { return file->Close(); }, file});
    return {};
}

pathParts splitPath(const std::string& path) {
    size_t cut = path.size();
    while (cut > 0 && !platform::IsPathSeparator(path[cut - 1])) --cut;
    if (cut == 0) return {".", path};
    std::string dir = path.substr(0, cut);
    // Trailing separators go, except the one that makes the root (or a drive's root) what it is.
    while (dir.size() > 1 && platform::IsPathSeparator(dir.back()) && dir[dir.size() - 2] != ':') {
        dir.pop_back();
    }
    return {dir, path.substr(cut)};
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (!dir.empty() && platform::IsPathSeparator(dir.back())) return dir + name;
    return dir + platform::kPathSeparator + name;
}

}  // namespace logging
