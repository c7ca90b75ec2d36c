// Builds the benchmark hive: a key "Wide" with 30,000 subkeys, and a key "Data" with 1,500 subkeys holding 60
// values of 1 KiB each (about 100 MB). Cells are written the way the registry writes them (16 KiB bins, lh lists
// of at most 500 entries under an ri index), so that lookups take the paths they take in a real hive.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/hivebytes.h"

namespace {

constexpr uint32_t none = 0xFFFFFFFF;
constexpr size_t binSize = 16384;
constexpr size_t listMax = 500;  // entries per lh list; more subkeys get an ri index over several lists

using namespace testsupport::hivebytes;

// The file grows bin by bin; a cell that does not fit in what is left of a bin starts a new one, large enough.
class HiveWriter {
public:
    HiveWriter() : file_(0x1000, '\0') {}

    // A used cell of payload bytes; returns its offset from the first bin (as hive offsets count), and the
    // payload's place in the file through at.
    uint32_t cell(size_t payload, size_t& at) {
        size_t size = (4 + payload + 7) & ~size_t{7};
        if (file_.size() + size > binEnd_) newBin(size);
        size_t cellAt = file_.size();
        file_.resize(cellAt + size, '\0');
        Put32(file_, cellAt, static_cast<uint32_t>(-static_cast<int32_t>(size)));
        at = cellAt + 4;
        return static_cast<uint32_t>(cellAt - 0x1000);
    }

    std::string& bytes() { return file_; }

    std::string finish(uint32_t root) {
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
        size_t size = (0x20 + cellSize + binSize - 1) / binSize * binSize;
        size_t at = file_.size();
        file_.resize(at + 0x20, '\0');
        std::memcpy(&file_[at], "hbin", 4);
        Put32(file_, at + 4, static_cast<uint32_t>(at - 0x1000));
        Put32(file_, at + 8, static_cast<uint32_t>(size));
        binEnd_ = at + size;
    }

