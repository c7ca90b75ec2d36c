// Cells are read where they are needed and checked before use; nothing of the hive is read at start-up beyond
// the base block, the first bin's header and the root key, so a request costs what its own lookups cost.
#include "regscout/hivefile/reader.h"

#include <algorithm>
#include <cstdio>

#include "regscout/hivefile/cursor.h"

namespace regscout::hivefile {
namespace {

constexpr uint32_t noCell = 0xFFFFFFFF;
constexpr uint64_t binsStart = 4096;      // file offset of the first bin: cell offsets count from here
constexpr size_t firstRead = 512;         // payload bytes read with a cell's size: most key and value records
constexpr size_t keyFixed = 0x4C;         // a key record up to its name
constexpr size_t valueFixed = 0x14;       // a value record up to its name
constexpr size_t segmentBytes = 16344;    // data bytes of each big-value segment but the last
constexpr uint16_t keyCompressedName = 0x20, keyPredefinedHandle = 0x40;
constexpr uint16_t valueCompressedName = 0x1, valueTombstone = 0x2;

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
    return text;
}

}  // namespace

common::Result<BaseBlock> ParseBaseBlock(std::span<const uint8_t> bytes) {
    Cursor c(bytes);
    if (c.Size() < 4096 || !c.Is(0, "re") || !c.Is(2, "gf")) return common::Fail("damaged registry hive: no \"regf\" base block");
    uint32_t major = *c.U32(20), minor = *c.U32(24), type = *c.U32(28), format = *c.U32(32);
    if (major != 1 || minor < 2) {
        return common::Fail("unsupported registry hive: version " + std::to_string(major) + "." + std::to_string(minor));
    }
    if (type != 0) {
        return common::Fail("unsupported registry hive: file type " + std::to_string(type) +
                            " (a transaction log, not a primary hive file)");
    }
    if (format != 1) return common::Fail("unsupported registry hive: file format " + std::to_string(format));
    BaseBlock base{minor, *c.U32(36), *c.U32(40)};
    if (base.binsSize == 0 || base.binsSize % 4096 != 0) {
        return common::Fail("damaged registry hive: hive bins size " + std::to_string(base.binsSize) +
                            " is not a whole number of 4096-byte pages");
    }
    return base;
}

HiveReader::HiveReader(HiveSource& source, BaseBlock base, DamageFn damage)
    : source_(source), base_(base), damage_(std::move(damage)) {}

bool HiveReader::damaged(const std::string& what, uint32_t offset, const std::string& why) {
    if (damage_) damage_(what + " at cell " + hex(offset) + ": " + why);
    return false;
}

std::optional<HiveReader::CellBytes> HiveReader::cell(uint32_t offset, size_t want, const std::string& what) {
    // A cell starts on an 8-byte boundary inside the bins, past the first bin's header, with room for its size.
    if (offset == noCell || offset % 8 != 0 || offset < 32 || offset > base_.binsSize - 8) {
        damaged(what, offset, "outside the hive bins");
        return std::nullopt;
    }
    const size_t room = base_.binsSize - offset;  // bytes from the cell to the end of the bins
    const size_t head = std::min(room, 4 + std::min(want, firstRead));
    CellBytes c;
    c.bytes.resize(head);
    if (!source_.Read(binsStart + offset, c.bytes)) return std::nullopt;
    const auto size = static_cast<int32_t>(*Cursor(c.bytes).U32(0));
    if (size >= 0) {
        damaged(what, offset, "not a cell in use");
        return std::nullopt;
    }
    const int64_t length = -static_cast<int64_t>(size);
    if (length < 8 || length % 8 != 0 || static_cast<uint64_t>(length) > room) {
        damaged(what, offset, "cell size " + std::to_string(length) + " does not fit the hive bins");
        return std::nullopt;
    }
    c.payload = static_cast<uint32_t>(length - 4);
    const size_t n = std::min<size_t>(want, c.payload);
    if (n + 4 > head) {
        c.bytes.resize(n + 4);
        if (!source_.Read(binsStart + offset + head, std::span(c.bytes).subspan(head))) return std::nullopt;
    }
    c.bytes.erase(c.bytes.begin(), c.bytes.begin() + 4);
    c.bytes.resize(n);
    return c;
}

