// The JSON document type for input whose object members are read in document order.
#pragma once

#include <nlohmann/json.hpp>

namespace common {

// Members in document order. A key that occurs twice moves to its later place (ordered_json would keep the
// first place with the later value), so that a decoder walking the members meets each one where it last
// occurred, as a stream decoder would. Only the parser inserts through operator[] here.
template <class Key, class T, class Less = std::less<Key>, class Alloc = std::allocator<std::pair<const Key, T>>>
struct lastPlaceMap : nlohmann::ordered_map<Key, T, Less, Alloc> {
    using nlohmann::ordered_map<Key, T, Less, Alloc>::ordered_map;
    T& operator[](const Key& key) {
        this->erase(key);
        return this->emplace(key, T{}).first->second;
    }
};

using JsonInput = nlohmann::basic_json<lastPlaceMap>;

}  // namespace common
