// Replaying transaction logs over a dirty hive: which log counts, which of its entries or pages are sound, and
// in what order they are laid over the primary's bytes.
#include "regscout/hivefile/logreplay.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "regscout/hivefile/baseblockcheck.h"
#include "regscout/hivefile/marvin32.h"
#include "regscout/hivefile/recoveredpages.h"

namespace regscout::hivefile {

namespace bb = baseblock;

namespace {

constexpr uint64_t kBinsStart = 4096;  // file offset of the first bin
constexpr uint64_t kBinAlign = 4096;
constexpr size_t kSector = 512;
constexpr size_t kEntryHeader = 40;  // a new-format entry's fixed part, before its page references
constexpr uint32_t kDirtyFlag = 1;   // base-block Flags bit that a new-format entry carries

using logBase = std::array<uint8_t, bb::kLogCopySize>;

std::string hex(uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return "0x" + out;
}

// Reads out.size() bytes at offset; empty on success, else why not.
std::string readExact(const LogSource& log, uint64_t offset, std::span<uint8_t> out) {
    if (offset > log.size || out.size() > log.size - offset) return "cut short at offset " + hex(offset);
    auto got = log.read(offset, out);
    if (!got) return got.error().Message();
    if (*got != out.size()) return "cut short at offset " + hex(offset);
    return {};
}

std::string primaryFault(std::span<const uint8_t> base) {
    if (base.size() < bb::kSize) return "the file is shorter than a base block (4096 bytes)";
    std::string fault = bb::Fault(base);
    return fault.empty() ? fault : "its base block fails its checks (" + fault + ")";
}

// A log whose base-block copy is sound, and the format that its file type names.
struct openLog {
    const LogSource* source;
    logBase base;
    bool newFormat;
    uint32_t seq() const { return bb::Get32(base, bb::kSeq1); }
};

std::string openLogFault(const LogSource& log, openLog& out) {
    if (!log.openError.empty()) return log.openError;
    out.source = &log;
    if (std::string why = readExact(log, 0, out.base); !why.empty()) {
        return "no base block (" + why + ")";
    }
    if (std::string fault = bb::Fault(out.base); !fault.empty()) return "its base block: " + fault;
    const uint32_t type = bb::Get32(out.base, bb::kFileType);
    if (type != 1 && type != 2 && type != 6) return "file type " + std::to_string(type) + " is not a log's";
    if (bb::SequencesDiffer(out.base)) return "its base block's sequence numbers differ";
    out.newFormat = type == 6;
    return {};
}

// --- New format: entries checked by their hashes, chained by sequence numbers.

struct pageRef {
    uint32_t offset;  // in the hive bins
    uint32_t length;
};

struct entry {
    uint64_t offset = 0;  // in the log
    uint32_t flags = 0;
    uint32_t seq = 0;
    uint32_t binsSize = 0;
    uint32_t pageCount = 0;
    std::vector<pageRef> refs;
    RecoveredPages::Buffer pages;  // the pages' bytes, concatenated in reference order
};

// Bytes of an entry read and hashed at a time: a long entry costs no more memory than this.
constexpr size_t kPiece = size_t{1} << 20;
// A stable hive address has 31 bits (the top one tells volatile storage): no hive grows past 2 GiB.
constexpr uint64_t kMaxBinsSize = uint64_t{1} << 31;

// The entries of a new-format log in file order. The header's hash is checked first, then its sizes against the
// bytes the log holds and each other, and only then is the rest hashed, a piece at a time; the pages are read
// once the whole entry proved sound.
class entryReader {
public:
    explicit entryReader(const LogSource& log) : log_(log) {}

