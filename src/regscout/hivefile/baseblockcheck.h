// Fields, checks and the checksum of a base block: a hive's first 4096 bytes, or the 512-byte copy of them that
// starts a transaction log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace regscout::hivefile::baseblock {

inline constexpr size_t kSize = 4096;
inline constexpr size_t kLogCopySize = 512;  // what a log keeps: every field up to the checksum

// Field offsets.
inline constexpr size_t kSeq1 = 4;        // raised when a write to the primary begins
inline constexpr size_t kSeq2 = 8;        // raised when it ends
inline constexpr size_t kWritten = 12;    // FILETIME of the last write
inline constexpr size_t kFileType = 28;   // 0 primary, 1 and 2 old-format log, 6 new-format log
inline constexpr size_t kBinsSize = 40;   // bytes of hive bins after the base block
inline constexpr size_t kFlags = 144;
inline constexpr size_t kChecksum = 508;

uint32_t Get32(std::span<const uint8_t> b, size_t at);
uint64_t Get64(std::span<const uint8_t> b, size_t at);
void Put32(std::span<uint8_t> b, size_t at, uint32_t v);

// The checksum of a block of at least 512 bytes: the XOR of its first 127 words, with 0 and 0xFFFFFFFF
// avoided as the system writes it.
uint32_t Checksum(std::span<const uint8_t> block);

// Why a block of at least 512 bytes cannot serve as a base block (no "regf" signature, a checksum that does
// not match); empty when it can. A stored plain XOR is accepted too, as older writers leave it.
std::string Fault(std::span<const uint8_t> block);

// A sound base block whose sequence numbers differ: a write to the primary did not end.
inline bool SequencesDiffer(std::span<const uint8_t> block) { return Get32(block, kSeq1) != Get32(block, kSeq2); }

// Writes the block's checksum after a change of its fields.
void Seal(std::span<uint8_t> block);

}  // namespace regscout::hivefile::baseblock
