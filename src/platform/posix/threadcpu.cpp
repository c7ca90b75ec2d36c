// A thread's processor time and run state on Linux: its processor-time clock, and the state and run-queue
// delay the kernel shows under /proc.
#include "platform/threadcpu.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace platform {
namespace {

std::optional<std::chrono::nanoseconds> readClock(clockid_t clock) {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return std::nullopt;
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The file's text, up to the size of buf; empty on failure.
std::string_view readAt(int fd, char* buf, size_t size) {
    ssize_t n = ::pread(fd, buf, size - 1, 0);
    if (n <= 0) return {};
    buf[n] = '\0';
    return {buf, static_cast<size_t>(n)};
}

}  // namespace

ThreadClock::~ThreadClock() { release(); }

void ThreadClock::release() {
    if (state_ >= 0) ::close(state_);
    state_ = -1;
}

ThreadClock ThreadClock::ThisThread() {
    ThreadClock c;
    clockid_t clock;
    if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) c.id_ = static_cast<intptr_t>(clock);
    c.tid_ = static_cast<int>(::syscall(SYS_gettid));
    return c;
}

std::optional<std::chrono::nanoseconds> ThreadClock::CpuTime() const {
    if (id_ == -1) return std::nullopt;
    return readClock(static_cast<clockid_t>(id_));
}

std::optional<bool> ThreadClock::Runnable() const {
    if (tid_ <= 0) return std::nullopt;
    if (state_ < 0) {
        std::string path = "/proc/self/task/" + std::to_string(tid_) + "/stat";
        state_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (state_ < 0) return std::nullopt;
    }
    // "tid (name) S ...": the name may hold anything, so the state follows its last parenthesis.
    char buf[512];
    std::string_view text = readAt(state_, buf, sizeof buf);
    size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
    return text[close + 2] == 'R';
}

namespace {

// One of the calling thread's files under /proc, opened once for each thread that asks and closed when it
// ends: a walk asks when it begins.
struct threadFile {
    explicit threadFile(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~threadFile() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

std::optional<std::chrono::nanoseconds> runQueueDelay() {
    thread_local threadFile file("/proc/thread-self/schedstat");
    if (file.fd < 0) return std::nullopt;
    // "cpu-time run-queue-delay timeslices", in nanoseconds.
    char buf[128];
    std::string_view text = readAt(file.fd, buf, sizeof buf);
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    std::strtoull(buf, &end, 10);
    if (end == buf || *end != ' ') return std::nullopt;
    char* start = end + 1;
    unsigned long long queued = std::strtoull(start, &end, 10);
    if (end == start) return std::nullopt;
    return std::chrono::nanoseconds(queued);
}

std::optional<uint64_t> deviceReads() {
    thread_local threadFile file("/proc/thread-self/io");
    if (file.fd < 0) return std::nullopt;
    char buf[512];
    std::string_view text = readAt(file.fd, buf, sizeof buf);
    constexpr std::string_view key = "\nread_bytes: ";
    size_t at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const char* start = text.data() + at + key.size();
    char* end = nullptr;
    unsigned long long bytes = std::strtoull(start, &end, 10);
    if (end == start) return std::nullopt;
    return bytes;
}

}  // namespace

ThreadTimes ThisThreadTimes() {
    return {readClock(CLOCK_THREAD_CPUTIME_ID), runQueueDelay(), deviceReads()};
}

}  // namespace platform
