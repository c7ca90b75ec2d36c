// Test-only registry writes (the programs themselves never write): values of any type and length, and key
// removal. Only where there is a registry; elsewhere calls fail.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// Sets a value in the 64-bit view below root (a predefined handle value such as 0x80000001), creating the key.
// Returns an error text, or the empty text on success.
std::string SetRegistryValue(uint32_t root, const std::string& path, const std::string& name, uint32_t type,
                             const std::string& bytes);

// Removes the key and everything below it in the 64-bit view; a missing key is no error.
std::string DeleteRegistryTree(uint32_t root, const std::string& path);

}  // namespace testsupport
