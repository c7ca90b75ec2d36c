// Unix time to the Windows FILETIME scale (100-ns steps since 1601-01-01T00:00:00Z).
#pragma once

#include <cstdint>
#include <limits>

namespace platform::posix {

inline int64_t ToFileTime(int64_t seconds, int64_t nanoseconds) {
    constexpr int64_t epochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
    constexpr int64_t maxSeconds = std::numeric_limits<int64_t>::max() / 10000000 - epochDelta - 1;
    constexpr int64_t minSeconds = std::numeric_limits<int64_t>::min() / 10000000 + epochDelta + 1;
    // Out-of-range stamps (only a corrupt file system yields them) are pinned to the ends of the scale.
    if (seconds > maxSeconds) return std::numeric_limits<int64_t>::max();
    if (seconds < minSeconds) return std::numeric_limits<int64_t>::min();
    return (seconds + epochDelta) * 10000000 + nanoseconds / 100;
}

}  // namespace platform::posix
