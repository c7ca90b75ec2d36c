// The work's records queued in memory for the caller, the work running on a thread of this process or in a
// helper that shares its memory.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "platform/workhelper.h"

namespace platform::portable {

// Starts body somewhere it can run to its end without the caller: false when it cannot.
using WorkStarter = std::function<bool(std::function<void()> body)>;

// Runs work(task, out) through start (a new thread of this process when start is empty or refuses),
// delivering its records to onRecord on the calling thread, until the work ends or the deadline passes. At
// the deadline, stop() is called when given (to cancel what the work's threads wait for) and the work is left
// to end on its own; it holds nothing of the caller's.
WorkEnd RunWorkQueued(const WorkFn& work, std::string_view task, std::chrono::steady_clock::time_point deadline,
                      const std::function<void(WorkRecord, std::string_view)>& onRecord, const WorkStarter& start,
                      const std::function<void()>& stop);

}  // namespace platform::portable
