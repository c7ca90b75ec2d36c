// Starts a program as the agent does: standard streams as pipes, one request written, answer collected.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RunOptions {
    std::string input;                 // bytes written to standard input
    bool closeInput = true;            // close standard input after writing; false keeps it open and silent
    bool closeOutputEarly = false;     // close the read end of standard output before the program runs
    bool closeErrorEarly = false;      // close the read end of standard error before the program runs
    bool stallError = false;           // never read standard error: once its pipe is full, writes to it block
    bool readErrorAfterOutput = false; // read standard error only once standard output has reached its end
    int dripDelayMs = 0;               // write input one byte at a time with this pause between bytes
    // A reader of standard error held up on purpose: no faster than this many bytes a second (0: as fast as
    // it can), and not at all for errorPauseMs after every errorPauseAfterBytes it has read.
    size_t errorBytesPerSecond = 0;
    int errorPauseMs = 0;
    size_t errorPauseAfterBytes = 0;
    // Capacity asked for standard error's pipe (0: the system's own). A larger pipe lets the program's
    // writes and the reader's reads meet less often, which a busy machine makes slow.
    size_t errorPipeBytes = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;  // set (value) or unset (none)
    std::string workdir;               // empty: the current directory
    int timeoutMs = 30000;             // killed after this long
    size_t memoryLimitMb = 0;          // address space the program may take (0: no limit); POSIX only
    std::function<void(long pid)> beforeInput;  // called with the started program's process id; input follows
    // When set, beforeInput and the input wait until standard error holds this text (or the program has ended):
    // a log line that tells the program is past a point, where no fixed pause can be sure of it.
    std::string inputAfterError;
};

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    bool timedOut = false;
    double seconds = 0;
    double outputEndSeconds = -1;      // when standard output reached its end (-1: it never did, or was closed)
    size_t peakMemoryBytes = 0;        // most memory the program held at once (0: unknown)
    double cpuSeconds = -1;            // processor time the program used, user and system (-1: unknown)
};

// True where RunOptions::memoryLimitMb takes effect.
bool MemoryLimitSupported();

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// A program built beside the test executable ("filescout" gives filescout.exe on Windows).
std::string ProgramPath(const std::string& name);

// The directory that holds the test executable.
std::string ExecutableDir();

}  // namespace testsupport
