// The read-only hive reader: the base block, cells checked against the hive bins before use, keys looked up
// through their subkey lists by name, values through their key's value list, big values from their segments.
// Damage (a cell outside the bins, a list that points back on itself, a count that does not fit its cell) makes
// that key or value missing and is reported through the damage callback; nothing is read past the bins.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "regscout/hivefile/names.h"
#include "regscout/hivefile/source.h"

namespace regscout::hivefile {

// What the reader needs of the base block.
struct BaseBlock {
    uint32_t minor = 0;
    uint32_t rootCell = 0;
    uint32_t binsSize = 0;  // bytes of hive bins from file offset 4096 on
};

// The base block's fields, checked: signature, version 1.2 and later, a primary file, bins size. The error
// says what is wrong ("unsupported ..." or "damaged ...", without the file's name).
common::Result<BaseBlock> ParseBaseBlock(std::span<const uint8_t> bytes);

struct HiveKeyNode {
    uint32_t cell = 0;
    uint16_t flags = 0;
    uint32_t subkeyCount = 0;
    uint32_t subkeyList = 0;
    uint32_t valueCount = 0;
    uint32_t valueList = 0;
    StoredName name;
};

struct HiveValueNode {
    uint32_t cell = 0;
    StoredName name;
    uint32_t type = 0;
    uint32_t rawSize = 0;  // bit 31: the data sits in dataCell itself
    uint32_t dataCell = 0;
};

class HiveReader {
public:
    using DamageFn = std::function<void(const std::string&)>;

    HiveReader(HiveSource& source, BaseBlock base, DamageFn damage);

    // The key at cell; none when it is damaged or cannot be read.
    std::optional<HiveKeyNode> Key(uint32_t cell);
    std::optional<HiveKeyNode> Root() { return Key(base_.rootCell); }
    // Whether the key's subkey list is whole: its cell, signature and counts (the leaves under an index are
    // not read).
    bool SubkeyListReadable(const HiveKeyNode& key);

    // The first subkey whose name is the same as name; none when there is none (or the list is damaged).
    std::optional<HiveKeyNode> Subkey(const HiveKeyNode& parent, std::u16string_view name);
    // Every readable subkey, in list order, until take returns false.
    void Subkeys(const HiveKeyNode& parent, const std::function<bool(const HiveKeyNode&)>& take);
    // Every readable value, in list order, until take returns false.
    void Values(const HiveKeyNode& key, const std::function<bool(const HiveValueNode&)>& take);
    // The value's data bytes; none when they are damaged or cannot be read.
    std::optional<std::string> Data(const HiveValueNode& value);

    // Whether reading failed for good (the source's fault): answers given since are in doubt.
    bool Faulted() const { return source_.GetFault() != HiveSource::Fault::None; }

private:
    struct CellBytes {
        std::vector<uint8_t> bytes;  // the first bytes of the payload asked for
        uint32_t payload = 0;        // the payload's whole length
    };
    struct Leaf {
        char kind = 0;               // the signature's second letter: 'i' (li), 'f' (lf) or 'h' (lh)
        std::vector<uint32_t> keys;  // nk cells
        std::vector<uint32_t> hashes;  // lh only
    };
    enum class Search { Found, Absent, Broken };
    // Records whose names took a read of their own, met so far in one pass over a list. A list that names such a
    // record again names the same name again: the pass skips it, so that a list of many entries naming one record
    // with a long name costs no more than its entries.
    using Seen = std::unordered_set<uint32_t>;
    enum class Scan { Done, Stopped, Repeated };

    std::optional<CellBytes> cell(uint32_t offset, size_t want, const std::string& what);
    // n bytes of a checked cell's payload from its byte from (which the caller has checked against the payload).
    std::optional<std::vector<uint8_t>> payload(uint32_t offset, size_t from, size_t n);
    // A key or value record ("nk", "vk"): its fixed part and the name after it, whose length is the 16-bit field
    // at nameLengthAt, read whole; none when damaged, or when seen already holds it (repeat is then set).
    std::optional<CellBytes> namedRecord(uint32_t offset, const char (&signature)[3], size_t fixed, size_t nameLengthAt,
                                         const std::string& what, Seen* seen, bool* repeat);
    std::optional<HiveKeyNode> key(uint32_t offset, Seen* seen, bool* repeat);
    bool damaged(const std::string& what, uint32_t offset, const std::string& why);
    std::optional<Leaf> leaf(uint32_t offset, const std::string& what, bool lastOnly = false);
    // The leaves of a key's list: the list itself, or the leaves an index names (each read on demand).
    std::optional<std::vector<uint32_t>> leafCells(const HiveKeyNode& parent, std::optional<Leaf>& single);
    Search searchLeaf(const Leaf& leaf, std::u16string_view name, std::optional<HiveKeyNode>& found);
    Search search(const HiveKeyNode& parent, std::u16string_view name, std::optional<HiveKeyNode>& found);
    // Every subkey in list order until take returns false (Stopped). A leaf that the list names a second time is
    // damage: with stopAtRepeat the scan ends there (Repeated), else it goes on without it.
    Scan scan(const HiveKeyNode& parent, const std::function<bool(const HiveKeyNode&)>& take, bool stopAtRepeat);
    std::optional<HiveValueNode> value(uint32_t cell, Seen* seen, bool* repeat);
    std::optional<std::string> bigData(const HiveValueNode& value, uint32_t length);

    HiveSource& source_;
    BaseBlock base_;
    DamageFn damage_;
};

}  // namespace regscout::hivefile