std::optional<std::vector<uint8_t>> HiveReader::payload(uint32_t offset, size_t from, size_t n) {
    std::vector<uint8_t> out(n);
    if (n > 0 && !source_.Read(binsStart + offset + 4 + from, out)) return std::nullopt;
    return out;
}

std::optional<HiveReader::CellBytes> HiveReader::namedRecord(uint32_t offset, const char (&signature)[3], size_t fixed,
                                                             size_t nameLengthAt, const std::string& what, Seen* seen,
                                                             bool* repeat) {
    auto c = cell(offset, fixed + 256, what);
    if (!c) return std::nullopt;
    Cursor r(c->bytes);
    if (!r.Is(0, signature)) return damaged(what, offset, "not a " + what + " record"), std::nullopt;
    if (c->payload < fixed) return damaged(what, offset, "a " + what + " record longer than its cell"), std::nullopt;
    const uint16_t nameLength = *r.U16(nameLengthAt);
    if (fixed + nameLength > c->payload) return damaged(what, offset, "a name longer than its cell"), std::nullopt;
    if (fixed + nameLength > c->bytes.size()) {
        if (seen && !seen->insert(offset).second) {
            *repeat = true;
            return std::nullopt;
        }
        c = cell(offset, fixed + nameLength, what);
    }
    return c;
}

std::optional<HiveKeyNode> HiveReader::Key(uint32_t offset) { return key(offset, nullptr, nullptr); }

std::optional<HiveKeyNode> HiveReader::key(uint32_t offset, Seen* seen, bool* repeat) {
    auto c = namedRecord(offset, "nk", keyFixed, 0x48, "key", seen, repeat);
    if (!c) return std::nullopt;
    Cursor k(c->bytes);
    const uint16_t nameLength = *k.U16(0x48);
    HiveKeyNode node;
    node.cell = offset;
    node.flags = *k.U16(0x02);
    node.subkeyCount = *k.U32(0x14);
    node.subkeyList = *k.U32(0x1C);
    node.valueCount = *k.U32(0x24);
    node.valueList = *k.U32(0x28);
    node.name = DecodeName(*k.Bytes(keyFixed, nameLength), node.flags & keyCompressedName);
    return node;
}

// One leaf, or none when damaged: an index where a leaf belongs (a list that would point back on itself), an
// unknown signature, or a count that does not fit the cell. Only the entries the count gives are read, whatever
// the cell's size; with lastOnly, only the last one.
std::optional<HiveReader::Leaf> HiveReader::leaf(uint32_t offset, const std::string& what, bool lastOnly) {
    auto c = cell(offset, 4, what);
    if (!c) return std::nullopt;
    Cursor l(c->bytes);
    Leaf leaf;
    if (l.Is(0, "ri")) return damaged(what, offset, "an index where a leaf belongs"), std::nullopt;
    if (l.Is(0, "li") || l.Is(0, "lf") || l.Is(0, "lh")) {
        leaf.kind = static_cast<char>(c->bytes[1]);
    } else {
        return damaged(what, offset, "not a subkey list"), std::nullopt;
    }
    const size_t count = *l.U16(2);
    const size_t step = leaf.kind == 'i' ? 4 : 8;
    if (4 + count * step > c->payload) {
        return damaged(what, offset, "count " + std::to_string(count) + " does not fit the cell"), std::nullopt;
    }
    if (lastOnly) {
        if (count == 0) return leaf;
        auto last = payload(offset, 4 + step * (count - 1), 4);
        if (!last) return std::nullopt;
        leaf.keys.push_back(*Cursor(*last).U32(0));
        return leaf;
    }
    auto entries = payload(offset, 4, count * step);
    if (!entries) return std::nullopt;
    Cursor e(*entries);
    leaf.keys.resize(count);
    for (size_t i = 0; i < count; ++i) leaf.keys[i] = *e.U32(step * i);
    if (leaf.kind == 'h') {
        leaf.hashes.resize(count);
        for (size_t i = 0; i < count; ++i) leaf.hashes[i] = *e.U32(4 + step * i);
    }
    return leaf;
}

