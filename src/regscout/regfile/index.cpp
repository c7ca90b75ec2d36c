// Building the index of an export's [key] lines in one pass.
#include "regscout/regfile/index.h"

#include <algorithm>

namespace regscout::regfile {
namespace {

constexpr uint64_t fnvOffset = 0xcbf29ce484222325ull, fnvPrime = 0x100000001b3ull;

uint64_t fnv(uint64_t h, std::string_view s) {
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * fnvPrime;
    return h;
}

// The number of leading parts (the root, then levels) two folded paths share.
size_t sharedParts(std::string_view a, std::string_view b) {
    size_t n = 0;
    for (size_t i = 0;; ++i) {
        bool endA = i == a.size() || a[i] == '\\', endB = i == b.size() || b[i] == '\\';
        if (endA != endB || (!endA && a[i] != b[i])) return n;
        if (endA) {
            ++n;
            if (i == a.size() || i == b.size()) return n;
        }
    }
}

}  // namespace

std::string FoldedPath(std::string_view root, std::string_view path) {
    std::string out(root);
    if (!path.empty()) out += "\\" + FoldCase(path);
    return out;
}

std::vector<uint64_t> PrefixHashes(std::string_view foldedPath) {
    std::vector<uint64_t> out;
    uint64_t h = fnvOffset;
    for (size_t from = 0;;) {
        size_t end = std::min(foldedPath.find('\\', from + 1), foldedPath.size());
        h = fnv(h, foldedPath.substr(from, end - from));  // the root, then each level with its "\\"
        out.push_back(h);
        if (end == foldedPath.size()) return out;
        from = end;
    }
}

common::Result<ExportIndex> ExportIndex::Build(ExportParser& parser) {
    parser.keep = [](std::string_view) { return false; };
    ExportIndex index;
    std::string last;  // the folded path of the last [key] line since the last removal, or empty
    for (;;) {
        ExportParser::Item item = TRY(parser.Next());
        if (item == ExportParser::Item::End) break;
        if (item != ExportParser::Item::Key) continue;
        const KeyLine& key = parser.Key();
        std::string path = FoldedPath(key.root, key.path);
        std::vector<uint64_t> hashes = PrefixHashes(path);
        uint64_t at = parser.ItemOffset() << 2;
        if (key.remove) {
            index.marks_.push_back({hashes.back(), at | uint64_t(Kind::Removal)});
            last.clear();
            continue;
        }
        // Levels that the last [key] line made exist already; roots always do.
        size_t made = std::max<size_t>(sharedParts(last, path), 1);
        for (size_t level = made; level + 1 < hashes.size(); ++level) {
            index.marks_.push_back({hashes[level], at | uint64_t(Kind::Below)});
        }
        index.marks_.push_back({hashes.back(), at | uint64_t(Kind::Section)});
        last = std::move(path);
    }
    std::sort(index.marks_.begin(), index.marks_.end(),
              [](const Mark& a, const Mark& b) { return a.hash != b.hash ? a.hash < b.hash : a.where < b.where; });
    index.marks_.shrink_to_fit();
    return index;
}

std::span<const ExportIndex::Mark> ExportIndex::Find(uint64_t hash) const {
    auto lo = std::lower_bound(marks_.begin(), marks_.end(), hash, [](const Mark& m, uint64_t h) { return m.hash < h; });
    auto hi = std::upper_bound(lo, marks_.end(), hash, [](uint64_t h, const Mark& m) { return h < m.hash; });
    return {lo, hi};
}

}  // namespace regscout::regfile
