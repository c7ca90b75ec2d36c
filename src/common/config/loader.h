// Configuration loading shared by the plugins: defaults, then environment variables, then a JSON file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/base/error.h"

namespace config {

// One text setting: where it sits in the JSON file, which variables may set it, and its default.
struct Leaf {
    std::vector<std::string> jsonPath;      // e.g. {"pluginPath", "command"}
    std::vector<std::string> envNames;      // looked up in this order; the first one that is set wins
    std::optional<std::string> defaultValue;
    std::string* target;
};

// The environment names of a leaf: prefix_OUTERFIELD_declared then declared for a nested leaf with a
// declared name, prefix_OUTERFIELD... composed by the same rule otherwise (see the plugins' tables).
std::vector<std::string> ComposedEnvNames(const std::string& prefix, const std::string& outerField,
                                          const std::string& declared);

// Fills every leaf from the environment (or its default), then reads the first JSON value of the file at the
// lexically cleaned path over it: keys match without regard to case, unknown keys are ignored, null keeps
// a value. Logs its steps through the factory's logger. The error is the read or decode error
// ("EOF" for an empty file).
common::Status ReadConfigFromJSON(const std::string& path, std::span<const Leaf> leaves);

// Lexical path cleaning: repeated separators, "." and ".." elements resolved; "" becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace config
