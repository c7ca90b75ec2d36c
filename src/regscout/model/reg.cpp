// The two path forms of a requested key, and the answer for a key that could not be opened.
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
    if (KeepSlashes) return path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

FetchResult KeyNotOpened(const RegEntry& entry, common::Error error) {
    FetchResult result;
    for (const std::string& name : entry.Values) result.values[name] = {name, "", false};
    result.error = std::move(error);
    return result;
}

common::Error KeyNotFound() { return common::Error("The system cannot find the file specified."); }

}  // namespace regscout::model
