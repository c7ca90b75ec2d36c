// Wall-clock time on Windows: the system FILETIME and its conversion to UTC and local SYSTEMTIME.
#include "platform/clock.h"

#include "platform/win32/windows.h"

namespace platform {
namespace {

// 100-nanosecond intervals between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

FILETIME toFileTime(int64_t unixNanos) {
    int64_t ticks = unixNanos / 100;
    if (unixNanos % 100 < 0) --ticks;
    auto v = static_cast<uint64_t>(ticks + kEpochDelta);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return ft;
}

CivilTime civil(const SYSTEMTIME& st) {
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

}  // namespace

int64_t NowUnixNanos() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return (ticks - kEpochDelta) * 100;
}

CivilTime UtcTime(int64_t unixNanos) {
    FILETIME ft = toFileTime(unixNanos);
    SYSTEMTIME st{};
    FileTimeToSystemTime(&ft, &st);
    return civil(st);
}

CivilTime LocalTime(int64_t unixNanos) {
    FILETIME ft = toFileTime(unixNanos);
    SYSTEMTIME utc{}, local{};
    FileTimeToSystemTime(&ft, &utc);
    // Unlike FileTimeToLocalFileTime, this applies the daylight-saving rule of that date, not of today.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return civil(utc);
    return civil(local);
}

}  // namespace platform
