// Relating requested keys to a hive file's mount point.
#include "regscout/hivefile/mount.h"

#include <algorithm>

#include "regscout/regfile/hive.h"
#include "regscout/regfile/keypath.h"
#include "regscout/winreg/win.h"

namespace regscout::hivefile {

// Only the first separator matters here: the text before it is the root, and the rest is split
// into levels.
common::Result<Mount> ParseMount(std::string_view text) {
    std::string path(text);
    std::replace(path.begin(), path.end(), '/', '\\');
    size_t sep = path.find('\\');
    // Without a separator, sep is npos and substr takes the whole text as the root; levels stay
    // empty, so the hive sits at the root key itself.
    Mount mount{path.substr(0, sep), {}};
    if (!winreg::RootHandle(mount.root)) {
        return common::Fail("registryMount \"" + std::string(text) + "\": \"" + mount.root +
                            "\" is not a root key (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS, ...)");
    }
    if (sep != std::string::npos) {
        auto levels = regfile::SplitKeyPath(std::string_view(path).substr(sep + 1));
        if (!levels) return common::Fail("registryMount \"" + std::string(text) + "\": not a key path");
        mount.levels = std::move(*levels);
    }
    return mount;
}

Location Locate(const Mount& mount, std::string_view root, std::span<const std::string> levels) {
    if (root != mount.root) {
        // The other root keys always open, as they do in the registry; nothing below them is in the hive.
        bool isRoot = levels.empty() && winreg::RootHandle(root);
        return {isRoot ? Place::Implied : Place::Outside, {}};
    }
    // Only the levels both paths have are compared; one mismatch puts the request on another
    // branch.
    size_t common = std::min(levels.size(), mount.levels.size());
    for (size_t i = 0; i < common; ++i) {
        if (regfile::FoldCase(levels[i]) != regfile::FoldCase(mount.levels[i])) return {Place::Outside, {}};
    }
    // For a mount at HKEY_LOCAL_MACHINE with {"SOFTWARE"}, a request for HKEY_LOCAL_MACHINE alone
    // ends here.
    if (levels.size() < mount.levels.size()) return {Place::Implied, {}};
    // The length check above keeps this start within levels. {"software", "Foo"} leaves {"Foo"};
    // the mount point itself leaves nothing.
    return {Place::Inside, {levels.begin() + static_cast<std::ptrdiff_t>(mount.levels.size()), levels.end()}};
}

}  // namespace regscout::hivefile
