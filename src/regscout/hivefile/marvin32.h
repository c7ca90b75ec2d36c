// Marvin32, the keyed hash by which a transaction-log entry proves itself whole.
#pragma once

#include <cstdint>
#include <span>

namespace regscout::hivefile {

// The seed of the hashes in a log entry's header.
inline constexpr uint64_t kLogEntrySeed = 0xC5554E7A884DEF82ull;

uint64_t Marvin32(std::span<const uint8_t> data, uint64_t seed);

}  // namespace regscout::hivefile
