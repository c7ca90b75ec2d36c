// Running a request's work under its deadline, and the texts of what did not finish.
#include "common/plugin/boundedwork.h"

#include <algorithm>
#include <memory>

#include "base/quote.h"
#include "common/duration.h"
#include "common/jsontext.h"
#include "common/plugin/gatedlogger.h"

namespace plugin {

// Runs a request's work under a time limit and words the errors for items that did not finish.
// RunItems turns the limit's timeout into a deadline for platform::RunWork and gathers the records
// that come back into a WorkResult. The error texts are then built from that result and the same
// limit.
void StartWork() { platform::StartWorkHelper(); }

// The default holds unless the text parses to zero or more: "-5s" is logged and gives 30 seconds,
// while a zero duration is accepted and means no deadline.
WorkLimit ParseWorkLimit(std::string_view text, logging::Logger& logger, std::string_view parseError) {
    WorkLimit limit{defaultWorkTimeout, ""};
    common::Result<std::chrono::nanoseconds> parsed = common::ParseDuration(text);
    if (!parsed) {
        logger.Errorf(parseError, parsed.error());
    } else if (parsed->count() < 0) {
        logger.Errorf(parseError, common::Error("time: negative duration " + common::QuotedBytes(text)));
    } else {
        limit.timeout = *parsed;
    }
    // Formatted from the timeout in force, not from the input, so error texts name the right limit
    // after a fallback too.
    limit.text = common::FormatDuration(limit.timeout);
    return limit;
}

std::string UnfinishedError(const WorkResult& result, const WorkLimit& limit, size_t index) {
    // Items finish in order, so done is also the index of the first unfinished one: with done at
    // 2, item 2 was reached and item 3 is "not looked at".
    return DeadlineError(limit, index == result.done, result.where);
}

std::string DeadlineError(const WorkLimit& limit, bool reached, std::string_view where) {
    std::string text = (reached ? "no answer from " : "not looked at: no answer from ") + limit.source + " within " +
                       limit.text;
    if (!where.empty()) text += ": " + std::string(where);
    return text;
}

WorkResult RunItems(ItemWork work, const logging::LoggerPtr& logger, std::string_view task, const WorkLimit& limit,
                    const std::function<void(std::string_view)>& done) {
    auto deadline = std::chrono::steady_clock::time_point::max();
    if (limit.timeout.count() > 0) {
        // A century is as good as never, and keeps the deadline inside the clock's range.
        auto timeout = std::min<std::chrono::nanoseconds>(limit.timeout, std::chrono::years(100));
        deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    }
    WorkResult result;
    // The work keeps its logger for as long as it runs, which may be past the deadline.
    auto gate = std::make_shared<gatedLogger>(logger);
    platform::WorkFn run = [work, gate](std::string_view task, platform::WorkOutput& out) { work(task, out, *gate); };
    platform::WorkEnd end = platform::RunWork(run, task, deadline, [&](platform::WorkRecord kind, std::string_view text) {
        switch (kind) {
        case platform::WorkRecord::Partial: result.partial.assign(text); break;
        case platform::WorkRecord::Done:
            // This text belonged to the item now finished; kept, it would pass for part of the
            // next one.
            result.partial.clear();
            ++result.done;
            done(text);
            break;
        case platform::WorkRecord::Fault: result.fault = common::Error(std::string(text)); break;
        }
    });
    result.finished = end == platform::WorkEnd::Done;
    if (!result.finished) {
        gate->Close();
        result.where = platform::StuckWhere();
    }
    return result;
}

void AppendErrorMember(std::string& object, std::string_view error) {
    // Text that does not end in a closing brace is left unchanged.
    if (object.empty() || object.back() != '}') return;
    object.pop_back();
    object += ",\"error\":";
    common::AppendJsonString(object, error);
    object += '}';
}

}  // namespace plugin
