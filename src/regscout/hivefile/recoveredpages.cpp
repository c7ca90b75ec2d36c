// Pieces of log buffers laid over a hive.
#include "regscout/hivefile/recoveredpages.h"

namespace regscout::hivefile {

// Each write cuts the pieces that straddle its two ends, drops those now wholly inside its range
// and puts one new piece there. A cut at 150 turns a piece covering 100 to 200 into 100 to 150 and
// 150 to 200, both pointing into the same buffer. TakeRuns then empties the map in offset order,
// copying bytes for the first time.
void RecoveredPages::splitAt(uint64_t offset) {
    auto it = pieces_.upper_bound(offset);
    if (it == pieces_.begin()) return;
    --it;
    const uint64_t start = it->first;
    const uint64_t end = start + it->second.length;
    if (start == offset || end <= offset) return;
    piece tail{end - offset, it->second.buffer, it->second.from + static_cast<size_t>(offset - start)};
    it->second.length = offset - start;
    pieces_.emplace(offset, std::move(tail));
}

void RecoveredPages::Write(uint64_t fileOffset, const Buffer& buffer, size_t from, size_t length) {
    if (length == 0) return;
    const uint64_t end = fileOffset + length;
    splitAt(fileOffset);
    splitAt(end);
    // Both cuts must come first: with no piece crossing either end, erasing by start offset
    // removes exactly the bytes being overwritten.
    pieces_.erase(pieces_.lower_bound(fileOffset), pieces_.lower_bound(end));
    pieces_.emplace(fileOffset, piece{length, buffer, from});
}

std::vector<RecoveredRun> RecoveredPages::TakeRuns() {
    std::vector<RecoveredRun> runs;
    while (!pieces_.empty()) {
        auto node = pieces_.extract(pieces_.begin());
        const uint64_t offset = node.key();
        const piece& p = node.mapped();
        if (runs.empty() || runs.back().fileOffset + runs.back().bytes.size() != offset) {
            runs.push_back({offset, {}});
        }
        const auto first = p.buffer->begin() + static_cast<ptrdiff_t>(p.from);
        runs.back().bytes.insert(runs.back().bytes.end(), first, first + static_cast<ptrdiff_t>(p.length));
    }
    return runs;
}

}  // namespace regscout::hivefile
