// The case-folding table of registry names, generated at build time from the Unicode Character Database
// (cmake/foldtable/generate.cmake): each UTF-16 unit's representative of its case class.
#pragma once

#include <cstdint>

namespace regscout::regfile::foldtable {

// The representative of unit u is (u + deltas[blockOf[u >> 6] * 64 + (u & 63])) mod 65536.
extern const uint8_t blockOf[1024];
extern const uint16_t deltas[];

inline char16_t Fold(char16_t u) {
    return static_cast<char16_t>(u + deltas[blockOf[u >> 6] * 64u + (u & 63u)]);
}

}  // namespace regscout::regfile::foldtable
