// The registry command's work, run where a registry file on a share that stops answering holds neither the
// answer nor the process: each key's record, sent as far as it is known and when it is finished.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "apimodel/registry/registry.h"
#include "common/logging/logger.h"
#include "platform/workhelper.h"
#include "regscout/model/reg.h"

namespace regscout::handler {

// The task: the answer's time stamp (ns since 1970), whether the 64-bit view is read, and the checked JSON
// list of entries, on three lines.
std::string LookupTask(int64_t now, bool is64, const std::string& entriesJson);

// For each entry of the task, in order, through RegFetcher: a Partial record once the key's existence is
// known, and a Done record with the key's record. A record that cannot be written ends the work with a
// Fault record.
void LookupWork(std::string_view task, platform::WorkOutput& out, logging::Logger& logger);

// One key's record; known, when given, is called with the record once the key's existence is known.
registry::Data LookupEntry(model::RegistryFetcher& fetcher, logging::Logger& logger, const model::RegEntry& entry, bool is64,
                           const std::shared_ptr<const common::UnixNanos>& now,
                           const std::function<void(const registry::Data&)>& known = {});

}  // namespace regscout::handler
