// Reads registry exports (.reg files as the registry editor writes them) into an in-memory registry.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "regscout/regfile/hive.h"

namespace regscout::regfile {

// Largest export read; a bound against hostile or mistaken input.
inline constexpr size_t maxExportBytes = 64u << 20;

// Parses an export: "Windows Registry Editor Version 5.00" (UTF-16LE with BOM, or UTF-8 with or without BOM)
// or "REGEDIT4". Errors read "<fileName>:<line>: <what>".
common::Result<Hive> ParseExport(std::string_view bytes, std::string_view fileName);

// Reads the file at path (UTF-8) and parses it; a read error reads "<path>: <what>".
common::Result<Hive> LoadExportFile(const std::string& path);

}  // namespace regscout::regfile
