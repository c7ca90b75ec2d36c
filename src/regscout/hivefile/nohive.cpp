// The hive reader of builds without hivex: a hive file is refused with a clear reason.
#include "regscout/hivefile/hiveregistry.h"

namespace regscout::hivefile {

bool HiveFilesSupported() { return false; }

common::Result<std::shared_ptr<model::RegistryFetcher>> LoadHive(const std::string& path, const std::string&) {
    return common::Fail(path + ": registry hive files are not read by this build (it reads the live registry; "
                               "a .reg export can be read instead)");
}

}  // namespace regscout::hivefile
