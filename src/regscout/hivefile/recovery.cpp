// Finding and opening the transaction logs beside a hive, for the replay over their bytes.
#include "regscout/hivefile/recovery.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/inputfile.h"
#include "regscout/hivefile/baseblockcheck.h"
#include "regscout/hivefile/logreplay.h"
#include "regscout/regfile/hive.h"

namespace regscout::hivefile {

namespace {

namespace fs = std::filesystem;

std::string utf8(const std::u8string& s) { return std::string(s.begin(), s.end()); }
fs::path pathOf(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// The logs' names in the order they are tried, as suffixes of the hive's file name.
constexpr const char* kLogSuffixes[] = {".LOG1", ".LOG2", ".LOG"};

// The paths of the logs beside the hive, found by a listing of its folder so that names differing only in case
// match (a case-sensitive file system may hold a SYSTEM beside a system.log1). The name spelled exactly as the
// hive's wins; among others, the first in byte order.
std::vector<std::optional<std::string>> findLogs(const std::string& primaryPath) {
    const fs::path primary = pathOf(primaryPath);
    const std::string base = utf8(primary.filename().u8string());
    fs::path folder = primary.parent_path();
    if (folder.empty()) folder = ".";
    std::vector<std::string> wanted;
    for (const char* suffix : kLogSuffixes) wanted.push_back(base + suffix);

    std::vector<std::optional<std::string>> found(wanted.size());
    std::vector<std::string> foundNames(wanted.size());
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8(it->path().filename().u8string());
        const std::string folded = regfile::FoldCase(name);
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (folded != regfile::FoldCase(wanted[i])) continue;
            const bool better = !found[i] || name == wanted[i] ||
                                (foundNames[i] != wanted[i] && name < foundNames[i]);
            if (better) {
                found[i] = utf8(it->path().u8string());
                foundNames[i] = name;
            }
        }
    }
    return found;
}

LogSource openLog(const std::string& path) {
    LogSource log;
    log.name = utf8(pathOf(path).filename().u8string());
    auto file = platform::InputFile::Open(path);
    if (!file) {
        log.openError = file.error().Message();
        return log;
    }
    auto stamp = file->Stamp();
    if (!stamp) {
        log.openError = stamp.error().Message();
        return log;
    }
    // Shared by the reading function, which keeps the file open while the log is replayed.
    auto shared = std::make_shared<platform::InputFile>(std::move(*file));
    log.size = static_cast<uint64_t>(stamp->size);
    log.read = [shared](uint64_t offset, std::span<uint8_t> out) {
        return shared->ReadAt(offset, reinterpret_cast<char*>(out.data()), out.size());
    };
    return log;
}

// The first bin's time stamp, which an old-format log matches when the base block cannot be trusted.
std::optional<uint64_t> firstBinTime(const std::string& primaryPath) {
    auto file = platform::InputFile::Open(primaryPath);
    if (!file) return std::nullopt;
    uint8_t bytes[8] = {};
    auto got = file->ReadAt(4096 + 20, reinterpret_cast<char*>(bytes), sizeof bytes);
    if (!got || *got != sizeof bytes) return std::nullopt;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | bytes[i];
    return v;
}

}  // namespace

common::Result<Recovery> Recover(const std::string& primaryPath, std::span<const uint8_t> primaryBase) {
    ReplayInput input;
    input.hivePath = primaryPath;
    input.primaryBase = primaryBase;
    // A clean hive is read as it stands: no log is looked for or opened.
    if (!NeedsRecovery(primaryBase)) return ReplayLogs(input);

    for (const auto& path : findLogs(primaryPath)) {
        if (path) input.logs.push_back(openLog(*path));
    }
    // Only a base block that fails its checks is matched by the first bin's time stamp.
    if (primaryBase.size() < baseblock::kSize || !baseblock::Fault(primaryBase).empty()) {
        input.firstBinTime = firstBinTime(primaryPath);
    }
    return ReplayLogs(input);
}

}  // namespace regscout::hivefile
