// Unprivileged runs on Windows: Wine applies no file permissions, so there is nothing to drop to.
#include "support/fault_user.h"

namespace testsupport {

std::optional<std::vector<std::string>> UnprivilegedPrefix(const std::string&, std::string* why) {
    *why = "no unprivileged account to run under on this system";
    return std::nullopt;
}

}  // namespace testsupport
