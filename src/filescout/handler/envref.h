// Expansion of one environment-variable reference ("%NAME%" or "$NAME") in a requested path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace filescout::handler {

// The leftmost match of app::EnvVariableRegExp in path, matched by hand with the same meaning: one or more
// "%", one or more word characters (ASCII letters, digits, "_") and a "%"; or one or more "$" followed by
// one or more word characters; both repetitions greedy. None when the path holds no reference. Linear time.
std::optional<std::string_view> findEnvReference(std::string_view path);

// The path with its first reference expanded, or none when it has none or the variable is unset or empty.
std::optional<std::string> isPathWithEnvVariable(std::string_view path);

// Every occurrence of matched in path replaced, in one pass from the left, by the value of the variable
// that matched names once its sign characters are trimmed from both ends. None when that value is empty, or
// when the expanded path would grow past 1 MiB (longer than any system can name: not looked up expanded).
std::optional<std::string> replaceEnvVariable(std::string_view path, std::string_view matched, char sign);

}  // namespace filescout::handler
