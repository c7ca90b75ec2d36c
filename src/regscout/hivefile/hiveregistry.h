// A RegistryFetcher over a registry hive file (SYSTEM, SOFTWARE, NTUSER.DAT, ...), answering as the live
// reader does. Built where hivex is available; the Windows build reads its live registry and has no hive reader.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "regscout/model/reg.h"

namespace regscout::hivefile {

// Whether this build reads hive files at all.
bool HiveFilesSupported();

// Opens the hive at path (UTF-8) with its root key mounted at mount ("HKEY_LOCAL_MACHINE\\SOFTWARE"; see
// ParseMount). A bad mount, or a hive that cannot be opened or is damaged, is an error naming the cause.
common::Result<std::shared_ptr<model::RegistryFetcher>> LoadHive(const std::string& path, const std::string& mount);

}  // namespace regscout::hivefile
