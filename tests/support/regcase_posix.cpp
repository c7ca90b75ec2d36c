// The registry's grouping of key names where there is no registry: the call fails.
#include "support/regcase.h"

namespace testsupport {

std::string RegistryCaseClasses(std::vector<char16_t>&) { return "no registry on this platform"; }

}  // namespace testsupport
