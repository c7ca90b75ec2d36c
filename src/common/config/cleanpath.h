// Lexical cleaning of the configuration file's path, by the path syntax of either system.
#pragma once

#include <string>
#include <string_view>

#include "platform/path.h"

namespace config {

enum class PathSyntax { Posix, Windows };
inline constexpr PathSyntax NativePathSyntax = platform::kBackslashSeparates ? PathSyntax::Windows : PathSyntax::Posix;

// Repeated separators, "." and ".." elements resolved; "" becomes ".". POSIX: "/" separates. Windows: "/" and
// "\" separate and "\" is written; the volume is kept as it is and ".." never climbs above it: a drive
// ("C:", also drive-relative as in "C:a\b"), a UNC share ("\\server\share") or a device ("\\.\C:",
// "\\.\UNC\server\share"). A verbatim path ("\\?\C:\...", "\\?\UNC\...") is given back unchanged: the
// system takes it as it is, "." and ".." included, so cleaning would change which file it names.
std::string CleanPath(std::string_view path, PathSyntax syntax);

// CleanPath by the syntax of the system the program runs on.
inline std::string CleanPath(std::string_view path) { return CleanPath(path, NativePathSyntax); }

}  // namespace config
