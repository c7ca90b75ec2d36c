// The Sysnative alias of the system directory, for a 32-bit program that has switched WOW64 redirection off.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::portable {

// A 32-bit program under WOW64 reaches the real system directory through <windows>\Sysnative, an alias
// the redirector provides; with redirection off (as this program keeps it) the alias may not resolve, while
// <windows>\System32 is the real directory. Gives path with that one component replaced by System32 when
// underWow64 is set and path is <windowsDir>\Sysnative or lies below it; otherwise none. Names compare
// without regard to ASCII letter case. "/" separates as a backslash does, except in the verbatim form
// (the \\?\ prefix), which the system takes as it is. \\?\ and \\.\ prefixes are kept. Only the
// directory directly below the Windows directory is the alias: C:\Windows\Temp\Sysnative is an ordinary name.
std::optional<std::wstring> SysnativeToSystem32(std::wstring_view path, std::wstring_view windowsDir, bool underWow64);

}  // namespace platform::portable
