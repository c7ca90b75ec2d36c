// The version-information block (VS_VERSIONINFO) of a file and lookups in it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// The file's version-information block, as the system hands it out; none when the file has no version
// resource or it cannot be read.
std::optional<std::vector<uint8_t>> GetFileVersionInfo(std::string_view path);

// Looks up a value by its sub-block name ("\VarFileInfo\Translation", "\StringFileInfo\040904b0\FileVersion").
// On success value points at the value and length is its size: bytes for binary values, UTF-16 units for text.
// Callers check that the reported range lies inside block before reading it.
bool VerQueryValue(std::span<const uint8_t> block, std::string_view subBlock, const void** value, uint32_t* length);

}  // namespace platform
