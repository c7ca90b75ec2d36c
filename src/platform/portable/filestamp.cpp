// Naming the part of a file's stamp that changed.
#include "platform/inputfile.h"

namespace platform {

std::string StampDifference(const FileStamp& before, const FileStamp& now) {
    if (before.size != now.size) {
        return "size " + std::to_string(before.size) + " bytes, now " + std::to_string(now.size);
    }
    if (before.lastWriteTime != now.lastWriteTime) return "last-write time differs";
    if (before.changeTime != now.changeTime) return "change time differs";
    return "";
}

}  // namespace platform
