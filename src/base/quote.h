// Input shown inside error texts and log lines: escaped so that the text stays one readable line, and cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Input is shown up to this many bytes; a longer one is cut and ends in "...".
inline constexpr size_t maxShownBytes = 256;

// s with tabs, line breaks, other control bytes and bytes that are not UTF-8 escaped ("\t", "\n", "\r",
// "\x01"); with quoteMarks also double quotes and backslashes ("\"", "\\"). Valid UTF-8 stays as it is.
std::string Escaped(std::string_view s, bool quoteMarks);

// s escaped with quote marks, between double quotes: "C:\\x\"y" for C:\x"y.
std::string Quoted(std::string_view s);

// s between double quotes byte by byte, as the duration parser's errors quote their input: a backslash
// before " and \, every byte below 0x20 or from 0x80 up as \xNN (lower-case hex; so é is "\xc3\xa9"),
// every other byte (DEL included) as it is. Cut at maxShownBytes like Escaped.
std::string QuotedBytes(std::string_view s);

}  // namespace common
