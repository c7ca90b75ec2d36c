// A seam for the tests: Wine cannot show a share whose server has gone, so the status and listing calls
// wait, as on such a share, for a path at or below the one SCOUT_TEST_STALL_PATH names.
#pragma once

#include <string_view>

#include "base/error.h"

namespace platform::win32 {

// Whether a path is to stall; false at once when the variable is unset (read once per process).
bool StallsHere(std::string_view path);

// Waits in a synchronous read that never completes, until CancelSynchronousIo ends it: the error then.
common::Error StallUntilCancelled(std::string_view op, std::string_view path);

}  // namespace platform::win32
