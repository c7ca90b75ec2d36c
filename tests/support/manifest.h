// A program's application manifest as the system itself reads it (its activation-context reader).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct SystemManifest {
    int runLevel = 0;                       // 1: as invoker, 2: highest available, 3: administrator
    std::vector<std::string> supportedOs;   // the system's parsed supportedOS ids, "{xxxxxxxx-…}" in lower case
};

// The manifest of resource 1 of the program, parsed by the system; none where the system has no such
// reader (POSIX), and an error text in error when it rejects the manifest.
std::optional<SystemManifest> ReadManifestWithSystem(const std::string& program, std::string* error);

}  // namespace testsupport
