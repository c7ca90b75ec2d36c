// Path separators of the target system.
#pragma once

namespace platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr bool kBackslashSeparates = true;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr bool kBackslashSeparates = false;
#endif

inline constexpr bool IsPathSeparator(char c) { return c == '/' || (kBackslashSeparates && c == '\\'); }

}  // namespace platform
