// Hive files where the build has no hivex: every call fails.
#include "support/hivewrite.h"

namespace testsupport {

std::string WriteEmptyHive(const std::string&) { return "no hive support in this build"; }

std::string WriteHive(const std::string&, const HiveKeyContent&) { return "no hive support in this build"; }

}  // namespace testsupport
