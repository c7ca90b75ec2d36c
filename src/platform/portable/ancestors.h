// Whether a directory met on a walk's way down is one of the directories above it: the one directory a walk
// must not enter, since its way down would never end.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <memory>

namespace platform::portable {

// Which directory an open one is, whatever name it was reached by. Not unique on every file system: a view
// that passes the numbers through from several (a FUSE file system over a tree of two devices) shows two
// directories as one, so a directory equal to one met elsewhere in the tree is still counted.
struct DirId {
    uint64_t device = 0, inode = 0;
    auto operator<=>(const DirId&) const = default;
};

// How many levels of a way down one block gathers. A directory is compared with fewer ancestors than this
// one by one, and with one block for each full LevelsPerBlock levels above those: a 10,000-level chain costs
// a few hundred comparisons per directory instead of 5,000.
inline constexpr uint32_t LevelsPerBlock = 64;

// The identities of LevelsPerBlock consecutive levels of one way down, sorted, and the block of the levels
// above them. Made once by the directory at the block's last level and shared by every directory below it.
class AncestorBlock {
public:
    AncestorBlock(const std::array<DirId, LevelsPerBlock>& ids, const AncestorBlock* above)
        : ids_(ids), above_(above) {
        std::sort(ids_.begin(), ids_.end());
    }
    bool Holds(DirId id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }
    // Not owned: the directories that hold this block are all below one that holds the block above.
    const AncestorBlock* Above() const { return above_; }

private:
    std::array<DirId, LevelsPerBlock> ids_;
    const AncestorBlock* above_;
};

// Where a directory stands on its way down from the walk's root, as far as the directories below it need to
// know. Fixed when the directory's record is made, so that the walk's threads share it without a lock.
struct WayDown {
    uint32_t depth = 0;  // 0: the root
    DirId parentId{};    // the identity of the directory it was listed in (none for the root)
    // The levels from the root down to the last multiple of LevelsPerBlock above depth, the newest first.
    std::shared_ptr<const AncestorBlock> blocks;
};

// Node: a directory's record, with members `parent` (a pointer to its parent's record, null at the root)
// and `way` (a WayDown).

// Whether id is the identity of a directory above dir (not of dir itself) on its way down from the root.
template <class Node>
bool IsAncestor(const Node& dir, DirId id) {
    const uint32_t inBlocks = dir.way.depth / LevelsPerBlock * LevelsPerBlock;
    const Node* n = &dir;
    for (uint32_t depth = dir.way.depth; depth > inBlocks; --depth, n = n->parent.get()) {
        if (n->way.parentId == id) return true;  // the identity of level depth - 1
    }
    for (const AncestorBlock* b = dir.way.blocks.get(); b; b = b->Above()) {
        if (b->Holds(id)) return true;
    }
    return false;
}

// The way down of dir's subdirectories, dir having identity id. Every LevelsPerBlock levels this gathers the
// levels above into a new block, once for all of dir's subdirectories.
template <class Node>
WayDown WayBelow(const Node& dir, DirId id) {
    WayDown below{dir.way.depth + 1, id, dir.way.blocks};
    if (below.depth % LevelsPerBlock != 0) return below;
    std::array<DirId, LevelsPerBlock> ids;
    ids[0] = id;
    const Node* n = &dir;
    for (uint32_t i = 1; i < LevelsPerBlock; ++i, n = n->parent.get()) ids[i] = n->way.parentId;
    below.blocks = std::make_shared<const AncestorBlock>(ids, dir.way.blocks.get());
    return below;
}

}  // namespace platform::portable
