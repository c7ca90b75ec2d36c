// A thread's processor time and run state, read from another thread: what tells a thread that waits for
// the device from one that computes or that waits for a processor.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace platform {

// One thread, made on that thread and then read by one other thread at a time while it lives.
class ThreadClock {
public:
    ThreadClock() = default;
    ThreadClock(ThreadClock&& other) noexcept { swap(other); }
    ThreadClock& operator=(ThreadClock&& other) noexcept {
        ThreadClock(std::move(other)).swap(*this);  // the temporary takes this one's and releases it
        return *this;
    }
    ThreadClock(const ThreadClock&) = delete;
    ThreadClock& operator=(const ThreadClock&) = delete;
    ~ThreadClock();

    // The calling thread.
    static ThreadClock ThisThread();

    // Processor time the thread has used so far; empty when the system does not say.
    std::optional<std::chrono::nanoseconds> CpuTime() const;
    // Whether the thread is ready to run now: on a processor, or waiting for one. Empty where the system
    // does not say (Windows), so that only the processor time tells.
    std::optional<bool> Runnable() const;

private:
    void swap(ThreadClock& other) noexcept {
        std::swap(id_, other.id_);
        std::swap(tid_, other.tid_);
        std::swap(state_, other.state_);
    }
    void release();

    intptr_t id_ = -1;       // POSIX: the thread's processor-time clock; Windows: a handle to the thread
    int tid_ = 0;            // POSIX: the kernel's number for the thread
    mutable int state_ = -1;  // POSIX: its status file, opened on first use
};

// The calling thread's time so far on a processor, and waiting for one while it was ready to run (each
// empty where the system does not count it finely enough for a few milliseconds). What remains of the wall
// time it waited for something else.
// Bytes the system read from a device for the thread (file data and the directories and inodes it looked
// up), where the system counts them: a thread that read nothing waited for no device.
struct ThreadTimes {
    std::optional<std::chrono::nanoseconds> cpu;
    std::optional<std::chrono::nanoseconds> queued;
    std::optional<uint64_t> deviceReads;
};
ThreadTimes ThisThreadTimes();

}  // namespace platform
