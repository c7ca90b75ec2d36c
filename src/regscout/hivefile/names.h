// Key and value names as a hive stores them: UTF-16 units, one byte a unit (Latin-1) for compressed names. They
// are compared whole, at their stored length, NUL included, unit by unit with the registry's case fold; lists
// are sorted by the units' upper case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace regscout::hivefile {

// A stored name's units. decodes: false when it holds an unpaired surrogate (or an odd byte), so that no
// request can name it.
struct StoredName {
    std::u16string units;
    bool decodes = true;
    bool compressed = false;  // stored one byte a unit
};

// The name of len bytes: Latin-1 when compressed, else UTF-16LE.
StoredName DecodeName(std::span<const uint8_t> bytes, bool compressed);

// A requested name (UTF-8) as units; none when it is not valid UTF-8, which no stored name matches.
std::optional<std::u16string> RequestUnits(std::string_view utf8);

// The stored name as UTF-8 (unpaired surrogates as U+FFFD): for log lines and listings.
std::string NameText(const StoredName& name);

// Equal as the registry compares names: same length, each unit of the same case class.
bool SameName(std::u16string_view a, std::u16string_view b);

// The order of subkey lists: by each unit's upper case, a prefix first. Negative, zero or positive.
int CompareNames(std::u16string_view a, std::u16string_view b);

// The hash that `lh` leaves keep for a name: h = h * 37 + upper case of each unit.
uint32_t NameHash(std::u16string_view name);

}  // namespace regscout::hivefile
