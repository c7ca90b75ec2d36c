// Start-up steps both plugins share: configuration failure, logging on standard error, exit.
#pragma once

#include <string>

#include "base/error.h"
#include "common/logging/logger.h"

namespace plugin {

// Writes "Error while reading config: " and the error's message to standard output and ends with status 1.
[[noreturn]] void ExitOnConfigFailure(const common::Error& error);

// Initialises the logger factory from a level word (exact upper-case names; anything else gives INFO) and the
// service name, then points its writer at standard error. Returns the factory's logger.
logging::LoggerPtr InitLogging(const std::string& levelName, const std::string& serviceName);

// Logs one WARN line when the configured command path is a template that can match no request, saying why
// (through the factory's logger when the server was given none).
void WarnIfRouteMatchesNothing(const logging::LoggerPtr& logger, const std::string& path);

// Ends the process with status 0 once the answer is written: closes standard output, gives the log records
// still waiting a few seconds to reach standard error, reports any dropped (those still waiting then
// included) in one last WARN record, and exits without waiting for other tasks (a reader may still be
// blocked on standard input).
[[noreturn]] void Exit();

}  // namespace plugin