    // The next entry; nothing at the first one that fails a check, with why saying which.
    std::optional<entry> Next(std::string& why) {
        const std::string at = "the entry at offset " + hex(pos_);
        if (pos_ >= log_.size) {
            why = "no entry at offset " + hex(pos_);
            return std::nullopt;
        }
        std::array<uint8_t, kEntryHeader> head{};
        if (std::string cut = readExact(log_, pos_, head); !cut.empty()) {
            why = at + " is " + cut;
            return std::nullopt;
        }
        if (std::memcmp(head.data(), "HvLE", 4) != 0) {
            why = "no entry at offset " + hex(pos_);
            return std::nullopt;
        }
        // The header's own hash first: it covers the size, so a damaged size is never believed.
        if (Marvin32(std::span(head).first(32), kLogEntrySeed) != bb::Get64(head, 32) && !kLetWrongHashesThrough) {
            why = at + " fails its header hash";
            return std::nullopt;
        }
        entry e;
        e.offset = pos_;
        const uint32_t size = bb::Get32(head, 4);
        e.flags = bb::Get32(head, 8);
        e.seq = bb::Get32(head, 12);
        e.binsSize = bb::Get32(head, 16);
        e.pageCount = bb::Get32(head, 20);
        if (size < kEntryHeader || size % kSector != 0 || size > log_.size - pos_) {
            why = at + " has a size that does not fit the file (" + std::to_string(size) + ")";
            return std::nullopt;
        }
        if (e.binsSize == 0 || e.binsSize % kBinAlign != 0 || e.binsSize > kMaxBinsSize) {
            why = at + " gives a hive bins size that is not a multiple of 4096 up to 2 GiB";
            return std::nullopt;
        }
        // Each page is whole 512-byte sectors, so that the references alone cannot fill a long entry.
        const uint64_t refsEnd = kEntryHeader + 8ull * e.pageCount;
        if (refsEnd + uint64_t{kSector} * e.pageCount > size) {
            why = at + " has more page references than fit in it";
            return std::nullopt;
        }
        std::optional<uint64_t> data = readRefs(e, why, at);
        if (!data) return std::nullopt;
        // Written whole, an entry is its header, references and pages, padded to the next sector and no further.
        if (*data > size || (size - *data) >= kSector) {
            why = at + " has a size (" + std::to_string(size) + ") that its pages do not fill";
            return std::nullopt;
        }
        if (std::string bad = hashRest(e.offset, size, bb::Get64(head, 24)); !bad.empty()) {
            why = at + " " + bad;
            return std::nullopt;
        }
        auto pages = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(*data - refsEnd));
        if (std::string cut = readExact(log_, pos_ + refsEnd, *pages); !cut.empty()) {
            why = at + " is " + cut;
            return std::nullopt;
        }
        e.pages = std::move(pages);
        pos_ += size;
        return e;
    }

private:
    // In the fuzz build an entry whose hashes are wrong is let through, so that what lies behind them is fuzzed.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    static constexpr bool kLetWrongHashesThrough = true;
#else
    static constexpr bool kLetWrongHashesThrough = false;
#endif

    // Reads and checks the page references; the end of the pages in the entry, or none with why set.
    std::optional<uint64_t> readRefs(entry& e, std::string& why, const std::string& at) {
        uint64_t data = kEntryHeader + 8ull * e.pageCount;
        uint64_t total = 0;
        e.refs.reserve(e.pageCount);
        std::vector<uint8_t> piece;
        for (uint32_t done = 0; done < e.pageCount;) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(e.pageCount - done, kPiece / 8));
            piece.resize(size_t{n} * 8);
            if (std::string cut = readExact(log_, pos_ + kEntryHeader + 8ull * done, piece); !cut.empty()) {
                why = at + " is " + cut;
                return std::nullopt;
            }
            for (uint32_t i = 0; i < n; ++i) {
                const pageRef ref{bb::Get32(piece, 8 * i), bb::Get32(piece, 8 * i + 4)};
                total += ref.length;
                if (uint64_t{ref.offset} + ref.length > e.binsSize || ref.length == 0 || ref.length % kSector != 0 ||
                    total > e.binsSize) {
                    why = at + " has a page outside the hive bins or the entry";
                    return std::nullopt;
                }
                e.refs.push_back(ref);
            }
            done += n;
        }
        return data + total;
    }

    // Hashes the entry's bytes past its header, a piece at a time; empty when the hash is the one stored.
    std::string hashRest(uint64_t offset, uint32_t size, uint64_t stored) {
        Marvin32Hasher hash(kLogEntrySeed);
        std::vector<uint8_t> piece;
        for (uint64_t at = kEntryHeader; at < size;) {
            piece.resize(static_cast<size_t>(std::min<uint64_t>(size - at, kPiece)));
            if (std::string cut = readExact(log_, offset + at, piece); !cut.empty()) return "is " + cut;
            hash.Update(piece);
            at += piece.size();
        }
        if (hash.Final() != stored && !kLetWrongHashesThrough) return "fails its data hash";
        return {};
    }

    const LogSource& log_;
    uint64_t pos_ = kSector;  // entries begin after the base block's copy
};

