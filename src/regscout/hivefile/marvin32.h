// Marvin32, the keyed hash by which a transaction-log entry proves itself whole.
#pragma once

#include <cstdint>
#include <span>

namespace regscout::hivefile {

// The seed of the hashes in a log entry's header, as a 64-bit integer: its low half starts the state's low word.
inline constexpr uint64_t kLogEntrySeed = 0x82EF4D887A4E55C5ull;

uint64_t Marvin32(std::span<const uint8_t> data, uint64_t seed);

}  // namespace regscout::hivefile
