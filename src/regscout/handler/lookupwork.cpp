// The registry command's work, one key after another.
#include "regscout/handler/lookupwork.h"

#include <optional>
#include <set>

#include "regscout/handler/command.h"
#include "regscout/handler/entries.h"

namespace regscout::handler {
namespace {

// The form of entry that names an existing key: entry itself, else, when its key holds slashes, the key as
// written (key names may hold slashes, as "text/plain" does), kept in asWritten; null when neither exists.
const model::RegEntry* existingForm(model::RegistryFetcher& fetcher, const model::RegEntry& entry, bool is64,
                                    model::RegEntry& asWritten) {
    if (fetcher.IsKeyExists(entry, is64)) return &entry;
    if (entry.Key.find('/') == std::string::npos) return nullptr;
    asWritten = entry;
    asWritten.KeepSlashes = true;
    return fetcher.IsKeyExists(asWritten, is64) ? &asWritten : nullptr;
}

}  // namespace

std::string LookupTask(int64_t now, bool is64, const std::string& entriesJson) {
    return std::to_string(now) + "\n" + (is64 ? "1" : "0") + "\n" + entriesJson;
}

registry::Data LookupEntry(model::RegistryFetcher& fetcher, logging::Logger& logger, const model::RegEntry& entry, bool is64,
                           const std::shared_ptr<const common::UnixNanos>& now,
                           const std::function<void(const registry::Data&)>& known) {
    registry::Data data{entry.FullPath(), false, now, {}};
    model::RegEntry asWritten;
    const model::RegEntry* opened = existingForm(fetcher, entry, is64, asWritten);
    if (!opened) {
        for (const std::string& name : entry.Values) data.Values.push_back({name, "", false});
        return data;
    }
    data.Exist = true;
    if (entry.Values.empty()) return data;
    if (known) known(data);
    model::FetchResult fetched = fetcher.FetchKVs(*opened, is64);
    if (fetched.error) {
        logger.Errorf("values for key: \"%s\" were not retrieved due to an error: %s", data.Path, fetched.error);
    }
    // The values come in the order their names were first requested, then any others the reader gave.
    std::set<std::string> listed;
    for (const std::string& name : entry.Values) {
        if (!listed.insert(name).second) continue;
        auto it = fetched.values.find(name);
        if (it != fetched.values.end()) data.Values.push_back(it->second);
    }
    for (const auto& [name, value] : fetched.values) {
        if (!listed.contains(name)) data.Values.push_back(value);
    }
    return data;
}

void LookupWork(std::string_view task, platform::WorkOutput& out, logging::Logger& logger) {
    size_t first = task.find('\n');
    size_t second = first == std::string_view::npos ? first : task.find('\n', first + 1);
    // Kept for as long as the work runs, which may be past the deadline and the request.
    std::shared_ptr<model::RegistryFetcher> fetcher = RegFetcher;
    if (second == std::string_view::npos || !fetcher) return;
    auto now = std::make_shared<const common::UnixNanos>(
        common::UnixNanos{std::stoll(std::string(task.substr(0, first)))});
    const bool is64 = task.substr(first + 1, second - first - 1) == "1";
    common::Result<EntryList> entries = DecodeEntryList(std::string(task.substr(second + 1)));
    if (!entries) return;  // checked before it was handed over
    std::string text;
    common::Status encoded;
    entries->ForEach([&](const model::RegEntry& entry) {
        if (!encoded) return;
        std::optional<platform::WhereNote> where(std::in_place, entry.FullPath());
        registry::Data data = LookupEntry(*fetcher, logger, entry, is64, now, [&](const registry::Data& known) {
            text.clear();
            if (registry::AppendDataJson(text, known)) out.Send(platform::WorkRecord::Partial, text);
        });
        where.reset();
        text.clear();
        encoded = registry::AppendDataJson(text, data);
        if (encoded) out.Send(platform::WorkRecord::Done, text);
    });
    if (!encoded) out.Send(platform::WorkRecord::Fault, encoded.error().Message());
}

}  // namespace regscout::handler
