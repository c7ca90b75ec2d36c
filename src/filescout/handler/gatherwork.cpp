// The filesystem command's work, one path after another.
#include "filescout/handler/gatherwork.h"

#include <optional>
#include <string>

#include "filescout/handler/envref.h"
#include "filescout/handler/filemetadata.h"
#include "filescout/handler/paths.h"
#include "platform/sysname.h"

namespace filescout::handler {

// Decodes the JSON path list and gathers each path in turn, sending its records through one reused
// text buffer. The entry goes out as Partial from inside gatherFileMetaData, once the status is
// in, and as Done after that call returns. A path whose status fails gets only the Done record.
void GatherWork(std::string_view pathsJson, platform::WorkOutput& out, logging::Logger& logger) {
    common::Result<PathList> paths = DecodePaths(std::string(pathsJson));
    if (!paths) return;  // checked before it was handed over
    const std::string platformName = platform::SystemName();
    std::string text;
    auto send = [&](platform::WorkRecord kind, const apimodel::filesystem::Entry& entry) {
        text.clear();
        apimodel::filesystem::AppendJson(text, entry);
        out.Send(kind, text);
    };
    paths->ForEach([&](std::string& path) {
        apimodel::filesystem::Entry entry;
        entry.Platform = platformName;
        // Has to look at path before the next line moves its text into entry.
        std::optional<std::string> expanded = isPathWithEnvVariable(path);
        entry.Path = std::move(path);
        // Without an expansion this refers to entry.Path itself, which must stay unchanged while
        // gathering runs.
        const std::string& lookup = expanded ? *expanded : entry.Path;
        {
            platform::WhereNote where(lookup);
            gatherFileMetaData(logger, lookup, entry, [&](const apimodel::filesystem::Entry& known) {
                send(platform::WorkRecord::Partial, known);
            });
        }
        send(platform::WorkRecord::Done, entry);
    });
}

}  // namespace filescout::handler
