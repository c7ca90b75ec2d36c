// Application constants of the filesystem plugin.
#pragma once

#include <string_view>

namespace filescout::app {

// Default configuration file, relative to the working directory.
inline constexpr std::string_view ConfigFile = "filesystem_agent_plugin_cfg.json";
// Default log file path; accepted at start-up and otherwise unused (logs go to standard error).
inline constexpr std::string_view LogFile = "hvx_filesystem_agent_plugin.log";
inline constexpr std::string_view ServiceName = "FILESYSTEM-PLUGIN";
// An environment reference in a requested path. handler/envref.cpp matches it by hand, so nothing is
// compiled at start-up; the text is kept for the log and for anyone reading the rule.
inline constexpr std::string_view EnvVariableRegExp = "(%+\\w+%)|(\\$+\\w+)";

}  // namespace filescout::app
