// Shared pieces of the logging tests: a fixed clock, a logger writing into memory, file helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/io.h"
#include "common/logging/logWriterImpl.h"
#include "common/logging/loggerImpl.h"

namespace loggingtest {

// 2019-03-05 14:07:09.25 UTC.
inline constexpr int64_t kFixedNanos = 1551794829LL * 1000000000 + 250000000;
inline int64_t fixedClock() { return kFixedNanos; }

// A logger of its own writer, whose stream is a string.
struct memoryLogger {
    explicit memoryLogger(logging::Config config, logging::Clock clock = fixedClock)
        : out(std::make_shared<common::StringWriter>()), writer(std::make_shared<logging::logWriterImpl>(config)) {
        writer->Set(out);
        if (config.ServiceName.empty()) config.ServiceName = "SVC";
        logger = std::make_shared<logging::loggerImpl>(config, writer, clock);
    }
    std::shared_ptr<common::StringWriter> out;
    std::shared_ptr<logging::logWriterImpl> writer;
    logging::LoggerPtr logger;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The names in a directory, sorted.
inline std::vector<std::string> names(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace loggingtest
