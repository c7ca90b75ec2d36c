// Times commands in turn, each time with standard input from a file and no shell between, and prints the
// median wall and CPU time of each, its highest peak RSS and the most threads it was seen to run. Taking
// turns spreads a busy machine's noise over all commands alike.
//   startmedian [--cold] [--threads] RUNS INPUT 'COMMAND ARG...' ...
// --cold: the page cache is dropped before every run (root only), and no warm-up runs are made.
// --threads: the command's threads are counted every 100 us while it runs (otherwise the count is 0).
// --pipes: standard output and error are pipes read to their end, as the agent reads them (otherwise the
// null device).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    for (size_t at = 0; at < s.size();) {
        size_t space = s.find(' ', at);
        if (space == std::string::npos) space = s.size();
        if (space > at) out.push_back(s.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Writes the file system's dirty data and drops the page cache, with its directory entries and inodes.
bool dropCaches() {
    ::sync();
    int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
    if (fd < 0) return false;
    bool ok = ::write(fd, "3", 1) == 1;
    ::close(fd);
    return ok;
}

// The process's threads now; 0 once it has ended.
int threadsOf(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
         !ec && it != end; it.increment(ec)) {
        ++n;
    }
    return n;
}

// Reads both pipes until each has reached its end, and closes them.
void drainPipes(int out, int err) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    char buf[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (pollfd& p : fds) {
            if (p.fd >= 0 && p.revents && ::read(p.fd, buf, sizeof buf) <= 0) {
                ::close(p.fd);
                p.fd = -1;
            }
        }
    }
}

double ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

}  // namespace

int main(int argc, char** argv) {
    auto option = [&](const char* name) {
        bool given = argc > 1 && std::string(argv[1]) == name;
        if (given) {
            --argc;
            ++argv;
        }
        return given;
    };
    const bool cold = option("--cold");
    const bool countThreads = option("--threads");
    const bool pipes = option("--pipes");
    if (argc < 4) {
        std::fprintf(stderr, "usage: startmedian [--cold] [--threads] [--pipes] RUNS INPUT 'COMMAND ARG...' ...\n");
        return 2;
    }
    const int runs = std::stoi(argv[1]);
    const int warmup = cold ? 0 : 5;
    const char* input = argv[2];
    std::vector<std::vector<std::string>> commands;
    for (int i = 3; i < argc; ++i) commands.push_back(words(argv[i]));
    std::vector<std::vector<double>> wall(commands.size()), cpu(commands.size());
    std::vector<long> peak(commands.size());
    std::vector<int> threads(commands.size());

    for (int run = 0; run < warmup + runs; ++run) {
        for (size_t c = 0; c < commands.size(); ++c) {
            std::vector<char*> args;
            for (std::string& w : commands[c]) args.push_back(w.data());
            args.push_back(nullptr);
            posix_spawn_file_actions_t files;
            posix_spawn_file_actions_init(&files);
            posix_spawn_file_actions_addopen(&files, 0, input, O_RDONLY, 0);
            int out[2] = {-1, -1}, err[2] = {-1, -1};
            if (pipes && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
                std::perror("startmedian: pipe");
                return 1;
            }
            if (pipes) {
                posix_spawn_file_actions_adddup2(&files, out[1], 1);
                posix_spawn_file_actions_adddup2(&files, err[1], 2);
            } else {
                posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
                posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
            }
            if (cold && !dropCaches()) {
                std::perror("startmedian: drop_caches");
                return 1;
            }
            auto start = std::chrono::steady_clock::now();
            pid_t pid;
            if (posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ) != 0) {
                std::perror(args[0]);
                return 1;
            }
            std::thread reader;
            if (pipes) {
                ::close(out[1]);
                ::close(err[1]);
                reader = std::thread(drainPipes, out[0], err[0]);
            }
            int status;
            rusage usage{};
            int most = 0;
            if (countThreads) {
                while (wait4(pid, &status, WNOHANG, &usage) == 0) {
                    most = std::max(most, threadsOf(pid));
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            } else {
                wait4(pid, &status, 0, &usage);
            }
            if (reader.joinable()) reader.join();
            auto end = std::chrono::steady_clock::now();
            posix_spawn_file_actions_destroy(&files);
            if (run < warmup) continue;
            wall[c].push_back(std::chrono::duration<double, std::milli>(end - start).count());
            cpu[c].push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
            peak[c] = std::max(peak[c], usage.ru_maxrss);
            threads[c] = std::max(threads[c], most);
        }
    }
    for (size_t c = 0; c < commands.size(); ++c) {
        std::printf("%8.2f ms wall %8.2f ms cpu %8ld KiB peak %4d threads  %s\n", median(wall[c]), median(cpu[c]),
                    peak[c], threads[c], argv[3 + c]);
    }
    return 0;
}
