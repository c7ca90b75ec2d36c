// Test-only hive files: an empty hive (header block and root key) written here, filled with hivex's own write
// calls. Only where hivex is built in; elsewhere calls fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct HiveValueSpec {
    std::string name;  // "" for the key's default value
    uint32_t type = 0;
    std::string bytes;  // the data exactly as stored (strings as UTF-16LE)
};

struct HiveKeyContent {
    std::string name;
    std::vector<HiveValueSpec> values;
    std::vector<HiveKeyContent> subkeys;
};

// Writes a hive with nothing but its root key. Returns an error text, or the empty text on success.
std::string WriteEmptyHive(const std::string& path);

// Writes a hive whose root key holds root's values and subkeys (root's own name is not used). Returns an error
// text, or the empty text on success.
std::string WriteHive(const std::string& path, const HiveKeyContent& root);

}  // namespace testsupport
