// The registry mock and its built-in table.
#include "regscout/model/registry_mock.h"

namespace regscout::model {

const std::vector<RegEntry> DefaultKeys = {
    {"HKEY_LOCAL_MACHINE", "test1/path1/subpath1", {"name1", "name11"}},
    {"HKEY_CURRENT_USER", "test2/path2", {"name2"}},
    {"HKEY_CLASSES_ROOT", "test3/path3/subpath3", {}},
    {"HKEY_USERS", "test4", {}},
    {"HKEY_PERFORMANCE_DATA", "test5", {}},
};

std::shared_ptr<RegistryMock> NewRegistryMock() { return std::make_shared<RegistryMock>(); }

void RegistryMock::Init() {
    regEntries.clear();
    for (const RegEntry& entry : DefaultKeys) regEntries[entry.FullPath()] = entry;
}

bool RegistryMock::IsKeyExists(const RegEntry& entry, bool) { return regEntries.contains(entry.FullPath()); }

FetchResult RegistryMock::FetchKVs(const RegEntry& entry, bool) {
    auto it = regEntries.find(entry.FullPath());
    if (it == regEntries.end()) return {{}, common::Error("key not found")};
    FetchResult result;
    for (const std::string& name : it->second.Values) result.values[name] = {name, "", true};
    return result;
}

// Defined after DefaultKeys in this file, so the table is built before the mock is filled from it.
const std::shared_ptr<RegistryMock> RegMock = [] {
    auto mock = NewRegistryMock();
    mock->Init();
    return mock;
}();

}  // namespace regscout::model
