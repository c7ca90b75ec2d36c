// Registry writes where there is no registry: every call fails.
#include "support/regwrite.h"

namespace testsupport {

std::string SetRegistryValue(uint32_t, const std::string&, const std::string&, uint32_t, const std::string&) {
    return "no registry on this platform";
}

std::string DeleteRegistryTree(uint32_t, const std::string&) { return "no registry on this platform"; }

}  // namespace testsupport
