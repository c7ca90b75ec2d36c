// Wall-clock time on POSIX: clock_gettime, gmtime_r and localtime_r.
#include "platform/clock.h"

#include <ctime>

namespace platform {
namespace {

// Whole seconds, rounded towards the past so that times before 1970 keep their second.
time_t seconds(int64_t unixNanos) {
    int64_t s = unixNanos / 1000000000;
    if (unixNanos % 1000000000 < 0) --s;
    return static_cast<time_t>(s);
}

CivilTime civil(const std::tm& tm) {
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

int64_t NowUnixNanos() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

CivilTime UtcTime(int64_t unixNanos) {
    time_t s = seconds(unixNanos);
    std::tm tm{};
    gmtime_r(&s, &tm);
    return civil(tm);
}

CivilTime LocalTime(int64_t unixNanos) {
    time_t s = seconds(unixNanos);
    std::tm tm{};
    localtime_r(&s, &tm);
    return civil(tm);
}

}  // namespace platform
