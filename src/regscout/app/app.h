// The registry plugin's fixed names.
#pragma once

namespace regscout::app {

inline constexpr const char* ConfigFile = "registry_agent_plugin_cfg.json";
inline constexpr const char* LogFile = "hvx_registry_agent_plugin.log";
inline constexpr const char* ServiceName = "REGISTRY-PLUGIN";

}  // namespace regscout::app
