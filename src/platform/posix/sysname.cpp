// The kernel's system name in lower case.
#include "platform/sysname.h"

#include <sys/utsname.h>

namespace platform {

std::string SystemName() {
    struct utsname u {};
    if (::uname(&u) != 0) return "unknown";
    std::string name = u.sysname;
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

}  // namespace platform
