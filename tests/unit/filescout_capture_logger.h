// A Logger for the filescout tests that keeps each record's level and message in memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/logging/logger.h"

namespace filescouttest {

// Keeps log calls in memory so that a test can run code and then check what it logged. log joins
// its arguments and logf fills in a format, both turning arguments into words through text, while
// Output takes its string as it is. The three append to one public vector in call order, and At
// picks messages out of it by level. Transaction ids and messages are copied into strings, so a
// record outlives the views passed to the call.
struct Record {
    logging::LogLevel level;
    std::string txid;
    std::string message;
};

class CaptureLogger final : public logging::Logger {
public:
    std::vector<Record> records;

    void log(logging::LogLevel level, int, std::string_view txid, std::source_location,
             std::span<const common::Arg> v) override {
        std::string m;
        for (const auto& a : v) m += text(a);
        records.push_back({level, std::string(txid), m});
    }
    // Only the directives the command uses: %s and %d.
    void logf(logging::LogLevel level, int, std::string_view txid, std::source_location, std::string_view format,
              std::span<const common::Arg> v) override {
        std::string m;
        size_t next = 0;
        for (size_t i = 0; i < format.size(); ++i) {
            // Anything else after a percent sign is copied as it stands and uses up no argument:
            // "%%s" gives "%" followed by the first argument.
            if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd')) {
                // Too few arguments leave a visible mark in the message; surplus ones are dropped
                // silently.
                m += next < v.size() ? text(v[next++]) : "%!MISSING";
                ++i;
            } else {
                m.push_back(format[i]);
            }
        }
        records.push_back({level, std::string(txid), m});
    }
    bool IsLogLevel(logging::LogLevel) const override { return true; }
    common::Status Output(int, std::string_view, std::string_view s, std::source_location) override {
        // No level or transaction comes with this call, so its lines count among those At(INFO)
        // returns.
        records.push_back({logging::INFO, "-", std::string(s)});
        return {};
    }
    void SetLogLevel(logging::LogLevel) override {}
    logging::Entry WithTransaction(std::string_view) override { return {}; }
    logging::Entry WithTransactionAndLayer(std::string_view, int) override { return {}; }
    common::Result<int64_t> Write(common::Reader&) override { return 0; }
    // The clone starts with no records, and what it logs does not show up here.
    std::shared_ptr<logging::Logger> Clone() const override { return std::make_shared<CaptureLogger>(); }

    // Records at the given level, messages only.
    std::vector<std::string> At(logging::LogLevel level) const {
        std::vector<std::string> out;
        for (const auto& r : records) {
            if (r.level == level) out.push_back(r.message);
        }
        return out;
    }

private:
    static std::string text(const common::Arg& a) {
        switch (a.kind()) {
            case common::Arg::Kind::Text: return std::string(a.text());
            case common::Arg::Kind::Int: return std::to_string(a.integer());
            case common::Arg::Kind::Uint: return std::to_string(a.unsignedInteger());
            case common::Arg::Kind::Err: return a.error().Message();
            case common::Arg::Kind::Bool: return a.integer() ? "true" : "false";
            case common::Arg::Kind::Float: return std::to_string(a.floating());
        }
        return {};
    }
};

}  // namespace filescouttest
