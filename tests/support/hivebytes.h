// The bytes of a hive file as tests and tools write and patch them: little-endian fields, the base block, and
// a writer of whole hives laid out the way the registry lays them out (cells in bins, sorted subkey lists, an
// `ri` index over leaves, big values in `db` segments).
// Header-only and standalone, so that the benchmark's hive generator builds from it without the project.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport::hivebytes {

inline void Put16(std::string& b, size_t at, uint16_t v) {
    for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

inline void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

inline uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The base block's checksum: the XOR of its first 127 words.
inline void SetChecksum(std::string& file) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 0x1FC; i += 4) sum ^= Get32(file, i);
    Put32(file, 0x1FC, sum);
}

// Fills the base block (the file's first 4 KiB) of a clean version 1.5 hive: signature, equal sequence numbers,
// the root key's cell and the size of the bins that follow (offsets count from the first bin).
inline void WriteBaseBlock(std::string& file, uint32_t rootCell, uint32_t binsSize) {
    std::memcpy(&file[0], "regf", 4);
    Put32(file, 0x04, 1);
    Put32(file, 0x08, 1);
    Put32(file, 0x14, 1);
    Put32(file, 0x18, 5);
    Put32(file, 0x20, 1);
    Put32(file, 0x24, rootCell);
    Put32(file, 0x28, binsSize);
    Put32(file, 0x2C, 1);
    SetChecksum(file);
}

constexpr uint32_t None = 0xFFFFFFFF;
constexpr size_t BigDataSegment = 16344;  // bytes of a big value per `db` segment

// The file grows bin by bin; a cell that does not fit in what is left of a bin starts a new one, large enough.
class CellWriter {
public:
    explicit CellWriter(size_t binSize = 4096) : file_(0x1000, '\0'), binSize_(binSize) {}

    // A used cell of payload bytes; returns its offset from the first bin (as hive offsets count), and the
    // payload's place in the file through at.
    uint32_t Cell(size_t payload, size_t& at) {
        size_t size = (4 + payload + 7) & ~size_t{7};
        if (file_.size() + size > binEnd_) newBin(size);
        size_t cellAt = file_.size();
        file_.resize(cellAt + size, '\0');
        Put32(file_, cellAt, static_cast<uint32_t>(-static_cast<int32_t>(size)));
        at = cellAt + 4;
        return static_cast<uint32_t>(cellAt - 0x1000);
    }

    std::string& Bytes() { return file_; }

    std::string Finish(uint32_t root) {
        closeBin();
        WriteBaseBlock(file_, root, static_cast<uint32_t>(file_.size() - 0x1000));
        return std::move(file_);
    }

private:
    void closeBin() {
        if (file_.size() < binEnd_) {  // the rest of the bin is one free cell
            size_t at = file_.size();
            file_.resize(binEnd_, '\0');
            Put32(file_, at, static_cast<uint32_t>(binEnd_ - at));
        }
    }
    void newBin(size_t cellSize) {
        closeBin();
        size_t size = (0x20 + cellSize + binSize_ - 1) / binSize_ * binSize_;
        size_t at = file_.size();
        file_.resize(at + 0x20, '\0');
        std::memcpy(&file_[at], "hbin", 4);
        Put32(file_, at + 4, static_cast<uint32_t>(at - 0x1000));
        Put32(file_, at + 8, static_cast<uint32_t>(size));
        binEnd_ = at + size;
    }

    std::string file_;
    size_t binSize_;
    size_t binEnd_ = 0x1000;
};

// Names are UTF-16 units: stored one byte a unit (Latin-1) when every unit fits in one, else as UTF-16LE.
struct ValueSpec {
    std::u16string name;  // empty: the key's default value
    uint32_t type = 0;
    std::string data;
};

struct KeySpec {
    std::u16string name;
    std::vector<ValueSpec> values;
    std::vector<KeySpec> subkeys;
};

// How the key lists are written. upper maps a unit to the upper case by which the registry sorts names.
struct Layout {
    char16_t (*upper)(char16_t) = [](char16_t u) { return static_cast<char16_t>(u >= 'a' && u <= 'z' ? u - 32 : u); };
    const char* leaf = "lh";   // "lh", "lf" or "li"
    size_t leafMax = 500;      // entries per leaf; more subkeys get an ri index over several leaves
    bool sorted = true;        // false: subkeys stay in the order given (a damaged list)
};

