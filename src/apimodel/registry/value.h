// The result for one requested registry value.
#pragma once

#include <string>

namespace registry {

struct Value {
    std::string Name;   // the value name as it was requested
    std::string Data;   // the value's data as text; empty when it does not exist
    bool Exist = false; // found and read as one of the supported types
};

}  // namespace registry
