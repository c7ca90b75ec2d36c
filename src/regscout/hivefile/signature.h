// Telling a registry hive file from a registry export by its first bytes.
#pragma once

#include <string>

namespace regscout::hivefile {

// True when the file at path (UTF-8) starts with the hive signature "regf", or is cut short inside it (a
// non-empty file holding only its first bytes); false when it does not or cannot be read (the export reader
// then reports why).
bool HasHiveSignature(const std::string& path);

}  // namespace regscout::hivefile