class HiveBuilder {
public:
    HiveBuilder(Layout layout, size_t binSize) : w_(binSize), layout_(layout) {
        const std::string descriptor = std::string("\x01\x00\x00\x80", 4) + std::string(16, '\0');  // empty
        size_t at = 0;
        sk_ = w_.Cell(0x14 + descriptor.size(), at);
        std::string& b = w_.Bytes();
        std::memcpy(&b[at], "sk", 2);
        Put32(b, at + 0x04, sk_);
        Put32(b, at + 0x08, sk_);
        Put32(b, at + 0x0C, 1);
        Put32(b, at + 0x10, static_cast<uint32_t>(descriptor.size()));
        std::memcpy(&b[at + 0x14], descriptor.data(), descriptor.size());
    }

    // The whole file. The root's parent field points at nothing that is a key, as in the registry's own hives.
    std::string Write(const KeySpec& root) { return w_.Finish(writeKey(root, 0, true)); }

    bool Less(const std::u16string& a, const std::u16string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [&](char16_t x, char16_t y) { return layout_.upper(x) < layout_.upper(y); });
    }

    uint32_t Hash(const std::u16string& name) const {
        uint32_t h = 0;
        for (char16_t u : name) h = h * 37 + layout_.upper(u);
        return h;
    }

private:
    static bool compressible(const std::u16string& name) {
        return std::all_of(name.begin(), name.end(), [](char16_t u) { return u < 256; });
    }

    // The stored name and whether it is one byte a unit.
    static std::pair<std::string, bool> stored(const std::u16string& name) {
        std::string out;
        bool narrow = compressible(name);
        for (char16_t u : name) {
            out.push_back(static_cast<char>(u & 0xFF));
            if (!narrow) out.push_back(static_cast<char>(u >> 8));
        }
        return {out, narrow};
    }

    uint32_t data(const std::string& bytes, uint32_t& size) {
        size = static_cast<uint32_t>(bytes.size());
        size_t at = 0;
        if (bytes.size() <= 4) {  // kept in the offset field itself
            size |= 0x80000000u;
            uint32_t inline_ = 0;
            for (size_t i = 0; i < bytes.size(); ++i) inline_ |= uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
            return inline_;
        }
        if (bytes.size() <= BigDataSegment) {
            uint32_t cell = w_.Cell(bytes.size(), at);
            std::memcpy(&w_.Bytes()[at], bytes.data(), bytes.size());
            return cell;
        }
        std::vector<uint32_t> segments;
        for (size_t from = 0; from < bytes.size(); from += BigDataSegment) {
            size_t n = std::min(BigDataSegment, bytes.size() - from);
            segments.push_back(w_.Cell(n, at));
            std::memcpy(&w_.Bytes()[at], bytes.data() + from, n);
        }
        uint32_t list = w_.Cell(4 * segments.size(), at);
        for (size_t i = 0; i < segments.size(); ++i) Put32(w_.Bytes(), at + 4 * i, segments[i]);
        uint32_t db = w_.Cell(8, at);
        std::memcpy(&w_.Bytes()[at], "db", 2);
        Put16(w_.Bytes(), at + 2, static_cast<uint16_t>(segments.size()));
        Put32(w_.Bytes(), at + 4, list);
        return db;
    }

    uint32_t writeValue(const ValueSpec& v) {
        uint32_t size = 0;
        uint32_t where = data(v.data, size);
        auto [name, narrow] = stored(v.name);
        size_t at = 0;
        uint32_t vk = w_.Cell(0x14 + name.size(), at);
        std::string& b = w_.Bytes();
        std::memcpy(&b[at], "vk", 2);
        Put16(b, at + 0x02, static_cast<uint16_t>(name.size()));
        Put32(b, at + 0x04, size);
        Put32(b, at + 0x08, where);
        Put32(b, at + 0x0C, v.type);
        Put16(b, at + 0x10, narrow ? 1 : 0);
        std::memcpy(&b[at + 0x14], name.data(), name.size());
        return vk;
    }

    uint32_t writeLeaf(const std::vector<uint32_t>& cells, const std::vector<const KeySpec*>& keys, size_t from,
                       size_t count) {
        const bool li = std::strcmp(layout_.leaf, "li") == 0;
        const size_t step = li ? 4 : 8;
        size_t at = 0;
        uint32_t leaf = w_.Cell(4 + step * count, at);
        std::string& b = w_.Bytes();
        std::memcpy(&b[at], layout_.leaf, 2);
        Put16(b, at + 2, static_cast<uint16_t>(count));
        for (size_t i = 0; i < count; ++i) {
            Put32(b, at + 4 + step * i, cells[from + i]);
            if (li) continue;
            const std::u16string& name = keys[from + i]->name;
            uint32_t second = 0;
            if (std::strcmp(layout_.leaf, "lh") == 0) {
                second = Hash(name);
            } else if (compressible(name)) {  // lf: the first four characters as bytes
                for (size_t c = 0; c < 4 && c < name.size(); ++c) second |= uint32_t(name[c]) << (8 * c);
            }
            Put32(b, at + 8 + step * i, second);
        }
        return leaf;
    }

    uint32_t writeKey(const KeySpec& key, uint32_t parent, bool root) {
        auto [name, narrow] = stored(key.name);
        size_t at = 0;
        uint32_t nk = w_.Cell(0x4C + name.size(), at);
        size_t maxValueName = 0, maxData = 0, maxSubName = 0;
        std::vector<uint32_t> values;
        for (const ValueSpec& v : key.values) {
            values.push_back(writeValue(v));
            maxValueName = std::max(maxValueName, v.name.size() * 2);
            maxData = std::max(maxData, v.data.size());
        }
        uint32_t valueList = None;
        if (!values.empty()) {
            size_t listAt = 0;
            valueList = w_.Cell(4 * values.size(), listAt);
            for (size_t i = 0; i < values.size(); ++i) Put32(w_.Bytes(), listAt + 4 * i, values[i]);
        }
        std::vector<const KeySpec*> keys;
        for (const KeySpec& sub : key.subkeys) keys.push_back(&sub);
        if (layout_.sorted) {
            std::stable_sort(keys.begin(), keys.end(), [&](const KeySpec* a, const KeySpec* b) { return Less(a->name, b->name); });
        }
        std::vector<uint32_t> children;
        for (const KeySpec* sub : keys) {
            children.push_back(writeKey(*sub, nk, false));
            maxSubName = std::max(maxSubName, sub->name.size() * 2);
        }
        uint32_t subList = None;
        if (children.size() > layout_.leafMax) {
            std::vector<uint32_t> leaves;
            for (size_t from = 0; from < children.size(); from += layout_.leafMax) {
                leaves.push_back(writeLeaf(children, keys, from, std::min(layout_.leafMax, children.size() - from)));
            }
            size_t riAt = 0;
            subList = w_.Cell(4 + 4 * leaves.size(), riAt);
            std::memcpy(&w_.Bytes()[riAt], "ri", 2);
            Put16(w_.Bytes(), riAt + 2, static_cast<uint16_t>(leaves.size()));
            for (size_t i = 0; i < leaves.size(); ++i) Put32(w_.Bytes(), riAt + 4 + 4 * i, leaves[i]);
        } else if (!children.empty()) {
            subList = writeLeaf(children, keys, 0, children.size());
        }
        std::string& b = w_.Bytes();
        std::memcpy(&b[at], "nk", 2);
        // The root is the hive's entry and cannot be deleted; 0x20: the name is one byte a unit.
        Put16(b, at + 0x02, static_cast<uint16_t>((root ? 0x0C : 0) | (narrow ? 0x20 : 0)));
        Put32(b, at + 0x10, parent);
        Put32(b, at + 0x14, static_cast<uint32_t>(children.size()));
        Put32(b, at + 0x1C, subList);
        Put32(b, at + 0x20, None);
        Put32(b, at + 0x24, static_cast<uint32_t>(values.size()));
        Put32(b, at + 0x28, valueList);
        Put32(b, at + 0x2C, sk_);
        Put32(b, at + 0x30, None);
        Put32(b, at + 0x34, static_cast<uint32_t>(maxSubName));
        Put32(b, at + 0x3C, static_cast<uint32_t>(maxValueName));
        Put32(b, at + 0x40, static_cast<uint32_t>(maxData));
        Put16(b, at + 0x48, static_cast<uint16_t>(name.size()));
        std::memcpy(&b[at + 0x4C], name.data(), name.size());
        return nk;
    }

    CellWriter w_;
    Layout layout_;
    uint32_t sk_ = 0;
};

// The bytes of a clean hive whose root key is root.
inline std::string WriteHiveBytes(const KeySpec& root, const Layout& layout = {}, size_t binSize = 4096) {
    return HiveBuilder(layout, binSize).Write(root);
}

}  // namespace testsupport::hivebytes
