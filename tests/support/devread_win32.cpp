// Windows does not count a thread's reads from the device for the walk to ask, so there is nothing to show.
#include "support/devread.h"

namespace testsupport {

bool ReadFromTheDevice(const std::string&) { return false; }

}  // namespace testsupport
