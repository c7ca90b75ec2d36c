// The bytes of a hive as the reader sees them: runs recovered from the transaction logs laid over the primary
// file, which is read at offsets as it is needed, a page at a time; the last pages read are kept, as lookups
// come back to the same lists. A file that yields fewer bytes than it held at start-up was
// cut while it was read; that, or a failed read, is kept as the source's fault.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "regscout/hivefile/recovery.h"

namespace regscout::hivefile {

class HiveSource {
public:
    enum class Fault { None, Cut, ReadFailed };
    using ReadAt = std::function<common::Result<size_t>(uint64_t offset, char* buf, size_t n)>;

    // fileSize: the primary's size at start-up. Bytes past it that no run covers read as zeros: a recovered
    // hive may be longer than its primary file.
    HiveSource(ReadAt read, uint64_t fileSize, std::vector<RecoveredRun> runs);

    // Fills out with the bytes at offset (counted from the start of the file). False once the source has a
    // fault, or when this read gives it one.
    bool Read(uint64_t offset, std::span<uint8_t> out);

    Fault GetFault() const { return fault_; }
    // What went wrong, in words: "the file was cut short while it was read", or the read's own error.
    const std::string& FaultText() const { return faultText_; }

private:
    static constexpr size_t pageSize = 4096, pagesKept = 64;
    struct page {
        uint64_t number = UINT64_MAX;
        std::array<uint8_t, pageSize> bytes;
    };

    bool readThrough(uint64_t offset, std::span<uint8_t> out);
    bool readPrimary(uint64_t offset, std::span<uint8_t> out);

    ReadAt read_;
    uint64_t fileSize_;
    std::vector<RecoveredRun> runs_;
    Fault fault_ = Fault::None;
    std::string faultText_;
    // A slot's page is made when the slot is first used: most hives are read in a few pages, and a source is
    // made for each hive opened.
    std::array<std::unique_ptr<page>, pagesKept> pages_;
};

}  // namespace regscout::hivefile
