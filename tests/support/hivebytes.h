// The bytes of a hive file as tests and tools write and patch them: little-endian fields and the base block.
// Header-only and standalone, so that the benchmark's hive generator builds from it without the project.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace testsupport::hivebytes {

inline void Put16(std::string& b, size_t at, uint16_t v) {
    for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

inline void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

inline uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The base block's checksum: the XOR of its first 127 words.
inline void SetChecksum(std::string& file) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 0x1FC; i += 4) sum ^= Get32(file, i);
    Put32(file, 0x1FC, sum);
}

// Fills the base block (the file's first 4 KiB) of a clean version 1.5 hive: signature, equal sequence numbers,
// the root key's cell and the size of the bins that follow (offsets count from the first bin).
inline void WriteBaseBlock(std::string& file, uint32_t rootCell, uint32_t binsSize) {
    std::memcpy(&file[0], "regf", 4);
    Put32(file, 0x04, 1);
    Put32(file, 0x08, 1);
    Put32(file, 0x14, 1);
    Put32(file, 0x18, 5);
    Put32(file, 0x20, 1);
    Put32(file, 0x24, rootCell);
    Put32(file, 0x28, binsSize);
    Put32(file, 0x2C, 1);
    SetChecksum(file);
}

}  // namespace testsupport::hivebytes
