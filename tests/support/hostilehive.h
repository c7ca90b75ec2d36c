// Hives and logs built to cost a reader that trusts them far more than their size: lists and segments that name
// one cell over and over, a list in a cell far larger than its entries, a log entry that claims 4 GiB. Portable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport::hostile {

// Appends to a whole hive file a bin holding one used cell for each payload, sized to whole pages (the rest a
// free cell), and updates the base block; the cells' offsets.
std::vector<uint32_t> AppendCells(std::string& hive, const std::vector<std::string>& payloads);

// A hive of about 800 KB: its root key's subkey list is an `ri` of 65,535 entries that all name one `lh` leaf
// of 65,535 entries that all name the root's one subkey, "Only".
std::string AmplifiedIndex();

// A hive whose root key holds "Small" (REG_BINARY "small") and "Big", a REG_BINARY value of 65,535 x 16,344
// bytes whose 65,535 `db` segments all name one cell.
std::string AmplifiedBigValue();

// Writes at path a hive whose root key's subkey list is a one-entry `lh` naming "Only" at the start of a cell of
// 256 MiB (the rest of the cell is left to the file system: sparse where it can be). An error text, or "".
std::string WriteOversizedListHive(const std::string& path);

// Writes at path a dirty hive whose root key holds "Only", and beside it path + ".LOG1": 6 GiB long, sparse,
// holding one entry whose header hash is right and which claims 4 GiB (less a sector) over the first page. An
// error text, or "".
std::string WriteSparseLogHive(const std::string& path);

// Writes at path a dirty hive whose root key holds "Only", and beside it path + ".LOG": an old-format log of
// its time whose dirty vector marks every page of 300 MiB of bins, the pages (zeros) sparse. An error text, or "".
std::string WriteHugeOldLogHive(const std::string& path);

}  // namespace testsupport::hostile
