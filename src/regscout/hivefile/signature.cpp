// Telling a registry hive file from a registry export.
#include "regscout/hivefile/signature.h"

#include <filesystem>
#include <fstream>

namespace regscout::hivefile {

bool HasHiveSignature(const std::string& path) {
    std::filesystem::path p(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
    std::ifstream in(p, std::ios::binary);
    char head[4] = {};
    return in.read(head, sizeof head) && std::string_view(head, sizeof head) == "regf";
}

}  // namespace regscout::hivefile
