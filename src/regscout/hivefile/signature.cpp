// Telling a registry hive file from a registry export.
#include "regscout/hivefile/signature.h"

#include "platform/readfile.h"

namespace regscout::hivefile {

bool HasHiveSignature(const std::string& path) {
    // Opened as a start-up file, so that a FIFO or a device named here is not waited on.
    auto file = platform::OpenRegularFile(path);
    if (!file) return false;
    char head[4] = {};
    size_t got = 0;
    while (got < sizeof head) {
        auto n = (*file)->Read(std::span<char>(head + got, sizeof head - got));
        if (!n || *n == 0) return false;
        got += *n;
    }
    return std::string_view(head, sizeof head) == "regf";
}

}  // namespace regscout::hivefile
