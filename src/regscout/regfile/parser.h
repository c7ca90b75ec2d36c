// Reads registry exports (.reg files as the registry editor writes them) item by item: [key] and [-key] lines,
// and value lines with their data. One pass checks a whole export; a later one may resume at any [key] line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "regscout/regfile/hive.h"
#include "regscout/regfile/lines.h"

namespace regscout::regfile {

// What the header told: how the rest of the file reads.
struct ExportFormat {
    Encoding encoding = Encoding::Utf8;
    bool regedit4 = false;  // "REGEDIT4": text is UTF-8 or else Windows-1252, and hex strings are narrow
};

// A [ROOT\path] or [-ROOT\path] line.
struct KeyLine {
    std::string_view root;  // the root's name as the registry spells it, whatever the file's case
    std::string path;       // the levels below the root as written, joined by "\"; empty for the root itself
    bool remove = false;
};

// A "name"=data, @=data or "name"=- line.
struct ValueLine {
    HiveValue value;  // name; type, and bytes when the data was wanted (see ExportParser::keep)
    bool remove = false;
};

class ExportParser {
public:
    enum class Item { End, Key, Value };

    // Starts at the beginning of the export and reads its header. Errors read "<fileName>:<line>: <what>".
    static common::Result<ExportParser> Open(ReadAt read, std::string fileName);
    // Resumes at offset, the start of a [key] line found by an earlier pass over the same bytes.
    ExportParser(ReadAt read, const ExportFormat& format, uint64_t offset, std::string fileName, size_t firstRead);

    common::Result<Item> Next();
    const KeyLine& Key() const { return key_; }
    ValueLine& Value() { return value_; }
    uint64_t ItemOffset() const { return itemOffset_; }  // where the last item's line starts
    const ExportFormat& Format() const { return format_; }

    // Whether a value's data is wanted, by its name; unwanted data is checked, not kept. Unset keeps all.
    std::function<bool(std::string_view name)> keep;

private:
    ExportParser(LineReader lines, std::string fileName);
    std::unexpected<common::Error> fail(std::string_view what) const;
    std::unexpected<common::Error> failAt(uint64_t line, std::string_view what) const;
    common::Status readHeader();
    common::Status keyLine(std::string_view s);
    common::Result<std::string> quoted(std::string_view& s);
    common::Status valueLine(std::string_view s);
    common::Status valueData(std::string_view s, bool keepData);
    common::Status hexBytes(std::string_view s, std::string* out);

    LineReader lines_;
    std::string file_;
    ExportFormat format_;
    KeyLine key_;
    ValueLine value_;
    uint64_t itemOffset_ = 0;
    bool haveKey_ = false;
};

// Whether error is Open's answer for a file whose first line is no export's header: not an export at all.
bool IsNotAnExport(const common::Error& error, const std::string& fileName);

// Parses a whole export held in memory into a tree (tests and fixtures; the program reads through an index).
common::Result<Hive> ParseExport(std::string_view bytes, std::string_view fileName);

// Reads the file at path and parses it; a read error reads "<what> <path>: <reason>".
common::Result<Hive> LoadExportFile(const std::string& path);

// Reads bytes from memory, as a file would be read.
ReadAt MemoryReader(std::string_view bytes);

}  // namespace regscout::regfile