void applyEntry(const entry& e, RecoveredPages& pages) {
    size_t data = 0;
    for (const pageRef& ref : e.refs) {
        pages.Write(kBinsStart + ref.offset, e.pages, data, ref.length);
        data += ref.length;
    }
}

// What the new-format logs gave: the last entry applied, and notes on the logs that gave nothing.
struct newReplay {
    std::optional<entry> last;  // its bytes released; only the header fields are used
    size_t applied = 0;
};

// Replays one log's chain of entries. Entries below skipBelow are already in the primary (0 when it has no
// sound base block); entries up to the last one applied came from another log. When the log gives nothing,
// note says why.
void replayLog(const openLog& log, uint32_t skipBelow, newReplay& state, RecoveredPages& pages, std::string& note) {
    entryReader reader(*log.source);
    std::string why;
    std::optional<uint32_t> previous;
    std::optional<uint32_t> firstSkipped;
    size_t appliedBefore = state.applied;
    while (auto e = reader.Next(why)) {
        if (!previous && e->seq != log.seq()) {
            why = "its first entry has sequence number " + std::to_string(e->seq) + ", its base block " +
                  std::to_string(log.seq());
            previous = e->seq;
            break;
        }
        if (previous && e->seq != *previous + 1) break;  // older entries left behind the newest ones
        previous = e->seq;
        if (e->seq < skipBelow) {
            if (!firstSkipped) firstSkipped = e->seq;
            continue;
        }
        if (state.last && e->seq <= state.last->seq) continue;
        if (state.last && e->seq != state.last->seq + 1) {
            why = "its entry " + std::to_string(e->seq) + " does not follow entry " + std::to_string(state.last->seq);
            break;
        }
        applyEntry(*e, pages);
        e->pages.reset();
        e->refs.clear();
        state.last = std::move(*e);
        ++state.applied;
    }
    if (state.applied > appliedBefore) return;
    if (firstSkipped && previous) {
        note = "its entries (sequence numbers " + std::to_string(*firstSkipped) + " to " + std::to_string(*previous) +
               ") are older than the hive's sequence number " + std::to_string(skipBelow);
    } else if (!previous) {
        note = "no valid entry (" + why + ")";
    } else {
        note = why.empty() ? "no entry to apply" : why;
    }
}

// Sets the recovered base block's fields from the last entry applied, marking the hive clean.
void settle(std::array<uint8_t, bb::kSize>& base, const entry& last) {
    bb::Put32(base, bb::kSeq1, last.seq);
    bb::Put32(base, bb::kSeq2, last.seq);
    bb::Put32(base, bb::kBinsSize, last.binsSize);
    const uint32_t flags = bb::Get32(base, bb::kFlags);
    bb::Put32(base, bb::kFlags, (flags & ~kDirtyFlag) | (last.flags & kDirtyFlag));
}

void installLogBase(std::array<uint8_t, bb::kSize>& base, const logBase& copy) {
    base.fill(0);
    std::copy(copy.begin(), copy.end(), base.begin());
    bb::Put32(base, bb::kFileType, 0);
}

// --- Old format: a dirty vector and the pages it marks, checked only by the bins they hold.

// The number of pages that the bitmap marks.
size_t countBits(const std::vector<uint8_t>& bitmap) {
    size_t n = 0;
    for (uint8_t b : bitmap) n += static_cast<size_t>(std::popcount(b));
    return n;
}

bool bitSet(const std::vector<uint8_t>& bitmap, size_t i) { return bitmap[i / 8] >> (i % 8) & 1; }

