// The live registry reader over the platform's registry access.
#include "regscout/winreg/win.h"

#include "platform/registry.h"
#include "regscout/winreg/valuetext.h"

namespace regscout::winreg {
namespace {

// Reads the named values of one live registry key as text. Existence checks and fetches open the
// key through the same helper, so both resolve the root name and pick the 64-bit or 32-bit view
// alike. A key that does not open fails the whole fetch, while a value that cannot be read only
// marks itself as not existing.
common::Result<platform::registry::Key> openKey(const model::RegEntry& entry, bool is64) {
    std::optional<uint32_t> root = RootHandle(entry.Root);
    if (!root) return common::Fail("unknown root key \"" + entry.Root + "\"");
    return platform::registry::OpenKey(*root, entry.WinPath(), MaskFor(is64));
}

// Every early return gives back the name with empty text and false, so the caller still has an
// entry for each name it asked for.
registry::Value readValue(const platform::registry::Key& key, const std::string& name) {
    registry::Value missing{name, "", false};
    auto info = platform::registry::QueryValueInfo(key, name);
    if (!info || !IsSupportedType(info->type)) return missing;
    auto data = platform::registry::ReadValue(key, name);
    // A value whose type changed between the two queries is read by neither type's rule.
    if (!data || data->type != info->type) return missing;
    std::optional<std::string> text = ValueText(data->type, data->bytes);
    if (!text) return missing;
    return {name, std::move(*text), true};
}

}  // namespace

const std::map<std::string, uint32_t, std::less<>> possibleRootKeys = {
    {"HKEY_LOCAL_MACHINE", 0x80000002u}, {"HKEY_CURRENT_USER", 0x80000001u},
    {"HKEY_CLASSES_ROOT", 0x80000000u},  {"HKEY_CURRENT_CONFIG", 0x80000005u},
    {"HKEY_USERS", 0x80000003u},         {"HKEY_PERFORMANCE_DATA", 0x80000004u},
};

std::optional<uint32_t> RootHandle(std::string_view root) {
    // The map's transparent comparison takes the string_view without building a string. Case
    // counts: "hkey_users" finds nothing.
    auto it = possibleRootKeys.find(root);
    if (it == possibleRootKeys.end()) return std::nullopt;
    return it->second;
}

bool Registry::Is64BitWindows() { return platform::registry::Is64BitWindows(); }

bool Registry::IsKeyExists(const model::RegEntry& entry, bool is64) { return openKey(entry, is64).has_value(); }

model::FetchResult Registry::FetchKVs(const model::RegEntry& entry, bool is64) {
    auto key = openKey(entry, is64);
    if (!key) return model::KeyNotOpened(entry, key.error());
    model::FetchResult result;
    for (const std::string& name : entry.Values) result.values[name] = readValue(*key, name);
    return result;
}

}  // namespace regscout::winreg
