// Recovery until the transaction logs are read: the primary's base block as it stands, a dirty hive named in a
// warning, and a base block that fails its checksum refused.
#include <algorithm>

#include "regscout/hivefile/recovery.h"

namespace regscout::hivefile {
namespace {

uint32_t word(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

common::Result<Recovery> Recover(const std::string& primaryPath, std::span<const uint8_t> primaryBase) {
    Recovery recovery;
    if (primaryBase.size() < recovery.baseBlock.size()) {
        return common::Fail(primaryPath + ": registry hive cut short inside its base block (" +
                            std::to_string(primaryBase.size()) + " of 4096 bytes)");
    }
    uint32_t sum = 0;
    for (size_t at = 0; at < 508; at += 4) sum ^= word(primaryBase, at);
    // Written either as the plain XOR or with its two reserved values moved aside.
    uint32_t stored = word(primaryBase, 508);
    bool matches = stored == sum || (sum == 0xFFFFFFFF && stored == 0xFFFFFFFE) || (sum == 0 && stored == 1);
    if (!matches) {
        return common::Fail(primaryPath + ": damaged registry hive: the base block's checksum does not match "
                                          "and its transaction logs were not read");
    }
    std::copy_n(primaryBase.begin(), recovery.baseBlock.size(), recovery.baseBlock.begin());
    if (word(primaryBase, 4) != word(primaryBase, 8)) {
        recovery.warning = "hive " + primaryPath + " is dirty; its transaction logs were not read";
    }
    return recovery;
}

}  // namespace regscout::hivefile
