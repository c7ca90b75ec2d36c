// Splitting a Windows command line into arguments, by the rules the C runtime uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program name runs to the next blank, or between quotes with no escapes. Then blanks and tabs separate
// arguments; quotes group; 2n backslashes before a quote give n backslashes and the quote groups, 2n+1 give n
// and a literal quote; "" inside quotes gives a literal quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace platform
