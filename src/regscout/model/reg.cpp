// The two path forms of a requested key.
#include "regscout/model/reg.h"

#include <algorithm>

namespace regscout::model {
namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string RegEntry::FullPath() const {
    if (std::all_of(Key.begin(), Key.end(), isSpace)) return Root;
    return Root + "\\" + Key;
}

std::string RegEntry::WinPath() const {
    std::string path = Key;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

}  // namespace regscout::model
