// Hostile hives and logs, patched into hives the test writer lays out.
#include "hostilehive.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "hivebytes.h"
#include "hivelog.h"
#include "hivewrite.h"

namespace testsupport::hostile {

namespace hb = hivebytes;

namespace {

// Builds hives and logs whose claimed sizes far exceed the bytes behind them. Each builder starts
// from a small regular hive made by HiveBytes, finds the cells it needs by following offsets from
// the root key, and then redirects those offsets or counts to cells of its own. AppendCells adds
// such cells in a new bin at the end of the file. The builders named Write also put the result on
// disk, extending files by length instead of holding the bulk in memory.
constexpr uint32_t kRegBinary = 3;
constexpr size_t kBinsStart = 0x1000;

std::string u16le(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string u32le(uint32_t v) {
    std::string b(4, '\0');
    hb::Put32(b, 0, v);
    return b;
}

}  // namespace

std::vector<uint32_t> AppendCells(std::string& hive, const std::vector<std::string>& payloads) {
    size_t used = 32;
    // A cell is its 4-byte size plus the payload, rounded up to 8: 12 bytes of payload take 16,
    // and 13 take 24.
    for (const std::string& p : payloads) used += (4 + p.size() + 7) & ~size_t{7};
    const size_t size = (used + 4095) / 4096 * 4096;
    const size_t binAt = hive.size();
    hive.resize(binAt + size, '\0');
    hive.replace(binAt, 4, "hbin");
    hb::Put32(hive, binAt + 4, static_cast<uint32_t>(binAt - kBinsStart));
    hb::Put32(hive, binAt + 8, static_cast<uint32_t>(size));
    std::vector<uint32_t> cells;
    size_t at = binAt + 32;
    for (const std::string& p : payloads) {
        const size_t cell = (4 + p.size() + 7) & ~size_t{7};
        hb::Put32(hive, at, static_cast<uint32_t>(-static_cast<int32_t>(cell)));
        hive.replace(at + 4, p.size(), p);
        // The offset names the cell's size field, counted from the first bin, so code that wants
        // the payload adds 4.
        cells.push_back(static_cast<uint32_t>(at - kBinsStart));
        at += cell;
    }
    // When the cells fill the bin exactly there is no free cell to write, and writing one would
    // run past the end of the string.
    if (at < binAt + size) hb::Put32(hive, at, static_cast<uint32_t>(binAt + size - at));  // the rest is free
    hb::Put32(hive, 0x28, static_cast<uint32_t>(hive.size() - kBinsStart));
    // The bins size just changed is part of the base block, so the checksum follows it. Later
    // patches to cells lie outside that block and need no new checksum.
    hb::SetChecksum(hive);
    return cells;
}

namespace {

size_t rootRecord(const std::string& hive) { return kBinsStart + hb::Get32(hive, 0x24) + 4; }

// The one subkey of the root: its key cell, from the root's one-entry leaf.
uint32_t onlySubkey(const std::string& hive) {
    // The first 4 skips the cell's size field, the second the leaf's two-letter mark and 16-bit
    // count.
    return hb::Get32(hive, kBinsStart + hb::Get32(hive, rootRecord(hive) + 0x1C) + 4 + 4);
}

uint32_t hashOf(const std::string& upperName) {
    uint32_t h = 0;
    // The sum wraps at 32 bits. "AB" gives 65 * 37 + 66 = 2471; the name must already be in upper
    // case.
    for (char c : upperName) h = h * 37 + static_cast<unsigned char>(c);
    return h;
}

std::string withOnly() { return HiveBytes({"", {}, {{"Only", {}, {}}}}); }

std::string writeFile(const std::string& path, const std::string& bytes, uint64_t length) {
    std::string error = WriteBytes(path, bytes);
    if (!error.empty()) return error;
    std::error_code ec;
    // Extends the file to length, and the added bytes read as zeros.
    std::filesystem::resize_file(path, length, ec);
    return ec ? path + ": " + ec.message() : "";
}

}  // namespace

std::string AmplifiedIndex() {
    std::string hive = withOnly();
    // Must be read before the root's list offset is replaced below, because the lookup goes
    // through that list.
    const uint32_t only = onlySubkey(hive);
    std::string leaf = "lh" + u16le(0xFFFF);
    for (int i = 0; i < 0xFFFF; ++i) leaf += u32le(only) + u32le(hashOf("ONLY"));
    const uint32_t leafCell = AppendCells(hive, {leaf})[0];
    std::string index = "ri" + u16le(0xFFFF);
    for (int i = 0; i < 0xFFFF; ++i) index += u32le(leafCell);
    // A second call, since the index entries need the leaf's offset, which is known only once the
    // leaf is placed.
    const uint32_t indexCell = AppendCells(hive, {index})[0];
    // The count agrees with what the lists add up to, 4,294,836,225, which still fits in 32 bits.
    hb::Put32(hive, rootRecord(hive) + 0x14, 0xFFFE0001u);  // 65,535 x 65,535
    hb::Put32(hive, rootRecord(hive) + 0x1C, indexCell);
    return hive;
}

std::string AmplifiedBigValue() {
    // Big exceeds one 16,344-byte segment, so it has a `db` record to follow, and its first
    // segment is a full one that can stand for each of the 65,535.
    std::string hive = HiveBytes({"", {{"Small", kRegBinary, "small"}, {"Big", kRegBinary, std::string(20000, 'b')}}, {}});
    // The value list of the root holds Small then Big; Big's db names its segment list, whose first entry is taken.
    const size_t root = rootRecord(hive);
    const size_t list = kBinsStart + hb::Get32(hive, root + 0x28) + 4;
    const size_t big = kBinsStart + hb::Get32(hive, list + 4) + 4;
    const size_t db = kBinsStart + hb::Get32(hive, big + 0x08) + 4;
    const uint32_t segment = hb::Get32(hive, kBinsStart + hb::Get32(hive, db + 4) + 4);
    std::string segments;
    for (int i = 0; i < 0xFFFF; ++i) segments += u32le(segment);
    const uint32_t listCell = AppendCells(hive, {segments})[0];
    const uint32_t dbCell = AppendCells(hive, {"db" + u16le(0xFFFF) + u32le(listCell) + std::string(4, '\0')})[0];
    // 1,071,104,040 bytes, which leaves the top bit clear; that bit would mark data held in the
    // value record itself.
    hb::Put32(hive, big + 0x04, 0xFFFF * 16344u);
    hb::Put32(hive, big + 0x08, dbCell);
    return hive;
}

std::string WriteOversizedListHive(const std::string& path) {
    std::string hive = withOnly();
    const uint32_t only = onlySubkey(hive);
    constexpr size_t cellSize = size_t{256} << 20;
    const size_t binAt = hive.size();
    const size_t binSize = cellSize + 4096;  // the header, the cell, and a free cell after it
    // Just the bin header, the cell's size and the 12 bytes of the list are built in memory. The
    // rest of the 256 MiB comes from the file's length.
    hive.resize(binAt + 32 + 4 + 12, '\0');
    hive.replace(binAt, 4, "hbin");
    hb::Put32(hive, binAt + 4, static_cast<uint32_t>(binAt - kBinsStart));
    hb::Put32(hive, binAt + 8, static_cast<uint32_t>(binSize));
    hb::Put32(hive, binAt + 32, static_cast<uint32_t>(-static_cast<int32_t>(cellSize)));
    hive.replace(binAt + 36, 12, "lh" + u16le(1) + u32le(only) + u32le(hashOf("ONLY")));
    hb::Put32(hive, rootRecord(hive) + 0x1C, static_cast<uint32_t>(binAt + 32 - kBinsStart));
    hb::Put32(hive, 0x28, static_cast<uint32_t>(binAt + binSize - kBinsStart));
    hb::SetChecksum(hive);
    // The free cell that ends the bin, written after the sparse stretch.
    std::string error = writeFile(path, hive, binAt + 32 + cellSize);
    if (!error.empty()) return error;
    std::string tail(binSize - 32 - cellSize, '\0');
    hb::Put32(tail, 0, static_cast<uint32_t>(tail.size()));
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    return out.flush() ? "" : path + ": cannot append";
}

std::string WriteSparseLogHive(const std::string& path) {
    std::string hive = withOnly();
    hivelog::MakeDirty(hive);
    const uint32_t seq = hb::Get32(hive, 0x08);
    std::string entry(512, '\0');
    entry.replace(0, 4, "HvLE");
    // 4 GiB less 512 bytes, the largest multiple of 512 that 32 bits can hold.
    hb::Put32(entry, 4, 0xFFFFFE00u);
    hb::Put32(entry, 12, seq);
    hb::Put32(entry, 16, hb::Get32(hive, 0x28));
    hb::Put32(entry, 20, 1);
    hb::Put32(entry, 40, 0);     // the first page of the bins
    hb::Put32(entry, 44, 4096);
    // The body hash at 24 stays zero and is covered as such by this hash. The header therefore
    // checks out, and a reader learns that the body does not match only by hashing all the size
    // claims.
    const uint64_t headerHash = hivelog::Marvin32(std::string_view(entry).substr(0, 32), hivelog::kEntrySeed);
    hb::Put32(entry, 32, static_cast<uint32_t>(headerHash));
    hb::Put32(entry, 36, static_cast<uint32_t>(headerHash >> 32));
    std::string error = WriteBytes(path, hive);
    if (!error.empty()) return error;
    // At 6 GiB the file is longer than the base block and the claimed entry together, so a check
    // against the file's length does not rule the entry out.
    return writeFile(path + ".LOG1", hivelog::LogBase(hive, 6, seq) + entry, uint64_t{6} << 30);
}

std::string WriteHugeOldLogHive(const std::string& path) {
    std::string hive = withOnly();
    hivelog::MakeDirty(hive);
    constexpr uint32_t binsSize = 300u << 20;
    std::string log = hivelog::OldFormatLog(hive, binsSize, {});
    // 300 MiB is 614,400 units, hence 76,800 bytes of set bits. They start after the base block
    // and "DIRT".
    std::fill(log.begin() + 512 + 4, log.begin() + 512 + 4 + binsSize / 512 / 8, '\xFF');
    std::string error = WriteBytes(path, hive);
    if (!error.empty()) return error;
    // Adding binsSize gives every marked unit its place in the file, so the length agrees with the
    // vector.
    return writeFile(path + ".LOG", log, log.size() + binsSize);
}

}  // namespace testsupport::hostile
