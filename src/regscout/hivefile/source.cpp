// Reads through the recovered runs, then the primary file.
#include "regscout/hivefile/source.h"

#include <algorithm>
#include <cstring>

namespace regscout::hivefile {

// Small reads are served from a table of kept pages; page misses and large reads go to the
// recovered runs, with the primary file filling the gaps between them. The first failure is kept
// in fault_, after which Read refuses every call, even for a page it already holds.
HiveSource::HiveSource(ReadAt read, uint64_t fileSize, std::vector<RecoveredRun> runs)
    : read_(std::move(read)), fileSize_(fileSize), runs_(std::move(runs)) {}

bool HiveSource::readPrimary(uint64_t offset, std::span<uint8_t> out) {
    // With a file of 5000 bytes, a page read at 4096 takes 904 bytes from the file and zeroes the
    // other 3192.
    size_t inFile = offset >= fileSize_ ? 0 : static_cast<size_t>(std::min<uint64_t>(out.size(), fileSize_ - offset));
    std::memset(out.data() + inFile, 0, out.size() - inFile);
    if (inFile == 0) return true;
    auto got = read_(offset, reinterpret_cast<char*>(out.data()), inFile);
    if (!got) {
        fault_ = Fault::ReadFailed;
        faultText_ = got.error().Message();
        return false;
    }
    if (*got < inFile) {
        fault_ = Fault::Cut;
        faultText_ = "the file was cut short while it was read";
        return false;
    }
    return true;
}

bool HiveSource::Read(uint64_t offset, std::span<uint8_t> out) {
    if (fault_ != Fault::None) return false;
    // Large reads (a long value list, a value's data) go straight through, so that they keep no pages out.
    if (out.size() > 2 * pageSize) return readThrough(offset, out);
    size_t done = 0;
    while (done < out.size()) {
        const uint64_t at = offset + done;
        // A page has just one possible slot, its number modulo 64: pages 3 and 67 both use slot 3,
        // so reading one evicts the other.
        std::unique_ptr<page>& slot = pages_[(at / pageSize) % pagesKept];
        if (!slot) slot.reset(new page);  // its bytes are filled before they are read
        page& p = *slot;
        if (p.number != at / pageSize) {
            // The number is withdrawn before the bytes are overwritten and set again only after a
            // full read, so it never stands for a half-filled page.
            p.number = UINT64_MAX;
            if (!readThrough(at / pageSize * pageSize, p.bytes)) return false;
            p.number = at / pageSize;
        }
        const size_t from = static_cast<size_t>(at % pageSize);
        const size_t n = std::min(out.size() - done, pageSize - from);
        std::memcpy(out.data() + done, p.bytes.data() + from, n);
        done += n;
    }
    return true;
}

bool HiveSource::readThrough(uint64_t offset, std::span<uint8_t> out) {
    // The first run that ends after offset; runs are sorted and do not overlap.
    auto run = std::upper_bound(runs_.begin(), runs_.end(), offset,
                                [](uint64_t at, const RecoveredRun& r) { return at < r.fileOffset + r.bytes.size(); });
    size_t done = 0;
    while (done < out.size()) {
        uint64_t at = offset + done;
        size_t left = out.size() - done;
        if (run != runs_.end() && run->fileOffset <= at) {
            size_t from = static_cast<size_t>(at - run->fileOffset);
            size_t n = std::min(left, run->bytes.size() - from);
            std::memcpy(out.data() + done, run->bytes.data() + from, n);
            done += n;
            ++run;
            continue;
        }
        // The file is read only up to the next run's start. For a read of 4096 to 8192 with one
        // run covering 5000 to 5100, 904 bytes come from the file, 100 from the run and 3092 from
        // the file again.
        size_t n = run == runs_.end() ? left : static_cast<size_t>(std::min<uint64_t>(left, run->fileOffset - at));
        if (!readPrimary(at, out.subspan(done, n))) return false;
        done += n;
    }
    return true;
}

}  // namespace regscout::hivefile
