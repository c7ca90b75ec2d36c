// Recovery of a dirty hive from its transaction logs: any base block and log bytes give a recovery or an error
// calling the hive damaged, never a crash. The runs are sorted, do not overlap, lie in the hive bins and hold
// no more bytes than the logs; a clean hive is read as it stands; a hive recovered without a warning has a
// sound base block marked clean.
//
// Input: a flags byte, the primary's first 512 bytes (the rest of its base block is zero), then up to three
// logs, each a little-endian u16 length and its bytes. Flags let the target write the checksums and entry
// hashes itself, so that inputs get past them to the rules behind; the fuzz build's replay lets a wrong entry
// hash through as well, so that entries the fuzzer changes are still replayed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "regscout/hivefile/baseblockcheck.h"
#include "regscout/hivefile/logreplay.h"
#include "regscout/hivefile/marvin32.h"

namespace {

namespace bb = regscout::hivefile::baseblock;
using regscout::hivefile::kLogEntrySeed;
using regscout::hivefile::Marvin32;

enum : uint8_t {
    kSealPrimary = 1,       // write the primary's checksum
    kShortPrimary = 2,      // the primary file ends inside its base block
    kSealLogs = 4,          // write each log's base-block checksum
    kHashEntries = 8,       // write the hashes of the entries that each log's sizes lead to
    kBinTimeMatches = 16,   // the first bin's time stamp equals the primary's last-written time
};

void put64(std::span<uint8_t> b, size_t at, uint64_t v) {
    bb::Put32(b, at, static_cast<uint32_t>(v));
    bb::Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Writes the hashes of the HvLE entries from offset 512 on, as far as their sizes fit the log.
void hashEntries(std::vector<uint8_t>& log) {
    for (size_t at = 512; at + 40 <= log.size();) {
        if (std::memcmp(&log[at], "HvLE", 4) != 0) return;
        const uint32_t size = bb::Get32(log, at + 4);
        if (size < 40 || size > log.size() - at) return;
        std::span<uint8_t> entry(&log[at], size);
        put64(entry, 24, Marvin32(entry.subspan(40), kLogEntrySeed));
        put64(entry, 32, Marvin32(entry.first(32), kLogEntrySeed));
        if (size % 512 != 0) return;
        at += size;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);

    std::vector<uint8_t> primary(bb::kSize, 0);
    const size_t head = std::min<size_t>(rest.size(), 512);
    std::copy_n(rest.begin(), head, primary.begin());
    rest = rest.subspan(head);
    if (flags & kSealPrimary) bb::Seal(primary);
    if (flags & kShortPrimary) primary.resize(head);

    std::vector<std::vector<uint8_t>> logs;
    while (logs.size() < 3 && rest.size() >= 2) {
        const size_t length = std::min<size_t>(rest[0] | rest[1] << 8, rest.size() - 2);
        logs.emplace_back(rest.begin() + 2, rest.begin() + 2 + static_cast<ptrdiff_t>(length));
        rest = rest.subspan(2 + length);
        if ((flags & kHashEntries)) hashEntries(logs.back());
        if ((flags & kSealLogs) && logs.back().size() >= 512) bb::Seal(logs.back());
    }

    static const char* const names[] = {"hive.LOG1", "hive.LOG2", "hive.LOG"};
    regscout::hivefile::ReplayInput input;
    input.hivePath = "hive";
    input.primaryBase = primary;
    if (flags & kBinTimeMatches && primary.size() >= 20) input.firstBinTime = bb::Get64(primary, bb::kWritten);
    uint64_t logBytes = 0;
    for (size_t i = 0; i < logs.size(); ++i) {
        input.logs.push_back(regscout::hivefile::LogFromBytes(names[i], logs[i]));
        logBytes += logs[i].size();
    }

    auto got = regscout::hivefile::ReplayLogs(input);
    const bool needed = regscout::hivefile::NeedsRecovery(primary);
    if (!got) {
        FUZZ_CHECK(needed, got.error().Message());
        FUZZ_CHECK(got.error().Message().rfind("hive: damaged registry hive: ", 0) == 0, got.error().Message());
        return 0;
    }
    const regscout::hivefile::Recovery& r = *got;
    if (!needed) {
        FUZZ_CHECK(r.runs.empty() && r.warning.empty(), r.warning);
        FUZZ_CHECK(std::equal(primary.begin(), primary.end(), r.baseBlock.begin()), "a clean base block kept");
        return 0;
    }
    uint64_t end = 0;
    uint64_t runBytes = 0;
    for (const auto& run : r.runs) {
        FUZZ_CHECK(!run.bytes.empty() && run.fileOffset >= std::max<uint64_t>(end, 4096), "runs in order, in the bins");
        end = run.fileOffset + run.bytes.size();
        runBytes += run.bytes.size();
    }
    FUZZ_CHECK(runBytes <= logBytes, "runs hold no more than the logs");
    if (r.warning.empty()) {
        FUZZ_CHECK(bb::Fault(r.baseBlock).empty(), "a recovered base block is sound");
        FUZZ_CHECK(!bb::SequencesDiffer(r.baseBlock), "a recovered hive is clean");
    }
    FUZZ_CHECK(r.warning.empty() || r.warning.rfind("hive: ", 0) == 0, r.warning);
    return 0;
}
