// Splitting a requested key path into levels the way the registry opens it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace regscout::regfile {

// The levels of a backslash-separated path: a name relative to the root cannot start with a separator, while
// repeated and trailing separators are passed over. None when the registry would refuse the path.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path);

}  // namespace regscout::regfile
