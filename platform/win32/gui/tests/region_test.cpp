// Regions against a model of single pixels: after any sequence of additions, subtractions and
// intersections a region covers exactly the model's pixels, in rectangles that do not overlap.
#include "platform/win32/gui/src/region.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace gui_test {
namespace {

using gui::win::Region;

constexpr int kSide = 24;
using Model = std::array<std::array<bool, kSide>, kSide>;

void Apply(Model& model, const RECT& r, int op) {
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            bool& p = model[y][x];
            if (op == 0) p = p || inside;
            if (op == 1) p = p && !inside;
            if (op == 2) p = p && inside;
        }
}

void ExpectMatches(const Region& region, const Model& model) {
    int covered = 0;
    for (const RECT& r : region.Rects()) covered += (r.right - r.left) * (r.bottom - r.top);
    int expected = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            ASSERT_EQ(region.Contains(POINT{x, y}), model[y][x]) << x << "," << y;
            expected += model[y][x];
        }
    EXPECT_EQ(covered, expected);  // no pixel is counted twice
}

TEST(Region, FollowsAPixelModelThroughRandomOperations) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> coordinate(0, kSide);
    std::uniform_int_distribution<int> operation(0, 5);  // additions are the most frequent
    for (int round = 0; round < 200; ++round) {
        Region region;
        Model model{};
        for (int step = 0; step < 12; ++step) {
            int x0 = coordinate(random), x1 = coordinate(random);
            int y0 = coordinate(random), y1 = coordinate(random);
            const RECT r{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
            const int op = std::min(operation(random), 3) == 3 ? 0 : std::min(operation(random), 2);
            if (op == 0) region.Add(r);
            if (op == 1) region.Subtract(r);
            if (op == 2) region.Intersect(r);
            Apply(model, r, op);
            ASSERT_NO_FATAL_FAILURE(ExpectMatches(region, model)) << "round " << round;
        }
    }
}

TEST(Region, SimplifyingManyPiecesGivesTheirBoundingBox) {
    Region region;
    for (int i = 0; i < 5; ++i) region.Add(RECT{2 * i, 0, 2 * i + 1, 1});
    region.Simplify(5);
    EXPECT_EQ(region.Rects().size(), 5u);
    region.Simplify(4);
    ASSERT_EQ(region.Rects().size(), 1u);
    const RECT b = region.Bounds();
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.right, 9);
    EXPECT_EQ(b.bottom, 1);
}

}  // namespace
}  // namespace gui_test
