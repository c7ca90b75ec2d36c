// A thread's processor time on Windows: GetThreadTimes on a handle to the thread. Windows shows no run
// state cheaply, nor how long a thread waited for a processor, so its processor time alone tells.
#include "platform/threadcpu.h"

#include <utility>

#include "platform/win32/handle.h"
#include "platform/win32/windows.h"

namespace platform {
namespace {

// A FILETIME span counts steps of 100 ns.
std::chrono::nanoseconds span(const FILETIME& t) {
    uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return std::chrono::nanoseconds(static_cast<int64_t>(ticks) * 100);
}

std::optional<std::chrono::nanoseconds> threadTime(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!::GetThreadTimes(thread, &created, &exited, &kernel, &user)) return std::nullopt;
    return span(kernel) + span(user);
}

HANDLE handleOf(intptr_t id) { return reinterpret_cast<HANDLE>(id); }

}  // namespace

ThreadClock::~ThreadClock() { release(); }

void ThreadClock::release() {
    win32::FileHandle owner(handleOf(std::exchange(id_, -1)));  // closed as it goes
}

ThreadClock ThreadClock::ThisThread() {
    // GetCurrentThread names whichever thread calls; the watcher needs a handle to this one.
    ThreadClock c;
    HANDLE self = INVALID_HANDLE_VALUE;
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                          THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
        c.id_ = reinterpret_cast<intptr_t>(self);
    }
    return c;
}

std::optional<std::chrono::nanoseconds> ThreadClock::CpuTime() const {
    if (id_ == -1) return std::nullopt;
    return threadTime(handleOf(id_));
}

std::optional<bool> ThreadClock::Runnable() const { return std::nullopt; }

// Nothing: a thread's processor time counts in timer ticks (15.6 ms by default), far coarser than the few
// milliseconds of a walk's start, and would take time off that the thread never spent on a processor.
ThreadTimes ThisThreadTimes() { return {}; }

}  // namespace platform