std::optional<std::vector<uint32_t>> HiveReader::leafCells(const HiveKeyNode& parent, std::optional<Leaf>& single) {
    if (parent.subkeyCount == 0) return std::vector<uint32_t>{};
    auto c = cell(parent.subkeyList, 4, "subkey list");
    if (!c) return std::nullopt;
    Cursor l(c->bytes);
    if (!l.Is(0, "ri")) {
        single = leaf(parent.subkeyList, "subkey list");
        if (!single) return std::nullopt;
        return std::vector<uint32_t>{parent.subkeyList};
    }
    const size_t count = *l.U16(2);
    if (4 + count * 4 > c->payload) {
        damaged("subkey index", parent.subkeyList, "count " + std::to_string(count) + " does not fit the cell");
        return std::nullopt;
    }
    auto entries = payload(parent.subkeyList, 4, count * 4);
    if (!entries) return std::nullopt;
    Cursor e(*entries);
    std::vector<uint32_t> leaves(count);
    for (size_t i = 0; i < count; ++i) leaves[i] = *e.U32(4 * i);
    return leaves;
}

bool HiveReader::SubkeyListReadable(const HiveKeyNode& key) {
    std::optional<Leaf> single;
    return leafCells(key, single).has_value();
}

// The element of the leaf with the name, by its hash or else by halving: the names met on the way must keep the
// order that halving relies on, or the leaf is out of order (Broken).
HiveReader::Search HiveReader::searchLeaf(const Leaf& leaf, std::u16string_view name,
                                          std::optional<HiveKeyNode>& found) {
    // An `lh` leaf names its keys' hashes: the keys of the name's hash are read first, and halving (which reads
    // a key at each step) is left for a name that none of them has.
    if (leaf.kind == 'h') {
        const uint32_t hash = NameHash(name);
        Seen seen;
        for (size_t i = 0; i < leaf.keys.size(); ++i) {
            if (leaf.hashes[i] != hash) continue;
            bool repeat = false;
            auto key = this->key(leaf.keys[i], &seen, &repeat);
            if (key && key->name.decodes && SameName(key->name.units, name)) {
                found = std::move(key);
                return Search::Found;
            }
        }
    }
    size_t lo = 0, hi = leaf.keys.size();
    std::optional<std::u16string> below, above;  // the nearest names met on either side
    std::optional<HiveKeyNode> candidate;
    size_t candidateAt = 0;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        auto key = Key(leaf.keys[mid]);
        if (!key) return Search::Broken;
        const std::u16string& units = key->name.units;
        if ((below && CompareNames(units, *below) < 0) || (above && CompareNames(units, *above) > 0)) return Search::Broken;
        if (CompareNames(units, name) < 0) {
            lo = mid + 1;
            below = units;
        } else {
            hi = mid;
            above = units;
            if (CompareNames(units, name) == 0) {
                candidate = std::move(key);
                candidateAt = mid;
            }
        }
    }
    if (candidate && candidateAt == lo && candidate->name.decodes && SameName(candidate->name.units, name)) {
        found = std::move(candidate);
        return Search::Found;
    }
    return Search::Absent;
}

