// Which registry the command reads.
#pragma once

#include <memory>

#include "base/error.h"
#include "regscout/model/config.h"
#include "regscout/model/reg.h"

namespace regscout::app {

// The export named by RegistryFile when set; otherwise the live registry where the platform has one, and the
// mock's built-in table where it has none. A missing or malformed export is an error naming the file (and line).
common::Result<std::shared_ptr<model::RegistryFetcher>> SelectFetcher(const model::RegistryPluginConfig& cfg);

}  // namespace regscout::app
