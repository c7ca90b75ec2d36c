// POSIX has no share modes: any process may open any file it has rights to.
#include "support/fault_lockedfile.h"

namespace testsupport {

ExclusiveFile::ExclusiveFile(const std::string&, const std::string&) : error_("unsupported") {}
ExclusiveFile::~ExclusiveFile() = default;
ExclusiveFolder::ExclusiveFolder(const std::string&) : error_("unsupported") {}
ExclusiveFolder::~ExclusiveFolder() = default;

}  // namespace testsupport
