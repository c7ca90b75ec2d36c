// Standard streams, process arguments and exit: raw, binary and unbuffered on every platform.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/io.h"
#include "platform/logstream.h"

namespace platform {

// Puts the standard streams in binary mode and makes a closed pipe a write error instead of a signal.
void PrepareProcess();

// The process's standard streams; every Write goes straight to the operating system in full.
std::shared_ptr<common::Reader> Stdin();
std::shared_ptr<common::Writer> Stdout();
// Standard error takes log records only, through a log stream with the default limits.
std::shared_ptr<LogStream> Stderr();

// Closes standard output, so that its reader sees the end of the answer; later writes to it fail.
void CloseStdout();

// The command-line arguments as UTF-8, program name first.
std::vector<std::string> Arguments(int argc, char** argv);

// Ends the process at once with status, without waiting for other threads or running destructors; after
// ClosePipesOnTermination it first closes the standard streams, which a work helper sharing the descriptor
// table would keep open.
[[noreturn]] void ExitNow(int status);

// Natively, for a process whose work helper shares its descriptor table: makes ExitNow and SIGTERM close the
// standard streams before the process ends; nothing on Windows, where the work has no process of its own.
void ClosePipesOnTermination();

}  // namespace platform
