// Where a hive file's root key sits in the registry, and how a requested key relates to it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace regscout::hivefile {

// A root name and the levels below it, e.g. HKEY_LOCAL_MACHINE and {"SOFTWARE"} for a SOFTWARE hive.
struct Mount {
    std::string root;
    std::vector<std::string> levels;
};

// Parses "ROOT" or "ROOT\\Key\\Sub" (slashes work as backslashes). The root is one of the six root names,
// compared exactly as in requests; the levels compare without regard to (ASCII) case, as keys do.
common::Result<Mount> ParseMount(std::string_view text);

enum class Place {
    Outside,  // not held by the hive: missing
    Implied,  // a root key, or a key on the way down to the mount point: it exists, but its values are unknown
    Inside,   // at or below the mount point: looked up in the hive
};

struct Location {
    Place place = Place::Outside;
    std::vector<std::string> below;  // for Inside: the levels below the hive's root key
};

// Relates a requested key (root name and already split levels) to the mount point.
Location Locate(const Mount& mount, std::string_view root, std::span<const std::string> levels);

}  // namespace regscout::hivefile