HiveReader::Search HiveReader::search(const HiveKeyNode& parent, std::u16string_view name,
                                      std::optional<HiveKeyNode>& found) {
    std::optional<Leaf> single;
    auto leaves = leafCells(parent, single);
    if (!leaves) return Search::Absent;  // the whole list is damaged (and logged)
    if (single) return searchLeaf(*single, name, found);
    if (leaves->empty()) return Search::Absent;
    // The first leaf whose last name is not below name. A leaf met twice on the way is out of order too.
    size_t lo = 0, hi = leaves->size() - 1;
    std::optional<std::u16string> below, above;
    Seen met;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (!met.insert((*leaves)[mid]).second) return Search::Broken;
        auto l = leaf((*leaves)[mid], "subkey leaf", true);
        if (!l || l->keys.empty()) return Search::Broken;
        auto last = Key(l->keys.back());
        if (!last) return Search::Broken;
        const std::u16string& units = last->name.units;
        if ((below && CompareNames(units, *below) <= 0) || (above && CompareNames(units, *above) >= 0)) return Search::Broken;
        if (CompareNames(units, name) < 0) {
            lo = mid + 1;
            below = units;
        } else {
            hi = mid;
            above = units;
        }
    }
    auto l = leaf((*leaves)[lo], "subkey leaf");
    if (!l) return Search::Broken;
    return searchLeaf(*l, name, found);
}

std::optional<HiveKeyNode> HiveReader::Subkey(const HiveKeyNode& parent, std::u16string_view name) {
    std::optional<HiveKeyNode> found;
    if (search(parent, name, found) != Search::Broken || Faulted()) return found;
    damaged("subkey list of a key", parent.cell, "out of order or partly damaged; every subkey is compared");
    // Each leaf is read once: a list that names one twice would have the scan read its keys again and again.
    if (scan(parent, [&](const HiveKeyNode& key) {
            if (key.name.decodes && SameName(key.name.units, name)) found = key;
            return !found;
        }, true) == Scan::Repeated) {
        return std::nullopt;
    }
    return found;
}

void HiveReader::Subkeys(const HiveKeyNode& parent, const std::function<bool(const HiveKeyNode&)>& take) {
    scan(parent, take, false);
}

HiveReader::Scan HiveReader::scan(const HiveKeyNode& parent, const std::function<bool(const HiveKeyNode&)>& take,
                                  bool stopAtRepeat) {
    std::optional<Leaf> single;
    auto leaves = leafCells(parent, single);
    if (!leaves) return Scan::Done;
    Seen met, keys;
    for (uint32_t at : *leaves) {
        if (!met.insert(at).second) {
            damaged("subkey leaf", at, "named a second time by the index");
            if (stopAtRepeat) return Scan::Repeated;
            continue;
        }
        std::optional<Leaf> l = single ? std::move(single) : leaf(at, "subkey leaf");
        if (!l) continue;
        for (uint32_t k : l->keys) {
            bool repeat = false;
            auto key = this->key(k, &keys, &repeat);
            if (Faulted()) return Scan::Done;
            if (key && !take(*key)) return Scan::Stopped;
        }
    }
    return Scan::Done;
}

std::optional<HiveValueNode> HiveReader::value(uint32_t offset, Seen* seen, bool* repeat) {
    auto c = namedRecord(offset, "vk", valueFixed, 0x02, "value", seen, repeat);
    if (!c) return std::nullopt;
    Cursor v(c->bytes);
    const uint16_t nameLength = *v.U16(0x02);
    const uint16_t flags = *v.U16(0x10);
    // A layered hive marks a deleted value with a tombstone; read alone, the hive does not have it.
    if ((flags & valueTombstone) && base_.minor >= 6) return std::nullopt;
    HiveValueNode node;
    node.cell = offset;
    node.rawSize = *v.U32(0x04);
    node.dataCell = *v.U32(0x08);
    node.type = *v.U32(0x0C);
    node.name = DecodeName(*v.Bytes(valueFixed, nameLength), flags & valueCompressedName);
    return node;
}

