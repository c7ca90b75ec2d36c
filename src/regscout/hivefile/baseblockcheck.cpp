// Base-block fields and checksum.
#include "regscout/hivefile/baseblockcheck.h"

#include <cstring>

namespace regscout::hivefile::baseblock {

namespace {

// Reads and writes a block's little-endian words, and computes the checksum that Fault compares
// and Seal stores. Seal must follow the last field change, or Fault will find a mismatch. The XOR
// stops before kChecksum, so the stored sum does not feed into itself. Lengths are not checked
// here.
uint32_t plainXor(std::span<const uint8_t> block) {
    uint32_t sum = 0;
    for (size_t at = 0; at < kChecksum; at += 4) sum ^= Get32(block, at);
    return sum;
}

}  // namespace

uint32_t Get32(std::span<const uint8_t> b, size_t at) {
    // Bytes are widened to unsigned before shifting, so a high top byte cannot reach a sign bit:
    // 78 56 34 12 gives 0x12345678.
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

uint64_t Get64(std::span<const uint8_t> b, size_t at) { return uint64_t{Get32(b, at + 4)} << 32 | Get32(b, at); }

void Put32(std::span<uint8_t> b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Checksum(std::span<const uint8_t> block) {
    uint32_t sum = plainXor(block);
    if (sum == 0xFFFFFFFFu) return 0xFFFFFFFEu;
    if (sum == 0) return 1;
    return sum;
}

std::string Fault(std::span<const uint8_t> block) {
    if (std::memcmp(block.data(), "regf", 4) != 0) return "no regf signature";
    const uint32_t stored = Get32(block, kChecksum);
    if (stored != Checksum(block) && stored != plainXor(block)) return "checksum does not match";
    return {};
}

void Seal(std::span<uint8_t> block) { Put32(block, kChecksum, Checksum(block)); }

}  // namespace regscout::hivefile::baseblock
