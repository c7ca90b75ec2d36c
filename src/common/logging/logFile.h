// The log file a writer opened by name: record writes share it, a rotation holds them off while it copies.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/io.h"
#include "platform/logfile.h"

namespace logging {

class logFile final : public common::Writer {
public:
    logFile(std::string name, std::unique_ptr<platform::AppendFile> file) : name_(std::move(name)), file_(std::move(file)) {}

    // One append per record line. Many writers may append at once; none while a rotation copies and cuts.
    common::Status Write(std::string_view data) override {
        std::shared_lock lock(gate_);
        return file_->Write(data);
    }
    common::Result<int64_t> Size() const {
        std::shared_lock lock(gate_);
        return file_->Size();
    }
    common::Status Close() {
        std::unique_lock lock(gate_);
        return file_->Close();
    }
    // The name the file was opened with.
    const std::string& Name() const { return name_; }

    // Held by a rotation from the start of the copy until the live file is cut: a record line then lands
    // wholly before the copy (and is in it) or wholly after the cut (and is in the live file).
    std::unique_lock<std::shared_mutex> HoldWrites() { return std::unique_lock(gate_); }

private:
    std::string name_;
    std::unique_ptr<platform::AppendFile> file_;
    mutable std::shared_mutex gate_;
};

}  // namespace logging
