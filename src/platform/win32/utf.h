// UTF-8 in the program, UTF-16 at the Win32 boundary.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// Converts UTF-8 to UTF-16; invalid bytes become U+FFFD. NUL characters are kept.
std::wstring Widen(std::string_view utf8);
// Converts UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);
// The message text of a Win32 error code, without a trailing line break.
std::string ErrorText(unsigned long code);

}  // namespace platform::win32
