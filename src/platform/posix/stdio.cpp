// Standard streams on POSIX: read(2) and write(2) on descriptors 0, 1 and 2.
#include "platform/stdio.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The log's own description of the standard error pipe, for closing it at the end.
std::atomic<int> errorCopy{-1};
// A helper process shares the descriptor table: the agent's pipes are closed before the process ends.
std::atomic<bool> closeAtEnd{false};

common::Error errnoError(const char* op, int err) { return common::Error(std::string(op) + ": " + std::strerror(err)); }

// Waits until fd is ready for events, or has hung up or failed (which the next read or write reports).
// False once deadline has passed without that; fd is looked at even when the deadline has passed already.
common::Result<bool> awaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        // Whole milliseconds rounded up, so that a wake-up never comes before the deadline.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(ms, INT_MAX)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return common::Fail(errnoError("poll", errno));
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline) return false;
    }
}

// Reads block; with a deadline set, each read first waits for input no longer than that.
// Used by one task at a time.
class fdReader final : public common::DeadlineReader {
public:
    explicit fdReader(int fd) : fd_(fd) {}
    common::Result<size_t> Read(std::span<char> buf) override {
        for (;;) {
            if (deadline_ && !TRY(awaitReady(fd_, POLLIN, *deadline_))) return common::Fail(common::DeadlineExceeded());
            ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return common::Fail(errnoError("read", errno));
        }
    }
    void SetReadDeadline(common::Deadline deadline) override { deadline_ = deadline; }

private:
    int fd_;
    common::Deadline deadline_;
};

class fdWriter final : public common::Writer {
public:
    explicit fdWriter(int fd) : fd_(fd) {}
    common::Status Write(std::string_view data) override {
        // Two tasks may write at once; one Write's bytes must reach the stream together.
        std::lock_guard lock(mu_);
        if (closed_) return common::Fail("write: the stream is closed");
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                // A stream that its other user made non-blocking: wait for room rather than lose the rest of
                // a write that has begun (the next one would be glued to its cut end).
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    pollfd p{fd_, POLLOUT, 0};
                    if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
                }
                return common::Fail(errnoError("write", errno));
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

    // The null device takes the descriptor's place, so that no file opened later can get its number.
    void Close() {
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0 && null != fd_) {
            ::dup2(null, fd_);
            ::close(null);
        } else if (null < 0) {
            ::close(fd_);
        }
    }

private:
    int fd_;
    std::mutex mu_;
    bool closed_ = false;
};

// Standard error under the log stream. A write that would wait for the reader is not made on descriptor 2
// itself: its file description is shared with other processes, so it must stay blocking. A pipe gets a
// description of its own, opened non-blocking, that says at once whether the pipe takes a record (the
// pipe's own rule for pages makes its free bytes no sure guide); a file, or a device that is not a
// terminal, takes every write at once; any other stream leaves all writes to the helper task.
class stderrSink final : public LogSink {
public:
    common::Status Write(std::string_view data) override { return blocking_.Write(data); }

    common::Result<size_t> WriteNow(std::string_view data) override {
        // The log stream calls this under its lock, one writer at a time.
        if (!opened_) open();
        if (direct_) {
            TRY(blocking_.Write(data));
            return data.size();
        }
        if (nonblocking_ < 0) return size_t{0};
        for (;;) {
            ssize_t n = ::write(nonblocking_, data.data(), data.size());
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
            if (errno != EINTR) return common::Fail(errnoError("write", errno));
        }
    }

private:
    void open() {
        opened_ = true;
        struct stat st{};
        if (::fstat(2, &st) != 0) return;
        if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !::isatty(2))) {
            direct_ = true;
        } else if (S_ISFIFO(st.st_mode)) {
            // Fails where /proc is missing or the reader has gone; the helper task then writes everything.
            nonblocking_ = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            errorCopy.store(nonblocking_);
        }
    }

    fdWriter blocking_{2};
    bool opened_ = false;
    bool direct_ = false;
    int nonblocking_ = -1;
};

// Closes every descriptor of the agent's pipes: a helper process that shares the descriptor table and is
// stuck in a call would otherwise keep them open after this process has gone. Async-signal-safe.
void closeAgentPipes() {
    int copy = errorCopy.exchange(-1);
    if (copy >= 0) ::close(copy);
    for (int fd = 0; fd <= 2; ++fd) ::close(fd);
}

void terminated(int signal) {
    closeAgentPipes();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

std::shared_ptr<fdWriter> standardOutput() {
    static const auto out = std::make_shared<fdWriter>(1);
    return out;
}

}  // namespace

void PrepareProcess() { std::signal(SIGPIPE, SIG_IGN); }

std::shared_ptr<common::Reader> Stdin() { return std::make_shared<fdReader>(0); }
std::shared_ptr<common::Writer> Stdout() { return standardOutput(); }
void CloseStdout() { standardOutput()->Close(); }
std::shared_ptr<LogStream> Stderr() {
    static const auto err = std::make_shared<LogStream>(std::make_shared<stderrSink>(), LogStreamLimits{});
    return err;
}

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void ExitNow(int status) {
    // Only where a helper shares the table: closing a descriptor that another thread may be writing to is
    // otherwise no use at the end, and a race to a thread sanitizer.
    if (closeAtEnd.load()) closeAgentPipes();
    ::_exit(status);
}

void ClosePipesOnTermination() {
    closeAtEnd.store(true);
    struct sigaction action{};
    action.sa_handler = terminated;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace platform
