// Directory trees deeper than a full path can name, built and removed one relative step at a time.
#pragma once

#include <string>

namespace testsupport {

// Builds levels nested directories named `name` below root, writes levelContent (when not empty) to
// "level.bin" in each of them and bottomContent to "bottom.bin" in the deepest one. Returns an error text,
// or the empty text; "unsupported" where relative steps are not offered.
std::string MakeDeepTree(const std::string& root, int levels, const std::string& bottomContent,
                         const std::string& name = "d", const std::string& levelContent = "");

// Removes what MakeDeepTree built below root with that name (root itself stays), one level at a time from
// the top.
std::string RemoveDeepTree(const std::string& root, const std::string& name = "d");

}  // namespace testsupport
