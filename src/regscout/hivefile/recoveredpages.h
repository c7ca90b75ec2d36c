// The bytes that log entries write over a hive, later writes winning, kept as pieces of the buffers read from
// the logs: a write costs no copy, so replaying many small or overlapping writes stays linear.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "regscout/hivefile/recovery.h"

namespace regscout::hivefile {

class RecoveredPages {
public:
    using Buffer = std::shared_ptr<const std::vector<uint8_t>>;

    // Lays length bytes of buffer, from its byte from, over the hive at fileOffset.
    void Write(uint64_t fileOffset, const Buffer& buffer, size_t from, size_t length);
    bool Empty() const { return pieces_.empty(); }
    // The bytes written, as runs sorted by offset (touching pieces come out as one run), leaving nothing
    // behind: each log buffer is released once its last piece is copied.
    std::vector<RecoveredRun> TakeRuns();

private:
    struct piece {
        uint64_t length;
        Buffer buffer;
        size_t from;
    };
    void splitAt(uint64_t offset);

    std::map<uint64_t, piece> pieces_;  // by file offset; never overlapping
};

}  // namespace regscout::hivefile
