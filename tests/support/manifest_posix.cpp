// POSIX systems read no Windows manifests.
#include "support/manifest.h"

namespace testsupport {

std::optional<SystemManifest> ReadManifestWithSystem(const std::string&, std::string*) { return std::nullopt; }

}  // namespace testsupport
