// Call-stack capture: return addresses of the active calls and their names where the platform knows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What one code address resolves to. line is 0 when the platform knows no line; file is then the module.
struct StackFrame {
    std::string function;
    std::string file;
    int line = 0;
};

// Return addresses of the calls active in the caller, innermost first: skip = 0 starts with the return
// address into the caller of CaptureStack, skip = 1 with the one into its caller, and so on. At most max.
std::vector<uintptr_t> CaptureStack(int skip, int max);

// Names the function a return address lies in; none when the platform cannot tell.
std::optional<StackFrame> ResolveReturnAddress(uintptr_t address);

}  // namespace platform
