// Which registry the command reads.
#pragma once

#include <memory>

#include "base/error.h"
#include "regscout/model/config.h"
#include "regscout/model/reg.h"

namespace regscout::app {

// The file named by RegistryFile when set: a hive (known by its signature) mounted at RegistryMount, or else
// an export; a file that is neither is refused as such. Otherwise the live registry where the platform has one, and the mock's built-in table where it
// has none. A missing, malformed or damaged file, or one that is not a regular file (a FIFO, a device), is
// an error naming the file.
common::Result<std::shared_ptr<model::RegistryFetcher>> SelectFetcher(const model::RegistryPluginConfig& cfg);

}  // namespace regscout::app
