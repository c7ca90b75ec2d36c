// Standard streams, process arguments and exit: raw, binary and unbuffered on every platform.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/io.h"

namespace platform {

// Puts the standard streams in binary mode and makes a closed pipe a write error instead of a signal.
void PrepareProcess();

// The process's standard streams; every Write goes straight to the operating system in full.
std::shared_ptr<common::Reader> Stdin();
std::shared_ptr<common::Writer> Stdout();
std::shared_ptr<common::Writer> Stderr();

// The command-line arguments as UTF-8, program name first.
std::vector<std::string> Arguments(int argc, char** argv);

// Ends the process at once with status, without waiting for other threads or running destructors.
[[noreturn]] void ExitNow(int status);

}  // namespace platform