    std::string file_;
    size_t binEnd_ = 0x1000;
};

struct Value {
    std::string name;
    uint32_t type;
    std::string data;
};

struct Key {
    std::string name;
    std::vector<Value> values;
    std::vector<Key> subkeys;  // in the registry's order: by upper-cased name
};

uint32_t sk = 0;  // the one security cell that every key shares

uint32_t lhHash(const std::string& name) {
    uint32_t h = 0;
    for (unsigned char c : name) h = h * 37 + static_cast<uint32_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return h;
}

uint32_t writeValue(HiveWriter& w, const Value& v) {
    size_t at = 0;
    uint32_t data = w.cell(v.data.size(), at);
    std::memcpy(&w.bytes()[at], v.data.data(), v.data.size());
    uint32_t vk = w.cell(0x14 + v.name.size(), at);
    std::string& b = w.bytes();
    std::memcpy(&b[at], "vk", 2);
    Put16(b, at + 0x02, static_cast<uint16_t>(v.name.size()));
    Put32(b, at + 0x04, static_cast<uint32_t>(v.data.size()));
    Put32(b, at + 0x08, data);
    Put32(b, at + 0x0C, v.type);
    Put16(b, at + 0x10, 1);  // the name is stored as Latin-1
    std::memcpy(&b[at + 0x14], v.name.data(), v.name.size());
    return vk;
}

uint32_t writeList(HiveWriter& w, const std::vector<uint32_t>& offsets, const std::vector<const Key*>& keys, size_t from,
                   size_t count) {
    size_t at = 0;
    uint32_t lh = w.cell(4 + 8 * count, at);
    std::string& b = w.bytes();
    std::memcpy(&b[at], "lh", 2);
    Put16(b, at + 2, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) {
        Put32(b, at + 4 + 8 * i, offsets[from + i]);
        Put32(b, at + 8 + 8 * i, lhHash(keys[from + i]->name));
    }
    return lh;
}

// Writes the key below parent with everything under it; returns its nk cell.
uint32_t writeKey(HiveWriter& w, const Key& key, uint32_t parent, bool root) {
    size_t at = 0;
    uint32_t nk = w.cell(0x4C + key.name.size(), at);
    size_t maxValueName = 0, maxData = 0, maxSubName = 0;
    std::vector<uint32_t> values;
    for (const Value& v : key.values) {
        values.push_back(writeValue(w, v));
        maxValueName = std::max(maxValueName, v.name.size() * 2);
        maxData = std::max(maxData, v.data.size());
    }
    uint32_t valueList = none;
    if (!values.empty()) {
        size_t listAt = 0;
        valueList = w.cell(4 * values.size(), listAt);
        for (size_t i = 0; i < values.size(); ++i) Put32(w.bytes(), listAt + 4 * i, values[i]);
    }
    std::vector<uint32_t> children;
    std::vector<const Key*> keys;
    for (const Key& sub : key.subkeys) {
        children.push_back(writeKey(w, sub, nk, false));
        keys.push_back(&sub);
        maxSubName = std::max(maxSubName, sub.name.size() * 2);
    }
    uint32_t subList = none;
    if (children.size() > listMax) {
        std::vector<uint32_t> lists;
        for (size_t from = 0; from < children.size(); from += listMax) {
            lists.push_back(writeList(w, children, keys, from, std::min(listMax, children.size() - from)));
        }
        size_t riAt = 0;
        subList = w.cell(4 + 4 * lists.size(), riAt);
        std::memcpy(&w.bytes()[riAt], "ri", 2);
        Put16(w.bytes(), riAt + 2, static_cast<uint16_t>(lists.size()));
        for (size_t i = 0; i < lists.size(); ++i) Put32(w.bytes(), riAt + 4 + 4 * i, lists[i]);
    } else if (!children.empty()) {
        subList = writeList(w, children, keys, 0, children.size());
    }
    std::string& b = w.bytes();
    std::memcpy(&b[at], "nk", 2);
    Put16(b, at + 0x02, root ? 0x2C : 0x20);  // Latin-1 name; the root is the hive's entry and cannot be deleted
    Put32(b, at + 0x10, parent);
    Put32(b, at + 0x14, static_cast<uint32_t>(children.size()));
    Put32(b, at + 0x1C, subList);
    Put32(b, at + 0x20, none);
    Put32(b, at + 0x24, static_cast<uint32_t>(values.size()));
    Put32(b, at + 0x28, valueList);
    Put32(b, at + 0x2C, sk);
    Put32(b, at + 0x30, none);
    Put32(b, at + 0x34, static_cast<uint32_t>(maxSubName));
    Put32(b, at + 0x3C, static_cast<uint32_t>(maxValueName));
    Put32(b, at + 0x40, static_cast<uint32_t>(maxData));
    Put16(b, at + 0x48, static_cast<uint16_t>(key.name.size()));
    std::memcpy(&b[at + 0x4C], key.name.data(), key.name.size());
    return nk;
}

std::string numbered(const char* prefix, size_t n, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%0*zu", prefix, width, n);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: makehive FILE\n");
        return 2;
    }
    Key root{"ROOT", {}, {}};
    Key wide{"Wide", {}, {}};
    for (size_t i = 0; i < 30000; ++i) wide.subkeys.push_back({numbered("Key", i, 5), {}, {}});
    Key data{"Data", {}, {}};
    for (size_t i = 0; i < 1500; ++i) {
        Key k{numbered("Key", i, 4), {}, {}};
        for (size_t v = 0; v < 60; ++v) {
            std::string bytes(1024, static_cast<char>('a' + (i + v) % 26));
            k.values.push_back({numbered("Value", v, 2), 3 /* REG_BINARY */, std::move(bytes)});
        }
        data.subkeys.push_back(std::move(k));
    }
    root.subkeys.push_back(std::move(data));
    root.subkeys.push_back(std::move(wide));

    HiveWriter w;
    const std::string descriptor = std::string("\x01\x00\x00\x80", 4) + std::string(16, '\0');  // self-relative, empty
    size_t at = 0;
    sk = w.cell(0x14 + descriptor.size(), at);
    std::string& b = w.bytes();
    std::memcpy(&b[at], "sk", 2);
    Put32(b, at + 0x04, sk);
    Put32(b, at + 0x08, sk);
    Put32(b, at + 0x0C, 1 + 1 + 30000 + 1 + 1500);  // every key refers to it
    Put32(b, at + 0x10, static_cast<uint32_t>(descriptor.size()));
    std::memcpy(&b[at + 0x14], descriptor.data(), descriptor.size());
    // The root's parent field points at nothing that is a key, as in the registry's own hives.
    uint32_t rootCell = writeKey(w, root, 0, true);
    std::string file = w.finish(rootCell);

    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "makehive: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "makehive: %zu bytes\n", file.size());
    return 0;
}
