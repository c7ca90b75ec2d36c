// The live registry reader: keys opened in the 64-bit or 32-bit view, named values read as text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "regscout/model/reg.h"

namespace regscout::winreg {

// Root name (exact, case included) to the predefined handle value of the registry.
extern const std::map<std::string, uint32_t, std::less<>> possibleRootKeys;

inline constexpr uint32_t mask64 = 0x101;  // KEY_QUERY_VALUE | KEY_WOW64_64KEY
inline constexpr uint32_t mask32 = 0x201;  // KEY_QUERY_VALUE | KEY_WOW64_32KEY

inline constexpr uint32_t MaskFor(bool is64) { return is64 ? mask64 : mask32; }

// The handle value of a root name, or none for a name outside the table.
std::optional<uint32_t> RootHandle(std::string_view root);

class Registry final : public model::RegistryFetcher {
public:
    model::FetchResult FetchKVs(const model::RegEntry& entry, bool is64) override;
    bool Is64BitWindows() override;
    bool IsKeyExists(const model::RegEntry& entry, bool is64) override;
};

}  // namespace regscout::winreg
