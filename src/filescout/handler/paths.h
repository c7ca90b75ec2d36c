// The task input's list of paths, read from its JSON text as events: no document tree, no list held.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"

namespace filescout::handler {

// A checked JSON array of paths. The paths are read again from the text, one at a time, when they are
// walked, so that the memory of a long list is its text alone.
class PathList {
public:
    size_t size() const { return count_; }
    // Calls each with every path in order; an element that is null gives the empty path.
    void ForEach(const std::function<void(std::string&)>& each) const;
    // The checked JSON text the paths are read from.
    const std::string& Text() const { return json_; }

private:
    friend common::Result<PathList> DecodePaths(std::string json);
    std::string json_;
    size_t count_ = 0;
};

// Checks json as an array whose elements are strings or null, and keeps it. Errors: the JSON syntax
// error, "task input is not a JSON array of paths (found object)", "task input element 3 is not a path
// (found number)".
common::Result<PathList> DecodePaths(std::string json);

}  // namespace filescout::handler
