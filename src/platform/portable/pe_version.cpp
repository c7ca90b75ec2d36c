// A bounds-checked reader for the resource directory of PE images and the VS_VERSIONINFO tree.
#include "platform/portable/pe_version.h"

#include <algorithm>
#include <array>
#include <string>

namespace platform::portable {
namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | uint32_t{p[3]} << 24; }

constexpr uint32_t rtVersion = 16;
constexpr uint32_t vsVersionInfo = 1;
constexpr uint32_t subdirectoryFlag = 0x80000000u;
// A node's length is 16 bits wide, so nothing of the tree lies beyond this.
constexpr uint32_t maxBlockSize = 0xFFFF;

struct Section {
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
};

class Image {
public:
    Image(const ReadAt& read, uint64_t fileSize) : read_(read), fileSize_(fileSize) {}

    bool readAt(uint64_t offset, std::span<uint8_t> buf) const {
        if (offset > fileSize_ || buf.size() > fileSize_ - offset) return false;
        return buf.empty() || read_(offset, buf);
    }

    // The file bytes backing [rva, rva + size): all of them must lie in one section's raw data.
    bool readRva(uint32_t rva, std::span<uint8_t> buf) const {
        for (const Section& s : sections_) {
            if (rva < s.virtualAddress) continue;
            uint64_t into = uint64_t{rva} - s.virtualAddress;
            if (into > s.rawSize || buf.size() > s.rawSize - into) continue;
            return readAt(uint64_t{s.rawOffset} + into, buf);
        }
        return false;
    }

