// Test-only hive files, written here byte by byte as the registry lays them out (see hivebytes.h), on every
// platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/hivebytes.h"

namespace testsupport {

struct HiveValueSpec {
    std::string name;  // UTF-8; "" for the key's default value
    uint32_t type = 0;
    std::string bytes;  // the data exactly as stored (strings as UTF-16LE)
};

struct HiveKeyContent {
    std::string name;  // UTF-8
    std::vector<HiveValueSpec> values;
    std::vector<HiveKeyContent> subkeys;
};

// UTF-8 text as UTF-16 units (each byte that is not UTF-8 as a unit of its own).
std::u16string Utf16Units(const std::string& utf8);

// The unit by whose upper case the registry sorts names.
char16_t RegistryUpper(char16_t u);

// The hive's bytes: root's values and subkeys at its root key (root's own name is not used).
std::string HiveBytes(const HiveKeyContent& root, hivebytes::Layout layout = {});
hivebytes::KeySpec ToKeySpec(const HiveKeyContent& key);

// Writes a hive with nothing but its root key. Returns an error text, or the empty text on success.
std::string WriteEmptyHive(const std::string& path);

// Writes a hive whose root key holds root's values and subkeys (root's own name is not used). Returns an error
// text, or the empty text on success.
std::string WriteHive(const std::string& path, const HiveKeyContent& root, hivebytes::Layout layout = {});

// Writes bytes to path; an error text, or the empty text on success.
std::string WriteBytes(const std::string& path, const std::string& bytes);

}  // namespace testsupport
