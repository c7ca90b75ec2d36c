// The task input's list of registry entries, read from its JSON text as events: no document tree, no list held.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "regscout/model/reg.h"

namespace regscout::handler {

// A checked JSON array of registry entries. The entries are read again from the text, one at a time, when
// they are walked, so that the memory of a long list is its text alone.
class EntryList {
public:
    size_t size() const { return count_; }
    // Calls each with every entry in order.
    void ForEach(const std::function<void(const model::RegEntry&)>& each) const;
    // Every entry at once (for callers that want the list itself).
    std::vector<model::RegEntry> All() const;
    // The checked JSON text the entries are read from.
    const std::string& Text() const { return json_; }

private:
    friend common::Result<EntryList> DecodeEntryList(std::string json);
    std::string json_;
    size_t count_ = 0;
};

// Checks json as null or an array of entries: objects whose keys "root", "key" and "values" match in any
// case (later ones win), other keys ignored, null keeping a text and clearing "values"; an element that is
// null is an empty entry. The error is the JSON syntax error or one that names the element at fault:
// "registry entry 2: \"values\" is not a list of value names (found string)".
common::Result<EntryList> DecodeEntryList(std::string json);

// DecodeEntryList, with the entries as a list.
common::Result<std::vector<model::RegEntry>> DecodeEntries(std::string_view json);

}  // namespace regscout::handler
