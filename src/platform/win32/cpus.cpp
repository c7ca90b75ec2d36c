// Usable processors on Windows: the process's affinity mask within its processor group.
#include "platform/cpus.h"

#include <bit>

#include "platform/win32/windows.h"

namespace platform {

unsigned UsableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
    return static_cast<unsigned>(std::popcount(static_cast<uintptr_t>(process)));
}

}  // namespace platform
