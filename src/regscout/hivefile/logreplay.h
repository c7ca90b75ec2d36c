// The recovery of a dirty hive decided over the bytes of its base block and logs, read on demand: no file
// names, no file system, so that tests and the fuzzer drive it with bytes alone. Recover (recovery.h) finds
// and opens the files and hands them here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "regscout/hivefile/recovery.h"

namespace regscout::hivefile {

// A log as found beside the hive: its bytes by positioned reads, or why it could not be opened.
struct LogSource {
    std::string name;       // the file's name, for messages
    std::string openError;  // when not empty: the file cannot be read, for this reason
    uint64_t size = 0;
    // Up to out.size() bytes from offset; fewer only at the end of the file.
    std::function<common::Result<size_t>(uint64_t offset, std::span<uint8_t> out)> read;
};

// A LogSource over bytes in memory (which must outlive it).
LogSource LogFromBytes(std::string name, std::span<const uint8_t> bytes);

struct ReplayInput {
    std::string hivePath;                   // for messages
    std::span<const uint8_t> primaryBase;   // the primary's first bytes, 4096 unless the file is shorter
    std::optional<uint64_t> firstBinTime;   // the first bin's time stamp (file offset 4116), if the file has one
    std::vector<LogSource> logs;            // in the order they are tried: .LOG1, .LOG2, .LOG
};

// Whether a primary base block of these bytes needs recovery: it fails its checks, or its sequence numbers
// differ.
bool NeedsRecovery(std::span<const uint8_t> primaryBase);

// What Recover answers, from these bytes.
common::Result<Recovery> ReplayLogs(const ReplayInput& input);

}  // namespace regscout::hivefile
