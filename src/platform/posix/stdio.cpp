// Standard streams on POSIX: read(2) and write(2) on descriptors 0, 1 and 2.
#include "platform/stdio.h"

#include <mutex>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace platform {
namespace {

common::Error errnoError(const char* op, int err) { return common::Error(std::string(op) + ": " + std::strerror(err)); }

class fdReader final : public common::Reader {
public:
    explicit fdReader(int fd) : fd_(fd) {}
    common::Result<size_t> Read(std::span<char> buf) override {
        for (;;) {
            ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return common::Fail(errnoError("read", errno));
        }
    }

private:
    int fd_;
};

class fdWriter final : public common::Writer {
public:
    explicit fdWriter(int fd) : fd_(fd) {}
    common::Status Write(std::string_view data) override {
        // Two tasks may write at once; one Write's bytes must reach the stream together.
        std::lock_guard lock(mu_);
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return common::Fail(errnoError("write", errno));
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

private:
    int fd_;
    std::mutex mu_;
};

}  // namespace

void PrepareProcess() { std::signal(SIGPIPE, SIG_IGN); }

std::shared_ptr<common::Reader> Stdin() { return std::make_shared<fdReader>(0); }
std::shared_ptr<common::Writer> Stdout() {
    static const auto out = std::make_shared<fdWriter>(1);
    return out;
}
std::shared_ptr<common::Writer> Stderr() {
    static const auto err = std::make_shared<fdWriter>(2);
    return err;
}

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void ExitNow(int status) { ::_exit(status); }

}  // namespace platform
