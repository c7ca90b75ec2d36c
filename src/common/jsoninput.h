// The JSON document type for input whose object members are read in document order.
#pragma once

#include <nlohmann/json.hpp>

namespace common {

// Members in document order, every one of them: a key that occurs twice is kept twice (ordered_json keeps one
// place with the later value), so that a decoder walking the members applies each one where it occurs, as a
// stream decoder does, and a repeated object adds to what the earlier one set instead of replacing it. Only
// the parser inserts through operator[] here; lookups by key see the first of repeated members.
template <class Key, class T, class Less = std::less<Key>, class Alloc = std::allocator<std::pair<const Key, T>>>
struct documentOrderMap : nlohmann::ordered_map<Key, T, Less, Alloc> {
    using nlohmann::ordered_map<Key, T, Less, Alloc>::ordered_map;
    T& operator[](const Key& key) { return this->emplace_back(key, T{}).second; }
};

using JsonInput = nlohmann::basic_json<documentOrderMap>;

}  // namespace common
