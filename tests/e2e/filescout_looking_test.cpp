// Asking about a file changes nothing about it: a writer waiting on a FIFO keeps waiting, and the file's
// last-access time stays what it was, so that the next answer reports the same. Natively: on Windows the
// choice of what is opened rests on its table, and the version functions open the file themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "e2e/agentrun.h"
#include "support/fault_user.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using namespace e2e;

#ifndef _WIN32
std::string fixture(const std::string& name) { return testsupport::ExecutableDir() + "/fixtures/" + name; }

// A shell that waits to open the FIFO for writing, then writes "hello": as any writer, it dies of SIGPIPE
// when the reader it was waiting for closes the FIFO unread.
pid_t startWriter(const fs::path& fifo) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::string script = "printf hello > \"$0\"", path = fifo.string();
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.data(), path.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    return pid;
}

// What a reader gets from the FIFO, waiting at most until the deadline for the writer to come and finish.
std::string drain(const fs::path& fifo, std::chrono::steady_clock::time_point deadline) {
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "(cannot open)";
    std::string got;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[64];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EAGAIN) break;
    }
    ::close(fd);
    return got;
}

// The writer's end, waited for until the deadline and then ended.
int writerStatus(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::usleep(10000);
    }
    return status;
}

// A FIFO that a writer waits on is reported (exists, size 0) without being opened: the writer still waits,
// and hands its line to the reader that comes after.
TEST(FilescoutLooking, AWriterWaitingOnAFifoKeepsWaiting) {
    TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pid_t writer = startWriter(fifo);
    ASSERT_GT(writer, 0);
    RunOptions o;
    o.input = post(filescout, json::array({fifo.string()}).dump());
    RunResult r = run(filescout, dir, R"({"requestTimeout":"20s"})", o);
    Answer a = answerOf(r);
    EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out << r.err;
    EXPECT_EQ(a.doc[0]["exists"], true) << a.body;
    EXPECT_EQ(a.doc[0]["attributes"]["sizeInBytes"], 0) << a.body;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int early = 0;
    ASSERT_EQ(::waitpid(writer, &early, WNOHANG), 0)
        << "the writer ended before any reader came, status " << early
        << (WIFSIGNALED(early) ? ", killed by signal " + std::to_string(WTERMSIG(early)) : "");
    EXPECT_EQ(drain(fifo, deadline), "hello");
    int status = writerStatus(writer, deadline);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "writer status " << status
        << (WIFSIGNALED(status) ? ", killed by signal " + std::to_string(WTERMSIG(status)) : "");
}

// Seconds since 1970 of a point in time, in UTC.
constexpr time_t jan2020 = 1577836800, jun2020 = 1590969600;

// A file last read on 2020-01-01 and last written on 2020-06-01, so that any read moves its access time
// (relatime moves one older than the last write). Two queries in a row both report 2020-01-01, and the file
// still says so after them; as root and as the file's owner without privileges.
TEST(FilescoutLooking, QueriesLeaveTheAccessTimeWhereItWas) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path file = dir.path() / "app.dll", control = dir.path() / "control.bin";
    fs::copy_file(fixture("single_pe64.dll"), file);
    fs::copy_file(fixture("single_pe64.dll"), control);
    auto setTimes = [](const fs::path& p) {
        timespec times[2] = {{jan2020, 0}, {jun2020, 0}};
        return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
    };
    auto accessTime = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_atim.tv_sec : time_t{-1};
    };
    ASSERT_TRUE(setTimes(control));
    {
        std::ifstream in(control, std::ios::binary);
        in.get();
    }
    if (accessTime(control) == jan2020) GTEST_SKIP() << "this file system does not record access times";

    struct Case {
        const char* who;
        bool unprivileged;
    };
    for (Case c : {Case{"the test's own user", false}, Case{"the file's unprivileged owner", true}}) {
        SCOPED_TRACE(c.who);
        std::vector<std::string> prefix;
        if (c.unprivileged) {
            std::string why;
            auto p = testsupport::UnprivilegedPrefix(testsupport::ProgramPath("filescout"), &why);
            if (!p || p->empty()) continue;  // no other user to be: the first case covered it
            prefix = *p;
            ASSERT_EQ(testsupport::Run("/usr/bin/chown", {"nobody", file.string(), dir.str()}).exitCode, 0);
        }
        ASSERT_TRUE(setTimes(file));
        for (int query = 0; query < 2; ++query) {
            SCOPED_TRACE("query " + std::to_string(query));
            RunOptions o;
            o.input = post(filescout, json::array({file.string()}).dump());
            RunResult r = run(filescout, dir, R"({"requestTimeout":"20s"})", o, prefix);
            Answer a = answerOf(r);
            ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out << r.err;
            const json& attrs = a.doc[0]["attributes"];
            EXPECT_EQ(attrs["fileVersion"], "1.2.3.4") << "the version resource was read";
            EXPECT_EQ(attrs["lastModified"], "2020-06-01T00:00:00Z");
            EXPECT_EQ(attrs["lastAccessed"], "2020-01-01T00:00:00Z");
        }
        EXPECT_EQ(accessTime(file), jan2020);
    }
}
#endif

}  // namespace