    // Reads the headers; gives the resource directory's RVA, or none.
    std::optional<uint32_t> resourceDirectory() {
        std::array<uint8_t, 64> dos{};
        if (!readAt(0, dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
        uint64_t nt = le32(&dos[0x3C]);
        std::array<uint8_t, 24> head{};
        if (!readAt(nt, head) || head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0) return std::nullopt;
        uint16_t sectionCount = le16(&head[6]);
        uint16_t optionalSize = le16(&head[20]);
        std::vector<uint8_t> opt(optionalSize);
        if (optionalSize < 2 || !readAt(nt + 24, opt)) return std::nullopt;
        size_t countAt, directoriesAt;
        switch (le16(opt.data())) {
            case 0x10B: countAt = 92; directoriesAt = 96; break;    // PE32
            case 0x20B: countAt = 108; directoriesAt = 112; break;  // PE32+
            default: return std::nullopt;
        }
        size_t resourceAt = directoriesAt + 2 * 8;
        if (opt.size() < resourceAt + 8 || le32(&opt[countAt]) <= 2) return std::nullopt;
        uint32_t rva = le32(&opt[resourceAt]);
        if (rva == 0 || le32(&opt[resourceAt + 4]) == 0) return std::nullopt;

        std::vector<uint8_t> table(size_t{sectionCount} * 40);
        if (!readAt(nt + 24 + optionalSize, table)) return std::nullopt;
        for (size_t i = 0; i < sectionCount; ++i) {
            const uint8_t* s = &table[i * 40];
            sections_.push_back({le32(s + 12), le32(s + 16), le32(s + 20)});
        }
        return rva;
    }

    // In the resource directory at offset dir (from base), the offset field of the entry with the given id,
    // or of the first entry when id is none.
    std::optional<uint32_t> entry(uint32_t base, uint32_t dir, std::optional<uint32_t> id) const {
        std::array<uint8_t, 16> head{};
        if (uint64_t{base} + dir > UINT32_MAX || !readRva(base + dir, head)) return std::nullopt;
        size_t named = le16(&head[12]), ids = le16(&head[14]);
        size_t total = named + ids;
        if (total == 0) return std::nullopt;
        uint64_t entriesRva = uint64_t{base} + dir + 16;
        if (entriesRva > UINT32_MAX) return std::nullopt;
        if (!id) {
            std::array<uint8_t, 8> first{};
            if (!readRva(static_cast<uint32_t>(entriesRva), first)) return std::nullopt;
            return le32(&first[4]);
        }
        // Entries with numeric ids follow the named ones.
        std::vector<uint8_t> entries(ids * 8);
        if (ids == 0 || !readRva(static_cast<uint32_t>(entriesRva + named * 8), entries)) return std::nullopt;
        for (size_t i = 0; i < ids; ++i) {
            const uint8_t* e = &entries[i * 8];
            if (le32(e) == *id) return le32(e + 4);
        }
        return std::nullopt;
    }

private:
    const ReadAt& read_;
    uint64_t fileSize_;
    std::vector<Section> sections_;
};

// UTF-8 to UTF-16 code units; invalid bytes become U+FFFD.
std::u16string toUtf16(std::string_view s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        bool ok = n != 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            ok = (t & 0xC0) == 0x80;
            cp = cp << 6 | (t & 0x3F);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// One node of the tree: [start, end) inside the block, its key and where its value and children begin.
struct Node {
    size_t start = 0, end = 0;
    size_t keyStart = 0, keyUnits = 0;
    uint16_t valueLength = 0;
    size_t valueStart = 0;
    size_t childrenStart = 0;
};

// Reads the node at start, which must fit in [start, limit). A node whose header or key is cut off is none.
std::optional<Node> nodeAt(std::span<const uint8_t> b, size_t start, size_t limit) {
    if (start > limit || limit - start < 6) return std::nullopt;
    size_t length = le16(&b[start]);
    if (length < 6) return std::nullopt;
    Node n;
    n.start = start;
    n.end = std::min(start + length, limit);
    n.valueLength = le16(&b[start + 2]);
    uint16_t type = le16(&b[start + 4]);
    n.keyStart = start + 6;
    size_t p = n.keyStart;
    while (p + 2 <= n.end && le16(&b[p]) != 0) p += 2;
    if (p + 2 > n.end) return std::nullopt;
    n.keyUnits = (p - n.keyStart) / 2;
    n.valueStart = std::min(align4(p + 2), n.end);
    size_t valueBytes = size_t{n.valueLength} * (type != 0 ? 2 : 1);
    n.childrenStart = std::min(align4(n.valueStart + valueBytes), n.end);
    return n;
}

bool keyEquals(std::span<const uint8_t> b, const Node& n, std::u16string_view key) {
    if (n.keyUnits != key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        if (foldAscii(le16(&b[n.keyStart + 2 * i])) != foldAscii(key[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> FindPeResource(const ReadAt& read, uint64_t fileSize, uint32_t type,
                                                   uint32_t name, uint32_t maxSize) {
    Image image(read, fileSize);
    std::optional<uint32_t> base = image.resourceDirectory();
    if (!base) return std::nullopt;
    // Three levels: type, name, language. The first two must lead to subdirectories, the last to data.
    std::optional<uint32_t> types = image.entry(*base, 0, type);
    if (!types || !(*types & subdirectoryFlag)) return std::nullopt;
    std::optional<uint32_t> names = image.entry(*base, *types & ~subdirectoryFlag, name);
    if (!names || !(*names & subdirectoryFlag)) return std::nullopt;
    std::optional<uint32_t> data = image.entry(*base, *names & ~subdirectoryFlag, std::nullopt);
    if (!data || (*data & subdirectoryFlag)) return std::nullopt;

    std::array<uint8_t, 16> dataEntry{};
    if (uint64_t{*base} + *data > UINT32_MAX || !image.readRva(*base + *data, dataEntry)) return std::nullopt;
    std::vector<uint8_t> bytes(std::min(le32(&dataEntry[4]), maxSize));
    if (!image.readRva(le32(&dataEntry[0]), bytes)) return std::nullopt;
    return bytes;
}

std::optional<std::vector<uint8_t>> FindVersionResource(const ReadAt& read, uint64_t fileSize) {
    auto block = FindPeResource(read, fileSize, rtVersion, vsVersionInfo, maxBlockSize);
    if (!block || block->size() < 6) return std::nullopt;
    return block;
}

bool QueryVersionValue(std::span<const uint8_t> block, std::string_view subBlock, const void** value,
                       uint32_t* length) {
    // The 16-bit layout has a text key where the 32-bit one keeps its type word; only the latter is read.
    if (block.size() < 6 || block[4] >= 0x20) return false;
    std::optional<Node> node = nodeAt(block, 0, block.size());
    if (!node) return false;
    std::u16string path = toUtf16(subBlock);
    std::u16string_view rest = path;
    while (!rest.empty()) {
        if (rest.front() == u'\\') {
            rest.remove_prefix(1);
            continue;
        }
        size_t slash = rest.find(u'\\');
        std::u16string_view key = rest.substr(0, slash);
        rest.remove_prefix(key.size());
        std::optional<Node> found;
        // Every step moves forward by at least one aligned header, so the scan ends at the node's end.
        for (size_t at = node->childrenStart; at < node->end;) {
            std::optional<Node> child = nodeAt(block, at, node->end);
            if (!child) break;
            if (keyEquals(block, *child, key)) {
                found = child;
                break;
            }
            at = child->start + align4(child->end - child->start);
        }
        if (!found) return false;
        node = found;
    }
    *value = block.data() + node->valueStart;
    *length = node->valueLength;
    return true;
}

}  // namespace platform::portable