void HiveReader::Values(const HiveKeyNode& key, const std::function<bool(const HiveValueNode&)>& take) {
    // A predefined handle keeps a handle where the count belongs.
    if ((key.flags & keyPredefinedHandle) || key.valueCount == 0) return;
    const uint64_t bytes = uint64_t{key.valueCount} * 4;
    if (bytes > base_.binsSize) {
        damaged("value list", key.valueList, "count " + std::to_string(key.valueCount) + " does not fit the cell");
        return;
    }
    auto c = cell(key.valueList, 0, "value list");
    if (!c) return;
    if (c->payload < bytes) {
        damaged("value list", key.valueList, "count " + std::to_string(key.valueCount) + " does not fit the cell");
        return;
    }
    // Read a slice at a time: a long list costs no more memory than a short one.
    constexpr uint32_t slice = 1024;
    Seen seen;
    for (uint32_t from = 0; from < key.valueCount; from += slice) {
        const uint32_t n = std::min(slice, key.valueCount - from);
        auto entries = payload(key.valueList, 4 * size_t{from}, 4 * size_t{n});
        if (!entries) return;
        Cursor list(*entries);
        for (uint32_t i = 0; i < n; ++i) {
            bool repeat = false;
            auto v = value(*list.U32(4 * size_t{i}), &seen, &repeat);
            if (Faulted()) return;
            if (v && !take(*v)) return;
        }
    }
}

std::optional<std::string> HiveReader::Data(const HiveValueNode& v) {
    const uint32_t length = v.rawSize & 0x7FFFFFFF;
    if (v.rawSize & 0x80000000) {  // the data is the low bytes of the offset field
        if (length > 4) return damaged("value", v.cell, "inline data of " + std::to_string(length) + " bytes"), std::nullopt;
        std::string data(length, '\0');
        for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<char>(v.dataCell >> (8 * i));
        return data;
    }
    if (length == 0) return std::string();
    // Every byte of a value is a byte of the hive bins: a longer one is damage, whatever its cells say.
    if (length > base_.binsSize) {
        return damaged("value", v.cell, "data of " + std::to_string(length) + " bytes, more than the hive holds"), std::nullopt;
    }
    if (base_.minor > 3 && length > segmentBytes) return bigData(v, length);
    auto c = cell(v.dataCell, length, "value data");
    if (!c) return std::nullopt;
    if (c->payload < length) {
        return damaged("value data", v.dataCell, "size " + std::to_string(length) + " does not fit the cell"), std::nullopt;
    }
    return std::string(c->bytes.begin(), c->bytes.end());
}

// The segments of a big value: as many as its size needs, each a cell of its own, each holding its share.
std::optional<std::string> HiveReader::bigData(const HiveValueNode& v, uint32_t length) {
    auto c = cell(v.dataCell, 8, "big value");
    if (!c) return std::nullopt;
    Cursor db(c->bytes);
    if (!db.Is(0, "db") || c->payload < 8) return damaged("big value", v.dataCell, "not a big value record"), std::nullopt;
    const size_t segments = (length + segmentBytes - 1) / segmentBytes;
    if (*db.U16(2) != segments) {
        return damaged("big value", v.dataCell, std::to_string(*db.U16(2)) + " segments for " + std::to_string(length) +
                                                    " bytes, which take " + std::to_string(segments)), std::nullopt;
    }
    const uint32_t listCell = *db.U32(4);
    auto list = cell(listCell, segments * 4, "big value segment list");
    if (!list) return std::nullopt;
    if (list->payload < segments * 4) {
        return damaged("big value segment list", listCell, "count does not fit the cell"), std::nullopt;
    }
    Cursor at(list->bytes);
    std::string data;
    data.reserve(std::min<size_t>(length, size_t{16} << 20));
    Seen met;
    for (size_t i = 0; i < segments; ++i) {
        const size_t want = std::min(segmentBytes, length - data.size());
        const uint32_t segment = *at.U32(4 * i);
        if (!met.insert(segment).second) {
            return damaged("big value segment", segment, "named a second time by its list"), std::nullopt;
        }
        auto s = cell(segment, want, "big value segment");
        if (!s) return std::nullopt;
        if (s->bytes.size() < want) return damaged("big value segment", segment, "shorter than its data"), std::nullopt;
        data.append(s->bytes.begin(), s->bytes.end());
    }
    return data;
}

}  // namespace regscout::hivefile
