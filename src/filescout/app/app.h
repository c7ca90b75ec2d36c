// Application constants of the filesystem plugin.
#pragma once

namespace filescout::app {

// Default configuration file, relative to the working directory.
inline constexpr char ConfigFile[] = "filesystem_agent_plugin_cfg.json";
// Default log file path; accepted at start-up and otherwise unused (logs go to standard error).
inline constexpr char LogFile[] = "hvx_filesystem_agent_plugin.log";
inline constexpr char ServiceName[] = "FILESYSTEM-PLUGIN";
// An environment reference in a requested path. handler/envref.cpp matches exactly this by hand, so that
// no regular expression is compiled for a request; the text is the rule it follows.
inline constexpr char EnvVariableRegExp[] = "(%+\\w+%)|(\\$+\\w+)";

}  // namespace filescout::app
