// Marvin32, the keyed hash by which a transaction-log entry proves itself whole.
#pragma once

#include <cstdint>
#include <span>

namespace regscout::hivefile {

// The seed of the hashes in a log entry's header, as a 64-bit integer: its low half starts the state's low word.
inline constexpr uint64_t kLogEntrySeed = 0x82EF4D887A4E55C5ull;

uint64_t Marvin32(std::span<const uint8_t> data, uint64_t seed);

// The same hash over bytes given piece by piece, so that a long input is hashed as it is read.
class Marvin32Hasher {
public:
    explicit Marvin32Hasher(uint64_t seed) : lo_(static_cast<uint32_t>(seed)), hi_(static_cast<uint32_t>(seed >> 32)) {}
    void Update(std::span<const uint8_t> data);
    uint64_t Final();

private:
    void word(uint32_t w);
    uint32_t lo_, hi_;
    uint8_t pending_[4] = {};
    size_t pendingSize_ = 0;
};

}  // namespace regscout::hivefile