// The file offset of the first bin header in the pages that is not sound, if any: a 4 KiB boundary that
// starts "hbin" must give its own position and a size in whole 4 KiB inside the hive bins.
std::optional<uint64_t> firstBadBin(uint64_t fileOffset, const std::vector<uint8_t>& bytes, uint32_t binsSize) {
    for (uint64_t at = (fileOffset - kBinsStart + kBinAlign - 1) / kBinAlign * kBinAlign + kBinsStart;
         at + 32 <= fileOffset + bytes.size(); at += kBinAlign) {
        std::span<const uint8_t> header(bytes.data() + (at - fileOffset), 32);
        if (std::memcmp(header.data(), "hbin", 4) != 0) continue;
        const uint64_t position = at - kBinsStart;
        const uint64_t size = bb::Get32(header, 8);
        if (bb::Get32(header, 4) != position || size == 0 || size % kBinAlign != 0 || position + size > binsSize) {
            return at;
        }
    }
    return std::nullopt;
}

// Lays the log's dirty pages over the hive. Empty on success, else why the log gives nothing; partial states
// that some pages were left out.
std::string replayOldLog(const openLog& log, RecoveredPages& pages, std::string& partial) {
    const LogSource& src = *log.source;
    const uint32_t binsSize = bb::Get32(log.base, bb::kBinsSize);
    if (binsSize == 0 || binsSize % kBinAlign != 0) return "its hive bins size is not a multiple of 4096";
    std::array<uint8_t, 4> mark{};
    if (std::string why = readExact(src, kSector, mark); !why.empty()) return "no dirty vector (" + why + ")";
    if (std::memcmp(mark.data(), "DIRT", 4) != 0) return "no dirty vector";
    const size_t pageCount = binsSize / kSector;
    if (pageCount / 8 > src.size) return "its dirty vector is cut short";
    std::vector<uint8_t> bitmap(pageCount / 8);
    if (std::string why = readExact(src, kSector + 4, bitmap); !why.empty()) {
        return "its dirty vector is " + why;
    }
    const uint64_t pagesAt = (kSector + 4 + bitmap.size() + kSector - 1) / kSector * kSector;
    const size_t dirty = countBits(bitmap);
    if (pagesAt + uint64_t{dirty} * kSector > src.size) {
        return "it marks " + std::to_string(dirty) + " dirty pages but holds fewer";
    }
    size_t logPage = 0;
    for (size_t i = 0; i < pageCount;) {
        if (!bitSet(bitmap, i)) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < pageCount && bitSet(bitmap, end)) ++end;
        auto bytes = std::make_shared<std::vector<uint8_t>>((end - i) * kSector);
        if (std::string why = readExact(src, pagesAt + logPage * kSector, *bytes); !why.empty()) return why;
        const uint64_t fileOffset = kBinsStart + uint64_t{i} * kSector;
        if (auto bad = firstBadBin(fileOffset, *bytes, binsSize)) {
            pages.Write(fileOffset, bytes, 0, static_cast<size_t>(*bad - fileOffset));
            partial = "the bin at offset " + hex(*bad - kBinsStart) + " is damaged; it and later pages were left out";
            return {};
        }
        pages.Write(fileOffset, bytes, 0, bytes->size());
        logPage += end - i;
        i = end;
    }
    return {};
}

std::string joinNotes(const std::vector<std::string>& notes) {
    std::string out;
    for (const std::string& n : notes) out += (out.empty() ? "" : "; ") + n;
    return out;
}

}  // namespace

LogSource LogFromBytes(std::string name, std::span<const uint8_t> bytes) {
    LogSource log;
    log.name = std::move(name);
    log.size = bytes.size();
    log.read = [bytes](uint64_t offset, std::span<uint8_t> out) -> common::Result<size_t> {
        if (offset >= bytes.size()) return size_t{0};
        const size_t n = std::min<uint64_t>(out.size(), bytes.size() - offset);
        std::memcpy(out.data(), bytes.data() + offset, n);
        return n;
    };
    return log;
}

bool NeedsRecovery(std::span<const uint8_t> primaryBase) {
    return !primaryFault(primaryBase).empty() || bb::SequencesDiffer(primaryBase);
}

