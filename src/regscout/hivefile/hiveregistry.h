// A RegistryFetcher over a registry hive file (SYSTEM, SOFTWARE, NTUSER.DAT, ...), answering as the live
// reader does, on every platform.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "regscout/model/reg.h"

namespace regscout::hivefile {

// Opens the hive at path (UTF-8) with its root key mounted at mount ("HKEY_LOCAL_MACHINE\\SOFTWARE"; see
// ParseMount): reads its base block (recovered from its transaction logs when it is dirty) and checks the root
// key. A bad mount, or a hive that cannot be opened or is damaged there, is an error naming the file and the
// cause. The fetcher's StartupWarning says what recovery could not do.
common::Result<std::shared_ptr<model::RegistryFetcher>> LoadHive(const std::string& path, const std::string& mount);

}  // namespace regscout::hivefile
