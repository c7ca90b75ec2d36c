// CurrentControlSet in a SYSTEM hive: a link the running system makes at boot and never stores in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "regscout/hivefile/mount.h"

namespace regscout::hivefile {

// The name that stands for the link, at the SYSTEM hive's root.
inline constexpr std::string_view CurrentControlSet = "CurrentControlSet";

// Whether a hive mounted here is the one whose root holds the link: HKEY_LOCAL_MACHINE\SYSTEM.
bool IsSystemHiveMount(const Mount& mount);

// The control set that the value Select\Current (its type number and raw bytes) names, as "ControlSet001" for
// 1; none when the value is not a 4-byte REG_DWORD, which leaves the link unresolved (missing).
std::optional<std::string> ControlSetName(uint32_t type, std::string_view data);

}  // namespace regscout::hivefile
