// The system name reported on Windows.
#include "platform/sysname.h"

namespace platform {

std::string SystemName() { return "windows"; }

}  // namespace platform