common::Result<Recovery> ReplayLogs(const ReplayInput& input) {
    Recovery out;
    const std::string fault = primaryFault(input.primaryBase);
    std::copy_n(input.primaryBase.begin(), std::min(input.primaryBase.size(), out.baseBlock.size()),
                out.baseBlock.begin());
    if (fault.empty() && !bb::SequencesDiffer(input.primaryBase)) return out;
    const bool primarySound = fault.empty();

    std::vector<std::string> notes;
    std::vector<openLog> newLogs;
    std::vector<openLog> oldLogs;
    for (const LogSource& source : input.logs) {
        openLog log{};
        std::string why = openLogFault(source, log);
        if (!why.empty()) {
            notes.push_back(source.openError.empty() ? source.name + ": " + why : why);
        } else {
            (log.newFormat ? newLogs : oldLogs).push_back(log);
        }
    }

    // The new format first: its entries prove themselves by hash, and a leftover old .LOG may lie beside.
    if (!newLogs.empty()) {
        newReplay state;
        RecoveredPages pages;
        std::vector<const openLog*> order;
        if (primarySound) {
            for (const openLog& log : newLogs) order.push_back(&log);
            std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->seq() < b->seq(); });
        } else {
            // Without a base block of its own the hive takes the one of the log written last, and that log alone.
            order.push_back(&*std::max_element(newLogs.begin(), newLogs.end(),
                                               [](const openLog& a, const openLog& b) { return a.seq() < b.seq(); }));
            installLogBase(out.baseBlock, order.front()->base);
        }
        const uint32_t skipBelow = primarySound ? bb::Get32(input.primaryBase, bb::kSeq2) : 0;
        for (const openLog* log : order) {
            std::string note;
            replayLog(*log, skipBelow, state, pages, note);
            if (!note.empty()) notes.push_back(log->source->name + ": " + note);
        }
        if (state.last) settle(out.baseBlock, *state.last);
        if (state.applied > 0 || !primarySound) {
            bb::Seal(out.baseBlock);
            out.runs = pages.TakeRuns();
            if (state.applied == 0) {
                out.warning = input.hivePath + ": registry hive: " + fault + "; the base block of " +
                              order.front()->source->name + " was taken, but no entry of it applies (" +
                              joinNotes(notes) + ")";
            }
            return out;
        }
    }

    // The old format: the first log written at the hive's own time, as the boot loader takes it.
    for (const openLog& log : oldLogs) {
        const uint64_t logTime = bb::Get64(log.base, bb::kWritten);
        const bool sameTime = primarySound ? logTime == bb::Get64(input.primaryBase, bb::kWritten)
                                           : input.firstBinTime == logTime;
        if (!sameTime) {
            notes.push_back(log.source->name + ": written at another time than the hive");
            continue;
        }
        RecoveredPages logPages;
        std::string partial;
        if (std::string why = replayOldLog(log, logPages, partial); !why.empty()) {
            notes.push_back(log.source->name + ": " + why);
            continue;
        }
        if (!primarySound) installLogBase(out.baseBlock, log.base);
        bb::Put32(out.baseBlock, bb::kSeq2, bb::Get32(out.baseBlock, bb::kSeq1));
        bb::Put32(out.baseBlock, bb::kBinsSize, bb::Get32(log.base, bb::kBinsSize));
        bb::Seal(out.baseBlock);
        out.runs = logPages.TakeRuns();
        if (!partial.empty()) out.warning = input.hivePath + ": transaction log " + log.source->name + ": " + partial;
        return out;
    }

    const std::string missing = input.logs.empty() ? "no .LOG1, .LOG2 or .LOG file lies beside it" : joinNotes(notes);
    if (!primarySound) {
        return common::Fail(input.hivePath + ": damaged registry hive: " + fault +
                            ", and no transaction log gives a sound one (" + missing + ")");
    }
    out.warning = input.hivePath +
                  ": registry hive is dirty (a write to it did not end) and no transaction log could be applied, so "
                  "it is read as its primary file stands and recent changes may be missing: " +
                  missing;
    return out;
}

}  // namespace regscout::hivefile
