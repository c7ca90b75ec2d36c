// An in-memory registry tree: keys and value names compared without regard to case, like the registry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace regscout::regfile {

// A value as the registry stores it: its type number and raw data bytes (strings as UTF-16LE).
struct HiveValue {
    std::string name;
    uint32_t type = 0;
    std::string bytes;
};

struct HiveKey {
    std::string name;
    std::map<std::string, std::unique_ptr<HiveKey>> subkeys;  // by folded name
    std::map<std::string, HiveValue> values;                  // by folded name

    const HiveValue* FindValue(std::string_view name) const;
};

// The folded form under which names are stored and looked up: equal exactly when the registry calls the names
// equal (each UTF-16 unit by its simple uppercase; see foldcase.cpp). ASCII letters come out in lower case.
std::string FoldCase(std::string_view name);

// FoldCase of one UTF-16 unit: the representative of its case class (ASCII letters in lower case).
char16_t FoldUnit(char16_t unit);

class Hive {
public:
    Hive();

    // The key at path (levels below the root, already split), or null. The six roots always exist.
    const HiveKey* Find(std::string_view root, std::span<const std::string> path) const;
    // Creates the key and every missing level above it.
    HiveKey& Create(std::string_view root, std::span<const std::string> path);
    // Removes the key with everything below it; a missing key is no error.
    void Remove(std::string_view root, std::span<const std::string> path);

private:
    HiveKey* find(std::string_view root, std::span<const std::string> path);

    std::map<std::string, HiveKey, std::less<>> roots_;
};

}  // namespace regscout::regfile
