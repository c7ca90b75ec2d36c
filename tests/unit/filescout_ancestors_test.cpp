// Telling a directory that is one of its own ancestors, on ways down of chosen keys and identities: every
// depth against every level, across the blocks that gather deep levels; two ways that part below a block;
// keys that are shared by directories that are not the same.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/portable/ancestors.h"

namespace {

using platform::portable::DirId;
using platform::portable::DirKey;
using platform::portable::LevelsPerBlock;

struct wayNode {
    std::shared_ptr<const wayNode> parent;
    platform::portable::WayDown way;
};

// A directory met on a way down: its key, and its DirId where the walk took it.
struct met {
    DirKey key;
    std::optional<DirId> id;
};

// A way down from the root through directories of the given keys: the records of every level.
std::vector<std::shared_ptr<const wayNode>> wayThrough(const std::vector<met>& dirs,
                                                       std::shared_ptr<const wayNode> from = nullptr, met fromDir = {}) {
    std::vector<std::shared_ptr<const wayNode>> levels;
    std::shared_ptr<const wayNode> at = from;
    met atDir = fromDir;
    for (const met& d : dirs) {
        auto next = std::make_shared<const wayNode>(
            wayNode{at, at ? platform::portable::WayBelow(*at, atDir.key, atDir.id) : platform::portable::WayDown{}});
        levels.push_back(next);
        at = next;
        atDir = d;
    }
    return levels;
}

TEST(FilescoutAncestors, EveryLevelAboveAndNoneBelowOrBeside) {
    constexpr uint32_t depth = 3 * LevelsPerBlock + 10;
    std::vector<met> dirs;
    for (uint32_t level = 0; level < depth; ++level) dirs.push_back({1000 + level, std::nullopt});
    auto way = wayThrough(dirs);
    for (uint32_t d = 0; d < depth; ++d) {
        SCOPED_TRACE("depth " + std::to_string(d));
        ASSERT_EQ(way[d]->way.depth, d);
        for (uint32_t level = 0; level < depth; ++level) {
            // Only the levels above; the directory itself is met for the first time.
            ASSERT_EQ(platform::portable::KeyAbove(*way[d], dirs[level].key), level < d) << "level " << level;
        }
        EXPECT_FALSE(platform::portable::KeyAbove(*way[d], 999));
    }
}

// Two ways share their first levels and part: what one met below the parting is not above the other, also
// where each gathered its own blocks.
TEST(FilescoutAncestors, WaysThatPartKeepTheirOwnLevels) {
    const uint32_t shared = LevelsPerBlock + 5, own = 2 * LevelsPerBlock;
    std::vector<met> top, left, right;
    for (uint32_t level = 0; level < shared; ++level) top.push_back({level, std::nullopt});
    for (uint32_t level = 0; level < own; ++level) {
        left.push_back({5000 + level, std::nullopt});
        right.push_back({9000 + level, std::nullopt});
    }
    auto common = wayThrough(top);
    auto leftWay = wayThrough(left, common.back(), top.back());
    auto rightWay = wayThrough(right, common.back(), top.back());
    for (uint32_t i = 0; i < own; ++i) {
        SCOPED_TRACE("below the parting by " + std::to_string(i));
        for (uint32_t j = 0; j < own; ++j) {
            ASSERT_FALSE(platform::portable::KeyAbove(*leftWay[i], right[j].key));
            ASSERT_FALSE(platform::portable::KeyAbove(*rightWay[i], left[j].key));
            ASSERT_EQ(platform::portable::KeyAbove(*leftWay[i], left[j].key), j < i);
        }
        EXPECT_TRUE(platform::portable::KeyAbove(*leftWay[i], top.front().key));
        EXPECT_TRUE(platform::portable::KeyAbove(*rightWay[i], top.back().key));
    }
}

// A key met above is only a hint: the directory is one of its ancestors when an ancestor of that key has its
// DirId, whether taken when the ancestor was listed or asked for now.
TEST(FilescoutAncestors, ASharedKeyIsAnAncestorOnlyWithTheSameDevice) {
    // Keys 1 (the root, its DirId taken), 5, 7 (twice, on devices 2 and 3), then deep levels, the last of
    // which have key 5 on device 4 and key 7 (DirId not taken).
    std::vector<met> dirs{{1, DirId{1, 1}}, {5, std::nullopt}, {7, DirId{2, 7}}, {7, std::nullopt}};
    for (uint32_t level = 0; level < LevelsPerBlock + 3; ++level) dirs.push_back({100 + level, std::nullopt});
    auto way = wayThrough(dirs);
    const auto& deepest = *way.back();
    int asked = 0;
    auto idOf = [&](const wayNode& n) -> std::optional<DirId> {
        ++asked;
        if (n.way.depth == 1) return DirId{4, 5};
        if (n.way.depth == 3) return DirId{3, 7};
        return std::nullopt;
    };
    struct Case {
        const char* what;
        DirKey key;
        DirId id;
        bool ancestor;
        int asked;  // how many ancestors were asked their DirId
    };
    const Case cases[] = {
        {"the root, its DirId known", 1, {1, 1}, true, 0},
        {"the root's key on another device", 1, {9, 1}, false, 0},
        {"a key no ancestor has", 8, {2, 8}, false, 0},
        {"the first of a shared key, its DirId known", 7, {2, 7}, true, 1},
        {"the second of a shared key, asked", 7, {3, 7}, true, 1},
        {"a shared key on neither device", 7, {5, 7}, false, 1},
        {"an ancestor asked, then the same", 5, {4, 5}, true, 1},
        {"an ancestor asked, another device", 5, {1, 5}, false, 1},
        {"a key in a block, asked and gone", 101, {1, 101}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asked = 0;
        EXPECT_EQ(platform::portable::IsAncestor(deepest, c.key, c.id, idOf), c.ancestor);
        EXPECT_LE(asked, c.asked);
    }
}

}  // namespace
