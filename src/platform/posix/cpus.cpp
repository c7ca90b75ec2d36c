// Usable processors on POSIX: the affinity mask of the calling thread.
#include "platform/cpus.h"

#include <sched.h>

namespace platform {

unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace platform
