// The log file's size limit: copy the full file aside, empty it, and delete the oldest copies.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>

#include "common/logging/logWriterImpl.h"
#include "platform/logfile.h"

namespace logging {
namespace {

// Copies of one second after the first carry a counter of this many digits, so every name of a second
// has the same length past the stamp and byte order stays the order of creation.
constexpr int counterDigits = 6;
constexpr int maxCounter = 999999;
constexpr size_t stampDigits = 14;

std::string stamp(const platform::CivilTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The counter a copy's name carries after its stamp: 0 for none (the first copy of its second), N for
// ".NNNNNN"; nothing when rest is neither.
std::optional<int> counterOf(std::string_view rest) {
    if (rest.empty()) return 0;
    if (rest.size() != counterDigits + 1 || rest[0] != '.' || !allDigits(rest.substr(1))) return std::nullopt;
    return std::stoi(std::string(rest.substr(1)));
}

// The counter after the highest one already used for this second's copies: 0 (no counter) when there are
// none. Continuing above the highest, rather than filling gaps left by the clean-up, keeps the newest
// copy last in byte order.
int nextCounter(const std::string& dir, const std::string& copyBase) {
    auto names = platform::ListDirectory(dir);
    if (!names) return 0;
    int next = 0;
    for (const auto& name : *names) {
        if (!std::string_view(name).starts_with(copyBase)) continue;
        std::optional<int> n = counterOf(std::string_view(name).substr(copyBase.size()));
        if (n) next = std::max(next, *n + 1);
    }
    return next;
}

// Creates the copy's file under a name no other file has: P.old.STAMP, or P.old.STAMP.NNNNNN when a
// copy of the same second exists. An existing file is never opened, so no earlier copy is overwritten.
common::Result<std::unique_ptr<common::Writer>> createCopy(const std::string& path, const std::string& when) {
    pathParts parts = splitPath(path);
    std::string copyPath = path + ".old." + when;
    for (int n = nextCounter(parts.dir, parts.base + ".old." + when); n <= maxCounter; ++n) {
        std::string name = copyPath;
        if (n > 0) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, ".%0*d", counterDigits, n);
            name += suffix;
        }
        auto created = TRY(platform::CreateNewFile(name));
        if (created) return created;
    }
    return common::Fail("no free name for a rotated copy of " + path);
}

common::Status copyAll(common::Reader& from, common::Writer& to) {
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        size_t n = TRY(from.Read(chunk));
        if (n == 0) return {};
        TRY(to.Write(std::string_view(chunk.data(), n)));
    }
}

}  // namespace

bool IsRotatedCopy(std::string_view name, std::string_view base) {
    constexpr std::string_view old = ".old.";
    if (!name.starts_with(base) || name.substr(base.size()).substr(0, old.size()) != old) return false;
    std::string_view rest = name.substr(base.size() + old.size());
    return rest.size() >= stampDigits && allDigits(rest.substr(0, stampDigits)) &&
           counterOf(rest.substr(stampDigits)).has_value();
}

common::Status logWriterImpl::TruncateOrRotate() {
    auto state = state_.load();
    if (!state->current) return {};
    logFile& current = *state->current;

    // A writer limit of 0 (or below) is no limit, also for loggers made while a limit was set.
    int64_t mb = maxFileSizeInMB_.load();
    if (mb <= 0) return {};
    int64_t limit = mb > std::numeric_limits<int64_t>::max() / oneMB2Byte ? std::numeric_limits<int64_t>::max()
                                                                           : mb * oneMB2Byte;
    if (TRY(current.Size()) <= limit) return {};

    std::lock_guard lock(mutex_);
    // Another thread may have rotated while this one waited.
    if (TRY(current.Size()) <= limit) return {};
    return rotate(current);
}

common::Status logWriterImpl::rotate(logFile& current) {
    const std::string& path = current.Name();
    {
        auto held = current.HoldWrites();
        auto source = TRY(platform::OpenForReading(path));
        auto copy = TRY(createCopy(path, stamp(platform::LocalTime(clock_()))));
        // On a failed copy the live file keeps everything, and the next record tries again.
        TRY(copyAll(*source, *copy));
        // The live file's handle appends, so it goes on at the new end; a failure here leaves the
        // content in both places, which the next rotation sorts out.
        (void)platform::TruncateFile(path);
    }
    // Source and copy are closed by now, so the clean-up may delete the copy just made.
    return clean(path);
}

common::Status logWriterImpl::clean(const std::string& path) {
    pathParts parts = splitPath(path);
    auto names = TRY(platform::ListDirectory(parts.dir));
    std::vector<std::string> old;
    for (const auto& name : names) {
        if (IsRotatedCopy(name, parts.base)) old.push_back(joinPath(parts.dir, name));
    }
    size_t keep = static_cast<size_t>(std::max(0, oldFileToKeep_.load()));
    if (old.size() <= keep) return {};
    // Byte order; the fixed-width stamps make it oldest first.
    std::sort(old.begin(), old.end());
    for (size_t i = 0; i < old.size() - keep; ++i) TRY(platform::RemoveFile(old[i]));
    return {};
}

}  // namespace logging
