// Stack capture with RtlCaptureStackBackTrace; names need debug databases, which the programs do not carry.
#include "platform/stack.h"

#include "platform/win32/windows.h"

namespace platform {

[[gnu::noinline]] std::vector<uintptr_t> CaptureStack(int skip, int max) {
    if (max <= 0) return {};
    std::vector<void*> raw(static_cast<size_t>(max));
    // The first frame skipped is this function's own.
    USHORT n = RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(max), raw.data(), nullptr);
    std::vector<uintptr_t> out;
    for (USHORT i = 0; i < n; ++i) out.push_back(reinterpret_cast<uintptr_t>(raw[i]));
    return out;
}

std::optional<StackFrame> ResolveReturnAddress(uintptr_t) {
    // Static executables without export tables or PDB files give no reliable function names.
    return std::nullopt;
}

}  // namespace platform
