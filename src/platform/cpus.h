// How many processors this process may run on.
#pragma once

namespace platform {

// The processors the process's affinity allows (at least 1): a `taskset` or job limit counts, the
// machine's total does not.
unsigned UsableProcessors();

}  // namespace platform
