// The work's logger: the request's, until the work is left behind at its deadline. Its records say no more
// after the answer, whose entries already say what did not finish.
#pragma once

#include <atomic>
#include <memory>

#include "common/logging/logger.h"

namespace plugin {

class gatedLogger final : public logging::Logger {
public:
    explicit gatedLogger(logging::LoggerPtr inner) : inner_(std::move(inner)) {}

    // Drops every later record.
    void Close() { open_.store(false, std::memory_order_release); }

    void log(logging::LogLevel level, int layer, std::string_view txid, std::source_location loc,
             std::span<const common::Arg> v) override {
        if (open()) inner_->log(level, layer, txid, loc, v);
    }
    void logf(logging::LogLevel level, int layer, std::string_view txid, std::source_location loc,
              std::string_view format, std::span<const common::Arg> v) override {
        if (open()) inner_->logf(level, layer, txid, loc, format, v);
    }
    bool IsLogLevel(logging::LogLevel level) const override { return open() && inner_->IsLogLevel(level); }
    common::Status Output(int calldepth, std::string_view subs, std::string_view s, std::source_location loc) override {
        return open() ? inner_->Output(calldepth, subs, s, loc) : common::Status{};
    }
    void SetLogLevel(logging::LogLevel level) override { inner_->SetLogLevel(level); }
    logging::Entry WithTransaction(std::string_view value) override { return inner_->WithTransaction(value); }
    logging::Entry WithTransactionAndLayer(std::string_view value, int layer) override {
        return inner_->WithTransactionAndLayer(value, layer);
    }
    common::Result<int64_t> Write(common::Reader& reader) override { return inner_->Write(reader); }
    std::shared_ptr<Logger> Clone() const override { return inner_->Clone(); }

private:
    bool open() const { return open_.load(std::memory_order_acquire); }

    logging::LoggerPtr inner_;
    std::atomic<bool> open_{true};
};

}  // namespace plugin
