// Transaction-log recovery of a dirty hive, in memory: which bytes replace the primary file's.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace regscout::hivefile {

// Bytes that stand in for the primary file's bytes from fileOffset on (offsets count from the start of the
// file, so the hive bins begin at 4096).
struct RecoveredRun {
    uint64_t fileOffset = 0;
    std::vector<uint8_t> bytes;
};

struct Recovery {
    std::array<uint8_t, 4096> baseBlock{};  // the base block to read with: the primary's, or one a log supplied
    std::vector<RecoveredRun> runs;          // sorted by fileOffset, not overlapping
    std::string warning;                     // when not empty: the text of one WARN line to log at start-up
};

// Decides from the primary's base block (its first bytes as read, 4096 unless the file is shorter) whether the
// hive is dirty and, if so, replays the valid entries of the logs beside primaryPath (.LOG1/.LOG2 or .LOG,
// names compared without regard to case). Never writes a file. An error: the hive cannot be used (a base
// block that fails its checks and no valid log to take one from).
common::Result<Recovery> Recover(const std::string& primaryPath, std::span<const uint8_t> primaryBase);

}  // namespace regscout::hivefile
