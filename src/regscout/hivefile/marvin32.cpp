// Marvin32: a 64-bit state of two words, mixed once per 4-byte word and twice over the padded tail.
#include "regscout/hivefile/marvin32.h"

#include <bit>

namespace regscout::hivefile {

void Marvin32Hasher::word(uint32_t w) {
    lo_ += w;
    hi_ ^= lo_;
    lo_ = std::rotl(lo_, 20) + hi_;
    hi_ = std::rotl(hi_, 9) ^ lo_;
    lo_ = std::rotl(lo_, 27) + hi_;
    hi_ = std::rotl(hi_, 19);
}

void Marvin32Hasher::Update(std::span<const uint8_t> data) {
    size_t i = 0;
    // Bytes left over from the last piece complete a word first.
    while (pendingSize_ > 0 && pendingSize_ < 4 && i < data.size()) pending_[pendingSize_++] = data[i++];
    if (pendingSize_ == 4) {
        word(uint32_t{pending_[0]} | uint32_t{pending_[1]} << 8 | uint32_t{pending_[2]} << 16 |
             uint32_t{pending_[3]} << 24);
        pendingSize_ = 0;
    }
    for (; i + 4 <= data.size(); i += 4) {
        word(uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16 | uint32_t{data[i + 3]} << 24);
    }
    while (i < data.size()) pending_[pendingSize_++] = data[i++];
}

uint64_t Marvin32Hasher::Final() {
    // The 0 to 3 bytes left, then the byte 0x80, as one little-endian word, mixed twice.
    uint32_t tail = 0x80u << (8 * pendingSize_);
    for (size_t k = 0; k < pendingSize_; ++k) tail |= uint32_t{pending_[k]} << (8 * k);
    word(tail);
    word(0);
    return uint64_t{hi_} << 32 | lo_;
}

uint64_t Marvin32(std::span<const uint8_t> data, uint64_t seed) {
    Marvin32Hasher h(seed);
    h.Update(data);
    return h.Final();
}

}  // namespace regscout::hivefile
