// Deep trees on Windows: not offered; under Wine every call maps the whole path to a host path anyway.
#include "support/fault_deeptree.h"

namespace testsupport {

std::string MakeDeepTree(const std::string&, int, const std::string&, const std::string&, const std::string&) {
    return "unsupported";
}
std::string RemoveDeepTree(const std::string&, const std::string&) { return "unsupported"; }

}  // namespace testsupport
