// Lookups in a parsed registry export.
#include "regscout/regfile/exportregistry.h"

#include <optional>
#include <vector>

#include "regscout/regfile/parser.h"
#include "regscout/winreg/valuetext.h"

namespace regscout::regfile {
namespace {

// The levels of a backslash-separated path as the registry opens it: a name relative to the root cannot start
// with a separator, while repeated and trailing separators are passed over. None when it would be refused.
std::optional<std::vector<std::string>> splitPath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos || path.starts_with('\\')) return std::nullopt;
    std::vector<std::string> levels;
    size_t start = 0;
    while (start < path.size()) {
        size_t sep = path.find('\\', start);
        if (sep == std::string_view::npos) sep = path.size();
        if (sep > start) levels.emplace_back(path.substr(start, sep - start));
        start = sep + 1;
    }
    return levels;
}

}  // namespace

const HiveKey* ExportRegistry::open(const model::RegEntry& entry) const {
    auto levels = splitPath(entry.WinPath());
    if (!levels) return nullptr;
    return hive_.Find(entry.Root, *levels);
}

bool ExportRegistry::IsKeyExists(const model::RegEntry& entry, bool) { return open(entry) != nullptr; }

model::FetchResult ExportRegistry::FetchKVs(const model::RegEntry& entry, bool) {
    model::FetchResult result;
    const HiveKey* key = open(entry);
    if (!key) {
        for (const std::string& name : entry.Values) result.values[name] = {name, "", false};
        result.error = common::Error("The system cannot find the file specified.");
        return result;
    }
    for (const std::string& name : entry.Values) {
        registry::Value value{name, "", false};
        const HiveValue* stored = name.find('\0') == std::string::npos ? key->FindValue(name) : nullptr;
        if (stored) {
            if (auto text = winreg::ValueText(stored->type, stored->bytes)) value = {name, std::move(*text), true};
        }
        result.values[name] = std::move(value);
    }
    return result;
}

common::Result<std::shared_ptr<ExportRegistry>> LoadExport(const std::string& path) {
    Hive hive = TRY(LoadExportFile(path));
    return std::make_shared<ExportRegistry>(std::move(hive));
}

}  // namespace regscout::regfile
