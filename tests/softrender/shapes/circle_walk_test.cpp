// The circle walk limited to a band of rows: the same points and spans, in
// the same order, as the whole walk offers on those rows; and on a circle too
// big to walk whole, points on the circle for every row of the band.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "softrender/shapes/circle_walk.h"

namespace {

using Item = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
constexpr std::int64_t kAll = std::int64_t{1} << 40;

// What each walk offers on rows top..bottom, in order.
std::vector<Item> Offered(bool disc, std::int64_t y, std::int64_t r, std::int64_t top, std::int64_t bottom,
                          std::int64_t walkTop, std::int64_t walkBottom)
{
    std::vector<Item> out;
    if (disc) {
        softrender::WalkCircleDisc(0, y, r, walkTop, walkBottom, [&](std::int64_t row, std::int64_t a, std::int64_t b) {
            if (row >= top && row <= bottom) out.emplace_back(row, a, b);
        });
    } else {
        softrender::WalkCircleOutline(0, y, r, walkTop, walkBottom, [&](std::int64_t col, std::int64_t row) {
            if (row >= top && row <= bottom) out.emplace_back(row, col, 0);
        });
    }
    return out;
}

TEST(CircleWalk, ABandOfRowsGetsWhatTheWholeWalkGivesIt)
{
    std::vector<std::int64_t> radii;
    for (std::int64_t r = -2; r <= 260; ++r) radii.push_back(r);
    radii.insert(radii.end(), {4099, 65537, (1 << 20) + 3});
    for (const std::int64_t r : radii) {
        const std::int64_t y = 1000;
        // Bands at the poles, across the diagonals, at the centre row and one row wide.
        const double at[] = {-1.0, -0.97, -0.71, -0.3, 0.0, 0.5, 0.7071, 0.93, 1.0};
        for (const double f : at)
            for (const std::int64_t height : {1, 9}) {
                const std::int64_t top = y + static_cast<std::int64_t>(std::llround(f * static_cast<double>(r))) - height / 2;
                const std::int64_t bottom = top + height - 1;
                for (const bool disc : {false, true})
                    ASSERT_EQ(Offered(disc, y, r, top, bottom, top, bottom),
                              Offered(disc, y, r, top, bottom, -kAll, kAll))
                        << (disc ? "disc" : "outline") << " r " << r << " rows " << top << ".." << bottom;
            }
    }
}

TEST(CircleWalk, AHugeCircleOffersPointsOnItselfForEveryRowOfTheBand)
{
    const std::int64_t r = INT_MAX, y = 0;
    for (const std::int64_t top : {-r - 3, -r / 2, std::int64_t{-1517500000}, std::int64_t{-4}, r - 12}) {
        const std::int64_t bottom = top + 15;
        std::vector<int> spans(16, 0);
        softrender::WalkCircleDisc(0, y, r, top, bottom, [&](std::int64_t row, std::int64_t a, std::int64_t b) {
            if (row < top || row > bottom) return;
            ++spans[static_cast<std::size_t>(row - top)];
            const double edge = std::hypot(static_cast<double>(b), static_cast<double>(row));
            EXPECT_EQ(a, -b);
            EXPECT_NEAR(edge, static_cast<double>(r), 1.5) << "row " << row;
        });
        for (std::int64_t row = std::max(top, -r); row <= std::min(bottom, r); ++row)
            EXPECT_GT(spans[static_cast<std::size_t>(row - top)], 0) << "row " << row;
    }
}

} // namespace
