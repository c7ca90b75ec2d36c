// Splitting a requested key path into levels.
#include "regscout/regfile/keypath.h"

namespace regscout::regfile {

// Scans left to right and collects the stretches between backslashes that are not empty, so
// `a\\b\` gives "a" and "b". An empty path gives an empty list; a leading backslash or an embedded
// NUL gives none.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos || path.starts_with('\\')) return std::nullopt;
    std::vector<std::string> levels;
    size_t start = 0;
    while (start < path.size()) {
        size_t sep = path.find('\\', start);
        if (sep == std::string_view::npos) sep = path.size();
        if (sep > start) levels.emplace_back(path.substr(start, sep - start));
        start = sep + 1;
    }
    return levels;
}

}  // namespace regscout::regfile
