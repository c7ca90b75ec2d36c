// Program paths (UTF-8) to the UTF-16 paths Win32 file calls take, long paths included.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform::win32 {

// The path for a Win32 file call. A path whose full form reaches MAX_PATH characters, or any path when
// extended is set, becomes its full form with the \\?\ (or \\?\UNC\) prefix, "/" turned into "\" and "."
// and ".." resolved, so that length limits no longer apply. Other paths are passed on as given. A path
// holding a NUL character fails with op and the system's invalid-name text. Under WOW64 a path through
// <windows>\Sysnative becomes the same path through <windows>\System32: the callers switch redirection off,
// and the alias may not resolve then.
common::Result<std::wstring> ToWin32Path(std::string_view path, std::string_view op, bool extended = false);

// A UTF-16 path for messages, without the \\?\ prefix.
std::string DisplayPath(std::wstring_view path);

// "op path: reason" for a Win32 error code.
common::Error PathError(std::string_view op, std::string_view path, unsigned long code);

}  // namespace platform::win32
