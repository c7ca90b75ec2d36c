// Test-only: how the live registry itself groups key names by case. Only where there is a registry; elsewhere
// the call fails.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Creates, in a volatile key of its own below HKEY_CURRENT_USER, one key named by each UTF-16 unit from 1 to
// 0xFFFF in ascending order (the backslash and the surrogates left out), and removes them all afterwards. For
// each unit, classes[unit] is the unit whose key the registry opened instead of creating a new one: the first
// unit of the same name in any case, or the unit itself. classes[unit] is 0 for a unit not tried. Returns an
// error text, or the empty text on success.
std::string RegistryCaseClasses(std::vector<char16_t>& classes);

}  // namespace testsupport
