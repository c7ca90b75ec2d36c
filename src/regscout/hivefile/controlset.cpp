// Resolving CurrentControlSet in a SYSTEM hive.
#include "regscout/hivefile/controlset.h"

#include <cstdio>

#include "regscout/regfile/hive.h"
#include "regscout/winreg/valuetext.h"

namespace regscout::hivefile {

// Recognises the mount whose root holds the link, and turns a raw value into a control set's key
// name. The root must match exactly, while the single level matches in any case.
bool IsSystemHiveMount(const Mount& mount) {
    return mount.root == "HKEY_LOCAL_MACHINE" && mount.levels.size() == 1 &&
           regfile::FoldCase(mount.levels[0]) == regfile::FoldCase("SYSTEM");
}

std::optional<std::string> ControlSetName(uint32_t type, std::string_view data) {
    if (type != winreg::REG_DWORD || data.size() != 4) return std::nullopt;
    uint32_t number = 0;
    // Goes from the last byte down, as the data is little-endian: 02 00 00 00 gives 2, so
    // ControlSet002. The cast stops bytes from 0x80 up being sign-extended.
    for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(data[i]);
    char name[32];
    std::snprintf(name, sizeof name, "ControlSet%03u", static_cast<unsigned>(number));
    return name;
}

}  // namespace regscout::hivefile
