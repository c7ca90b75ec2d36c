// The deadline of a request's work: the work runs through platform::RunWork, items come back in order, and
// what has not finished when the deadline passes is answered as far as it is known, with an error saying
// what did not answer and where.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/logging/logger.h"
#include "platform/workhelper.h"

namespace plugin {

// The program's side of the work: reads its task (the program's own text) and sends, for each item in
// order, a Partial record once part of it is known and a Done record with its text; logs through logger.
using ItemWork = void (*)(std::string_view task, platform::WorkOutput& out, logging::Logger& logger);

// Starts the helper that will run the work (see platform::StartWorkHelper): first thing in main, or before
// the process opens anything the work reads through a descriptor.
void StartWork();

// The time the work may take, from the configured text; the same forms as the request's time limit.
struct WorkLimit {
    std::chrono::nanoseconds timeout{0};  // 0: no deadline
    std::string text;                     // the time as the error texts give it, e.g. "30s"
    std::string source = "the file system";  // what did not answer, in the error texts
};
inline constexpr std::chrono::seconds defaultWorkTimeout{30};
// A text that is no duration, or a negative one, is logged with parseError ("Error while parsing work
// timeout %s:") and gives the default.
WorkLimit ParseWorkLimit(std::string_view text, logging::Logger& logger, std::string_view parseError);

// The error of an item that did not finish by the deadline. reached: the work had begun on it (where is
// where it waits); otherwise an earlier item held the work up, at where.
std::string DeadlineError(const WorkLimit& limit, bool reached, std::string_view where);

// What came back of the work.
struct WorkResult {
    bool finished = true;
    size_t done = 0;            // items finished, the first ones of the list
    std::string partial;        // the first unfinished item as far as it is known ("" when nothing is)
    std::string where;          // where the work waited at the deadline
    common::Error fault;        // the work's own verdict on its answer (a Fault record), or none
};

// Runs work on task (in the helper when there is one), logging through logger, and passes each finished
// item's text to done in order, until the work ends or the limit passes (counted from now).
WorkResult RunItems(ItemWork work, const logging::LoggerPtr& logger, std::string_view task, const WorkLimit& limit,
                    const std::function<void(std::string_view)>& done);

// The error of item index (counted from 0) of a work that did not end: the first unfinished one waited,
// the later ones were not reached; a work whose helper ended early says so.
std::string UnfinishedError(const WorkResult& result, const WorkLimit& limit, size_t index);

// Adds "error" as the last member of a JSON object's text.
void AppendErrorMember(std::string& object, std::string_view error);

}  // namespace plugin
