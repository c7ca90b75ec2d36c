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
        if (!n) return false;
        if (*n == 0) break;
        got += *n;
    }
    // A hive cut inside its signature is still a hive, which the hive reader reports as cut short.
    return got > 0 && std::string_view("regf").starts_with(std::string_view(head, got));
}

}  // namespace regscout::hivefile
