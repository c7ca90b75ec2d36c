// The log file a writer opened by name: record writes share it, a rotation holds them off while it copies.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/io.h"
#include "platform/logfile.h"

namespace logging {

class logFile final : public common::Writer {
public:
    logFile(std::string name, std::unique_ptr<platform::AppendFile> file) : name_(std::move(name)), file_(std::move(file)) {}

    // One append per record line, one at a time, and none while a rotation copies and cuts. A plain mutex:
    // the reader-writer lock of the Windows toolchain's thread library now and then let a writer in beside
    // readers, or hung, under many threads; and a plugin writes a few lines a request.
    common::Status Write(std::string_view data) override {
        std::lock_guard lock(gate_);
        return file_->Write(data);
    }
    common::Result<int64_t> Size() const {
        std::lock_guard lock(gate_);
        return file_->Size();
    }
    common::Status Close() {
        std::lock_guard lock(gate_);
        return file_->Close();
    }
    // The name the file was opened with.
    const std::string& Name() const { return name_; }

    // Held by a rotation from the start of the copy until the live file is cut: a record line then lands
    // wholly before the copy (and is in it) or wholly after the cut (and is in the live file).
    std::unique_lock<std::mutex> HoldWrites() { return std::unique_lock(gate_); }

private:
    std::string name_;
    std::unique_ptr<platform::AppendFile> file_;
    mutable std::mutex gate_;
};

}  // namespace logging
