// The time source of loggers and writers; the platform clock unless a test fixes the time.
#pragma once

#include <cstdint>

namespace logging {

// Nanoseconds since the Unix epoch.
using Clock = int64_t (*)();

}  // namespace logging
