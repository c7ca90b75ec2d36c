// The in-memory registry tree.
#include "regscout/regfile/hive.h"

#include "regscout/winreg/win.h"

namespace regscout::regfile {

const HiveValue* HiveKey::FindValue(std::string_view name) const {
    auto it = values.find(FoldCase(name));
    return it == values.end() ? nullptr : &it->second;
}

Hive::Hive() {
    // Indexing inserts the root under its exact spelling, so path lookups need no special case for
    // a root without keys.
    for (const auto& [name, handle] : winreg::possibleRootKeys) roots_[name].name = name;
}

const HiveKey* Hive::Find(std::string_view root, std::span<const std::string> path) const {
    return const_cast<Hive*>(this)->find(root, path);
}

HiveKey* Hive::find(std::string_view root, std::span<const std::string> path) {
    // Root names match exactly, case included; only the levels below are folded. An empty path
    // gives the root itself.
    auto it = roots_.find(root);
    if (it == roots_.end()) return nullptr;
    HiveKey* key = &it->second;
    for (const std::string& level : path) {
        auto sub = key->subkeys.find(FoldCase(level));
        if (sub == key->subkeys.end()) return nullptr;
        key = sub->second.get();
    }
    return key;
}

HiveKey& Hive::Create(std::string_view root, std::span<const std::string> path) {
    auto it = roots_.find(root);
    if (it == roots_.end()) it = roots_.emplace(std::string(root), HiveKey{std::string(root), {}, {}}).first;
    HiveKey* key = &it->second;
    for (const std::string& level : path) {
        // Indexing inserts a null pointer for a missing level; it must be filled at once, because
        // find follows child pointers unchecked.
        std::unique_ptr<HiveKey>& sub = key->subkeys[FoldCase(level)];
        if (!sub) {
            sub = std::make_unique<HiveKey>();
            // The first spelling stays: creating "Soft" and then "SOFT" gives one key named
            // "Soft".
            sub->name = level;
        }
        key = sub.get();
    }
    return *key;
}

void Hive::Remove(std::string_view root, std::span<const std::string> path) {
    // Roots are not removable, and size() - 1 below would wrap around for an empty path.
    if (path.empty()) return;
    HiveKey* parent = find(root, path.first(path.size() - 1));
    // Erasing the owning pointer destroys the whole subtree, so pointers from Find into it dangle.
    if (parent) parent->subkeys.erase(FoldCase(path.back()));
}

}  // namespace regscout::regfile
