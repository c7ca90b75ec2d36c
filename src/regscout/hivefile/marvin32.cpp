// Marvin32: a 64-bit state of two words, mixed once per 4-byte word and twice over the padded tail.
#include "regscout/hivefile/marvin32.h"

#include <bit>

namespace regscout::hivefile {

namespace {

struct state {
    uint32_t lo;
    uint32_t hi;

    void mix() {
        hi ^= lo;
        lo = std::rotl(lo, 20) + hi;
        hi = std::rotl(hi, 9) ^ lo;
        lo = std::rotl(lo, 27) + hi;
        hi = std::rotl(hi, 19);
    }
};

}  // namespace

uint64_t Marvin32(std::span<const uint8_t> data, uint64_t seed) {
    state s{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32)};
    size_t i = 0;
    for (; i + 4 <= data.size(); i += 4) {
        s.lo += uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16 |
                uint32_t{data[i + 3]} << 24;
        s.mix();
    }
    // The 0 to 3 bytes left, then the byte 0x80, as one little-endian word.
    const size_t left = data.size() - i;
    uint32_t tail = 0x80u << (8 * left);
    for (size_t k = 0; k < left; ++k) tail |= uint32_t{data[i + k]} << (8 * k);
    s.lo += tail;
    s.mix();
    s.mix();
    return uint64_t{s.hi} << 32 | s.lo;
}

}  // namespace regscout::hivefile
