// Wall-clock time: now as nanoseconds since the Unix epoch, and its calendar breakdown in UTC or local time.
#pragma once

#include <cstdint>

namespace platform {

struct CivilTime {
    int year = 0, month = 0, day = 0;       // month 1-12, day 1-31
    int hour = 0, minute = 0, second = 0;   // hour 0-23
};

// The current time in nanoseconds since 1970-01-01 00:00:00 UTC.
int64_t NowUnixNanos();

// The calendar date and time of t in UTC.
CivilTime UtcTime(int64_t unixNanos);

// The calendar date and time of t in the machine's time zone, with the daylight-saving rule in force at t.
CivilTime LocalTime(int64_t unixNanos);

}  // namespace platform
