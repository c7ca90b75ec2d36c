// Whether a directory met on a walk's way down is one of the directories above it: the one directory a walk
// must not enter, since its way down would never end.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform::portable {

// Which directory an open one is, whatever name it was reached by. Not unique on every file system: a view
// that passes the numbers through from several (a FUSE file system over a tree of two devices) shows two
// directories as one, so a directory equal to one met elsewhere in the tree is still counted.
struct DirId {
    uint64_t device = 0, inode = 0;
    auto operator<=>(const DirId&) const = default;
};

// A directory's key: an inode number its listing gives away for free (POSIX: the one of its "." entry), or
// where it gives none, its inode. The same directory always has the same key, so a directory whose key no
// directory above it has is none of them; only one that shares a key with one of them needs its DirId, a
// system call more.
using DirKey = uint64_t;

// How many levels of a way down one block gathers. A directory's key is compared with fewer ancestors' than
// this one by one, and with one block for each full LevelsPerBlock levels above those: a 10,000-level chain
// costs a few hundred comparisons per directory instead of 5,000.
inline constexpr uint32_t LevelsPerBlock = 64;

// The keys of LevelsPerBlock consecutive levels of one way down, sorted, and the block of the levels above
// them. Made once by the directory at the block's last level and shared by every directory below it.
class AncestorBlock {
public:
    AncestorBlock(const std::array<DirKey, LevelsPerBlock>& keys, const AncestorBlock* above)
        : keys_(keys), above_(above) {
        std::sort(keys_.begin(), keys_.end());
    }
    bool Holds(DirKey key) const { return std::binary_search(keys_.begin(), keys_.end(), key); }
    // Not owned: the directories that hold this block are all below one that holds the block above.
    const AncestorBlock* Above() const { return above_; }

private:
    std::array<DirKey, LevelsPerBlock> keys_;
    const AncestorBlock* above_;
};

// Where a directory stands on its way down from the walk's root, as far as the directories below it need to
// know. Fixed when the directory's record is made, so that the walk's threads share it without a lock.
struct WayDown {
    uint32_t depth = 0;        // 0: the root
    DirKey parentKey = 0;      // the key of the directory it was listed in (none for the root)
    std::optional<DirId> parentId;  // that directory's DirId, where it was taken
    // The levels from the root down to the last multiple of LevelsPerBlock above depth, the newest first.
    std::shared_ptr<const AncestorBlock> blocks;
};

// Node: a directory's record, with members `parent` (a pointer to its parent's record, null at the root)
// and `way` (a WayDown).

// Whether a directory above dir (not dir itself) on its way down from the root has this key: the quick test
// that rules out all but a few directories.
template <class Node>
bool KeyAbove(const Node& dir, DirKey key) {
    const uint32_t inBlocks = dir.way.depth / LevelsPerBlock * LevelsPerBlock;
    const Node* n = &dir;
    for (uint32_t depth = dir.way.depth; depth > inBlocks; --depth, n = n->parent.get()) {
        if (n->way.parentKey == key) return true;  // the key of level depth - 1
    }
    for (const AncestorBlock* b = dir.way.blocks.get(); b; b = b->Above()) {
        if (b->Holds(key)) return true;
    }
    return false;
}

// Whether a directory above dir is the directory of this key and id. Each one of the same key is asked its
// DirId where it was not taken when it was listed: idOf(its record) gives it, or nothing when it can no
// longer be taken (the directory has gone, and one that is the same has gone with it).
template <class Node, class IdOf>
bool IsAncestor(const Node& dir, DirKey key, DirId id, IdOf&& idOf) {
    if (!KeyAbove(dir, key)) return false;
    for (const Node* n = &dir; n->parent; n = n->parent.get()) {
        if (n->way.parentKey != key) continue;
        std::optional<DirId> above = n->way.parentId ? n->way.parentId : idOf(*n->parent);
        if (above == id) return true;
    }
    return false;
}

// The way down of dir's subdirectories, dir having this key and, where it was taken, this DirId. Every
// LevelsPerBlock levels this gathers the keys above into a new block, once for all of dir's subdirectories.
template <class Node>
WayDown WayBelow(const Node& dir, DirKey key, std::optional<DirId> id) {
    WayDown below{dir.way.depth + 1, key, id, dir.way.blocks};
    if (below.depth % LevelsPerBlock != 0) return below;
    std::array<DirKey, LevelsPerBlock> keys;
    keys[0] = key;
    const Node* n = &dir;
    for (uint32_t i = 1; i < LevelsPerBlock; ++i, n = n->parent.get()) keys[i] = n->way.parentKey;
    below.blocks = std::make_shared<const AncestorBlock>(keys, dir.way.blocks.get());
    return below;
}

}  // namespace platform::portable
