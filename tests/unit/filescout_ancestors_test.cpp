// Telling a directory that is one of its own ancestors, on ways down of chosen identities: every depth
// against every level, across the blocks that gather deep levels, and two ways that part below a block.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/portable/ancestors.h"

namespace {

using platform::portable::DirId;
using platform::portable::LevelsPerBlock;

struct wayNode {
    std::shared_ptr<const wayNode> parent;
    platform::portable::WayDown way;
};

// A way down from the root through directories of the given identities: the records of every level.
std::vector<std::shared_ptr<const wayNode>> wayThrough(const std::vector<DirId>& ids,
                                                       std::shared_ptr<const wayNode> from = nullptr, DirId fromId = {}) {
    std::vector<std::shared_ptr<const wayNode>> levels;
    std::shared_ptr<const wayNode> at = from;
    DirId atId = fromId;
    for (DirId id : ids) {
        auto next = std::make_shared<const wayNode>(
            wayNode{at, at ? platform::portable::WayBelow(*at, atId) : platform::portable::WayDown{}});
        levels.push_back(next);
        at = next;
        atId = id;
    }
    return levels;
}

TEST(FilescoutAncestors, EveryLevelAboveAndNoneBelowOrBeside) {
    constexpr uint32_t depth = 3 * LevelsPerBlock + 10;
    std::vector<DirId> ids;
    for (uint32_t level = 0; level < depth; ++level) ids.push_back({1, 1000 + level});
    auto way = wayThrough(ids);
    for (uint32_t d = 0; d < depth; ++d) {
        SCOPED_TRACE("depth " + std::to_string(d));
        ASSERT_EQ(way[d]->way.depth, d);
        for (uint32_t level = 0; level < depth; ++level) {
            // Only the levels above; the directory itself is met for the first time.
            ASSERT_EQ(platform::portable::IsAncestor(*way[d], ids[level]), level < d) << "level " << level;
        }
        // The same inode on another device, and an inode met nowhere.
        EXPECT_FALSE(platform::portable::IsAncestor(*way[d], DirId{2, 1000}));
        EXPECT_FALSE(platform::portable::IsAncestor(*way[d], DirId{1, 999}));
    }
}

// Two ways share their first levels and part: what one met below the parting is not above the other, also
// where each gathered its own blocks.
TEST(FilescoutAncestors, WaysThatPartKeepTheirOwnLevels) {
    const uint32_t shared = LevelsPerBlock + 5, own = 2 * LevelsPerBlock;
    std::vector<DirId> top;
    for (uint32_t level = 0; level < shared; ++level) top.push_back({1, level});
    auto common = wayThrough(top);
    std::vector<DirId> left, right;
    for (uint32_t level = 0; level < own; ++level) {
        left.push_back({1, 5000 + level});
        right.push_back({1, 9000 + level});
    }
    auto leftWay = wayThrough(left, common.back(), top.back());
    auto rightWay = wayThrough(right, common.back(), top.back());
    for (uint32_t i = 0; i < own; ++i) {
        SCOPED_TRACE("below the parting by " + std::to_string(i));
        for (uint32_t j = 0; j < own; ++j) {
            ASSERT_FALSE(platform::portable::IsAncestor(*leftWay[i], right[j]));
            ASSERT_FALSE(platform::portable::IsAncestor(*rightWay[i], left[j]));
            ASSERT_EQ(platform::portable::IsAncestor(*leftWay[i], left[j]), j < i);
        }
        EXPECT_TRUE(platform::portable::IsAncestor(*leftWay[i], top.front()));
        EXPECT_TRUE(platform::portable::IsAncestor(*rightWay[i], top.back()));
    }
}

}  // namespace
