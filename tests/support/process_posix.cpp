// Program runner on POSIX: fork, exec and a poll loop over the three pipes.
#include "support/process.h"

#include "support/errorpace.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

std::string ExecutableDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.rfind('/'));
}

std::string ProgramPath(const std::string& name) { return ExecutableDir() + "/" + name; }

bool MemoryLimitSupported() { return true; }

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) std::abort();
    // The child's peak memory counts the pages it shares with this process from the fork until its exec, so
    // memory this process keeps only for reuse would be charged to the program under test.
    malloc_trim(0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        for (auto& [k, v] : options.env) {
            if (v) setenv(k.c_str(), v->c_str(), 1); else unsetenv(k.c_str());
        }
        if (!options.workdir.empty() && chdir(options.workdir.c_str()) != 0) _exit(126);
        if (options.memoryLimitMb) {
            rlimit limit{options.memoryLimitMb << 20, options.memoryLimitMb << 20};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A paced reader reads without blocking.
    ErrorPace pace(options.errorBytesPerSecond, options.errorPauseMs, options.errorPauseAfterBytes);
    if (pace.Paced()) fcntl(err[0], F_SETFL, O_NONBLOCK);
    if (options.errorPipeBytes) fcntl(err[0], F_SETPIPE_SZ, static_cast<int>(options.errorPipeBytes));
    if (options.closeOutputEarly) { close(out[0]); out[0] = -1; }
    if (options.closeErrorEarly) { close(err[0]); err[0] = -1; }
    // A stalled standard error stays open but is never read; it is closed once the program has gone.
    int stalled = -1;
    if (options.stallError && err[0] >= 0) { stalled = err[0]; err[0] = -1; }
    // A sequential reader's standard error waits until standard output has reached its end.
    int heldError = -1;
    if (options.readErrorAfterOutput && err[0] >= 0 && out[0] >= 0) { heldError = err[0]; err[0] = -1; }

    bool released = options.inputAfterError.empty();
    if (released && options.beforeInput) options.beforeInput(pid);

    RunResult r;
    size_t written = 0;
    int inFd = in[1];
    if (released && options.input.empty() && options.closeInput) { close(inFd); inFd = -1; }
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    auto nextDrip = start;
    bool exited = false;
    int status = 0;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now - start > std::chrono::milliseconds(options.timeoutMs)) {
            kill(pid, SIGKILL);
            r.timedOut = true;
        }
        if (!released && (r.err.find(options.inputAfterError) != std::string::npos || exited || r.timedOut)) {
            released = true;
            if (options.beforeInput) options.beforeInput(pid);
        }
        if (released && inFd >= 0 && written == options.input.size() && options.closeInput) { close(inFd); inFd = -1; }
        if (released && inFd >= 0 && written < options.input.size() && now >= nextDrip) {
            size_t chunk = options.dripDelayMs ? 1 : options.input.size() - written;
            ssize_t n = write(inFd, options.input.data() + written, chunk);
            if (n > 0) written += static_cast<size_t>(n);
            else if (n < 0 && errno == EPIPE) { close(inFd); inFd = -1; }
            nextDrip = now + std::chrono::milliseconds(options.dripDelayMs);
        }
        // A paced reader of standard error leaves it alone while it may not read.
        size_t errAllowed = err[0] >= 0 ? pace.Allowed(r.err.size(), now) : 0;
        pollfd fds[2] = {{out[0], POLLIN, 0}, {errAllowed > 0 ? err[0] : -1, POLLIN, 0}};
        int waitMs = 5;
        if (err[0] >= 0 && errAllowed == 0) {
            auto until = std::chrono::ceil<std::chrono::milliseconds>(pace.Next(now) - now).count();
            waitMs = static_cast<int>(std::clamp<int64_t>(until, 1, 5));
        }
        poll(fds, 2, waitMs);
        char buf[65536];
        bool open = false;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out[0] : err[0];
            if (fd < 0) continue;
            if (i == 1 && errAllowed == 0) {
                open = true;
                continue;
            }
            // A paced reader takes all it may at once, so that a busy machine that let it wait does not
            // slow it further.
            if (i == 1 && pace.Paced() && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                bool ended = false;
                for (size_t budget = errAllowed; budget > 0;) {
                    ssize_t n = read(fd, buf, std::min(sizeof buf, budget));
                    if (n > 0) {
                        pace.Took(static_cast<size_t>(n));
                        r.err.append(buf, static_cast<size_t>(n));
                        budget -= static_cast<size_t>(n);
                        continue;
                    }
                    ended = n == 0 || (errno != EAGAIN && errno != EINTR);
                    break;
                }
                if (ended) {
                    close(fd);
                    fd = -1;
                } else {
                    open = true;
                }
                continue;
            }
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = read(fd, buf, i == 0 ? sizeof buf : std::min(sizeof buf, errAllowed));
                if (n > 0 && i == 1) pace.Took(static_cast<size_t>(n));
                if (n > 0) (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
                else {
                    close(fd);
                    fd = -1;
                    if (i == 0) {
                        r.outputEndSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                        if (heldError >= 0) { err[0] = heldError; heldError = -1; open = true; }
                    }
                    continue;
                }
            }
            open = true;
        }
        rusage usage{};
        if (!exited && wait4(pid, &status, WNOHANG, &usage) == pid) {
            exited = true;
            r.peakMemoryBytes = static_cast<size_t>(usage.ru_maxrss) * 1024;
            r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        }
        // Done once the program has exited and both pipes reached their end (or the program was killed).
        if (exited && (!open || r.timedOut)) break;
    }
    if (inFd >= 0) close(inFd);
    if (stalled >= 0) close(stalled);
    if (heldError >= 0) close(heldError);
    for (int fd : {out[0], err[0]}) if (fd >= 0) close(fd);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

}  // namespace testsupport
