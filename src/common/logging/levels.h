// The six-character level names written in every record line.
#pragma once

#include <string_view>

#include "common/logging/logger.h"

namespace logging {

// The name of a level, padded to six characters; the empty text for OFF and for any value not in the table.
std::string_view levelName(LogLevel level);

}  // namespace logging
