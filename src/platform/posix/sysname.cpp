// The kernel's system name in lower case.
#include "platform/sysname.h"

#include <sys/utsname.h>

#include "base/ascii.h"

namespace platform {

std::string SystemName() {
    struct utsname u {};
    if (::uname(&u) != 0) return "unknown";
    return common::AsciiLower(u.sysname);
}

}  // namespace platform
