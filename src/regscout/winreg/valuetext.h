// The text of a registry value's data by its type, shared by the live reader and the export reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace regscout::winreg {

// Value type numbers as the registry defines them.
inline constexpr uint32_t REG_NONE = 0, REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4,
                          REG_DWORD_BIG_ENDIAN = 5, REG_LINK = 6, REG_MULTI_SZ = 7, REG_QWORD = 11;

// Whether values of this type are read at all; the others are reported as not existing without a read.
bool IsSupportedType(uint32_t type);

// The data as text: strings up to their first NUL, binary bytes as they are, DWORD/QWORD (exactly 4/8 bytes,
// little-endian) in decimal, multi-strings joined with ",". A multi-string's one final NUL is dropped, every
// other NUL ends a string, and units after the last NUL are a string of their own. None for an unsupported
// type or a wrong length.
std::optional<std::string> ValueText(uint32_t type, std::string_view bytes);

// UTF-16LE bytes (an odd last byte ignored) to UTF-8, every unpaired surrogate as U+FFFD.
std::string Utf16leToUtf8(std::string_view bytes);

}  // namespace regscout::winreg
