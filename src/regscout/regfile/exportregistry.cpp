// Lookups in a parsed registry export.
#include "regscout/regfile/exportregistry.h"

#include "regscout/regfile/keypath.h"
#include "regscout/regfile/parser.h"
#include "regscout/winreg/valuetext.h"

namespace regscout::regfile {

const HiveKey* ExportRegistry::open(const model::RegEntry& entry) const {
    auto levels = SplitKeyPath(entry.WinPath());
    if (!levels) return nullptr;
    return hive_.Find(entry.Root, *levels);
}

bool ExportRegistry::IsKeyExists(const model::RegEntry& entry, bool) { return open(entry) != nullptr; }

model::FetchResult ExportRegistry::FetchKVs(const model::RegEntry& entry, bool) {
    const HiveKey* key = open(entry);
    if (!key) return model::KeyNotOpened(entry, model::KeyNotFound());
    model::FetchResult result;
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
