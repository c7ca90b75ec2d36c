// Configuration loading shared by the plugins: defaults, then environment variables, then a JSON file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "common/config/cleanpath.h"

namespace config {

// One text setting: where it sits in the JSON file, which variables may set it, and its default.
struct Leaf {
    std::vector<std::string> jsonPath;      // e.g. {"pluginPath", "command"}
    std::vector<std::string> envNames;      // looked up in this order; the first one that is set wins
    std::optional<std::string> defaultValue;
    std::string* target;
};

// Lookup names of a leaf with a declared variable name: the composed name (prefix, the upper-cased enclosing
// field when the leaf is nested, the declared name, joined with "_"), then the declared name alone.
// ComposedEnvNames("FSO", "pluginPath", "FSO_COMMAND_PATH") gives FSO_PLUGINPATH_FSO_COMMAND_PATH, FSO_COMMAND_PATH.
std::vector<std::string> ComposedEnvNames(const std::string& prefix, const std::string& outerField,
                                          const std::string& declared);
// The one lookup name of a leaf without a declared name: FieldEnvName("REG", "logLevel") gives REG_LOGLEVEL.
std::string FieldEnvName(const std::string& prefix, const std::string& field);

// Fills every leaf from the environment (or its default), then reads the first JSON value of the file at the
// lexically cleaned path over it: keys match without regard to case, unknown keys are ignored, null keeps
// a value. Logs its steps through the factory's logger. The error is the read or decode error
// ("EOF" for an empty file).
common::Status ReadConfigFromJSON(const std::string& path, std::span<const Leaf> leaves);

}  // namespace config
