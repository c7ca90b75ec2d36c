// Where each key's sections start in an export: a few bytes per [key] line, found by a hash of the key's path.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "regscout/regfile/parser.h"

namespace regscout::regfile {

// A key path as lookups compare it: the root's name, then each level folded, joined by "\".
std::string FoldedPath(std::string_view root, std::string_view path);

// The hashes of a folded path's prefixes: [0] the root alone, [i] the first i levels.
std::vector<uint64_t> PrefixHashes(std::string_view foldedPath);

class ExportIndex {
public:
    // What a [key] line at an offset does to the key whose path hashes to a mark's hash.
    enum class Kind : uint8_t {
        Removal = 0,  // [-KEY]: removes the key with everything below it
        Below = 1,    // [KEY\...]: makes the key exist, as the parent of the section's key
        Section = 2,  // [KEY]: makes the key exist; its value lines follow
    };
    struct Mark {
        uint64_t hash;
        uint64_t where;  // offset << 2 | kind
        uint64_t Offset() const { return where >> 2; }
        Kind GetKind() const { return static_cast<Kind>(where & 3); }
    };

    // Reads the parser's items to the end. Value lines are checked, not kept; a parent is marked only where
    // the [key] line before it did not already make it since the last removal, so that a file in tree order
    // gets one mark per [key] line.
    static common::Result<ExportIndex> Build(ExportParser& parser);

    // The marks whose hash is hash, in file order.
    std::span<const Mark> Find(uint64_t hash) const;
    size_t Size() const { return marks_.size(); }

private:
    std::vector<Mark> marks_;  // by hash, then offset
};

}  // namespace regscout::regfile
