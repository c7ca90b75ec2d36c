// Start-up steps both plugins share: configuration failure, logging on standard error, exit.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/logging/logger.h"
#include "common/protocol/model.h"

namespace plugin {

// Writes "Error while reading config: " and the error's message to standard output and ends with status 1.
[[noreturn]] void ExitOnConfigFailure(const common::Error& error);

// Initialises the logger factory from a level word (exact upper-case names; anything else gives INFO) and the
// service name, then points its writer at standard error. Returns the factory's logger.
logging::LoggerPtr InitLogging(const std::string& levelName, const std::string& serviceName);

// Logs one WARN line when the command path registered on server is a template that can match no request,
// saying why as the server found when it compiled the template (through the factory's logger when the
// plugin's server was given none). An empty command path gets its own WARN line: it matches no request either.
void WarnIfRouteMatchesNothing(const logging::LoggerPtr& logger, protocol::Server& server, const std::string& path);

// Logs one WARN line when the request time limit (limit, read from the configured text requestTimeout) is zero
// or less, so that the operator sees why every request gets the time-out answer.
void WarnIfTimeLimitNotPositive(logging::Logger& logger, std::string_view requestTimeout,
                                std::chrono::nanoseconds limit);

// Ends the process with status 0 once the answer is written: closes standard output, gives the log records
// still waiting a few seconds to reach standard error, reports any dropped (those still waiting then
// included) in one last WARN record, and exits without waiting for other tasks (a reader may still be
// blocked on standard input).
[[noreturn]] void Exit();

}  // namespace plugin
