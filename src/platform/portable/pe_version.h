// Resources without the operating system: a resource of a PE image, its VS_VERSIONINFO block and lookups in it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform::portable {

// Fills buf with the bytes at offset; false when the source ends before buf is full or cannot be read.
using ReadAt = std::function<bool(uint64_t offset, std::span<uint8_t> buf)>;

// The data of the resource with the given numeric type and name (first language) of a PE image of fileSize
// bytes, cut to at most maxSize bytes; none when there is no such resource. Every offset and length in the
// image is checked before it is used.
std::optional<std::vector<uint8_t>> FindPeResource(const ReadAt& read, uint64_t fileSize, uint32_t type,
                                                   uint32_t name, uint32_t maxSize);

// The version resource (type RT_VERSION, name 1, first language) of a PE image of fileSize bytes, or none.
// Every offset and length in the image is checked before it is used.
std::optional<std::vector<uint8_t>> FindVersionResource(const ReadAt& read, uint64_t fileSize);

// VerQueryValueW over a block in the 32-bit VS_VERSIONINFO layout: subBlock is a path of keys separated by
// backslashes (empty components are skipped, keys compare without regard to ASCII letter case). On success
// value points into block at the node's value and length is the node's recorded value length (bytes for
// binary values, UTF-16 units for text), which callers still check against the block.
bool QueryVersionValue(std::span<const uint8_t> block, std::string_view subBlock, const void** value,
                       uint32_t* length);

}  // namespace platform::portable
