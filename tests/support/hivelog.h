// Transaction logs of a hive as tests write them: the old format (a dirty vector and the pages it marks) and
// the new one (entries checked by Marvin32 hashes), from the format's description. Portable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport::hivelog {

// Bytes laid over the hive bins at offset (counted from the first bin, as the format counts).
struct Page {
    uint32_t offset = 0;
    std::string bytes;
};

// One new-format entry: after it, both of the hive's sequence numbers are seq.
struct Entry {
    uint32_t seq = 0;
    uint32_t binsSize = 0;
    uint32_t flags = 0;
    std::vector<Page> pages;
};

// Marvin32 over data with the given seed; kEntrySeed is the one log entries use (low word 0x7A4E55C5, high word
// 0x82EF4D88).
inline constexpr uint64_t kEntrySeed = 0x82EF4D887A4E55C5ull;
uint64_t Marvin32(std::string_view data, uint64_t seed);

// The 512-byte copy of a base block that starts a log: the primary's first 512 bytes with the log's file type,
// both sequence numbers set to seq and the checksum written anew.
std::string LogBase(const std::string& primary, uint32_t fileType, uint32_t seq);

// One entry's bytes: header, page references and pages, padded to whole 512-byte sectors, hashes written.
std::string EncodeEntry(const Entry& entry);

// A new-format log (file type 6) whose base block carries logSeq, followed by the entries as given.
std::string NewFormatLog(const std::string& primary, uint32_t logSeq, const std::vector<Entry>& entries);

// An old-format log (file type 1) for a hive of binsSize bytes of bins: the base block with the primary's
// time stamp, the dirty vector marking each page's 512-byte units, then those units in ascending order.
// Page offsets and sizes must be multiples of 512.
std::string OldFormatLog(const std::string& primary, uint32_t binsSize, const std::vector<Page>& pages);

// Marks a whole hive file dirty, as a write to it that did not end leaves it: seq1 one above seq2.
void MakeDirty(std::string& hive);

// The 4 KiB pages of after's bins that differ from before's (or lie past its end), at their offsets in the bins.
std::vector<Page> DiffPages(const std::string& before, const std::string& after);

// A new-format log that turns the hive file before into after: one entry, numbered seq, carrying every 4 KiB page
// of after's bins that differs from before's. Replayed over before once it is dirty (MakeDirty) with seq2 below
// or at seq, it reads as after.
std::string DiffLog(const std::string& before, const std::string& after, uint32_t seq);

}  // namespace testsupport::hivelog
