// Level names and the configuration's level words.
#include "common/logging/levels.h"

#include <array>
#include <utility>

namespace logging {
namespace {

// Fixed at compile time, so it is ready before any static initialiser logs and never changes.
constexpr std::array<std::pair<LogLevel, std::string_view>, 6> logLevlMap{{
    {FATAL, "FATAL "},
    {ERROR, "ERROR "},
    {WARN, "WARN  "},
    {INFO, "INFO  "},
    {DEBUG, "DEBUG "},
    {TRACE, "TRACE "},
}};

constexpr std::array<std::pair<std::string_view, LogLevel>, 7> levelWords{{
    {"OFF", OFF},
    {"FATAL", FATAL},
    {"ERROR", ERROR},
    {"WARN", WARN},
    {"INFO", INFO},
    {"DEBUG", DEBUG},
    {"TRACE", TRACE},
}};

}  // namespace

std::string_view levelName(LogLevel level) {
    for (const auto& [value, name] : logLevlMap) {
        if (value == level) return name;
    }
    return {};
}

void Config::SetLogLevel(std::string_view level) {
    for (const auto& [word, value] : levelWords) {
        if (word == level) {
            AllowedLogLevel = value;
            return;
        }
    }
}

}  // namespace logging
