// The filesystem command's work, run where a file system that stops answering holds neither the answer nor
// the process: each path's entry, sent as it is known and when it is finished.
#pragma once

#include <string_view>

#include "common/logging/logger.h"
#include "platform/workhelper.h"

namespace filescout::handler {

// For each path of pathsJson (a checked JSON list of paths), in order: a Partial record with the entry as
// far as its status tells, and a Done record with the entry's JSON text.
void GatherWork(std::string_view pathsJson, platform::WorkOutput& out, logging::Logger& logger);

}  // namespace filescout::handler
