// The midpoint walk (decision 3 - 2r) over one octant of a circle, shared by
// the software circle kernel and the Direct3D shapes: the outline as its
// eight symmetric points, the disc as horizontal spans. The callers clip and
// keep each row to one span; a row may be offered more than once. Inlined so
// that the callers' plots stay in registers inside the walk.
// The walk visits only the steps that reach the rows top..bottom: a step's
// place is worked out directly when the walk jumps to it, so a huge circle
// costs what its visible rows cost. A circle wholly on those rows walks every
// step as it comes, which costs a small circle less than working out runs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace softrender {

namespace circle_detail {

using Wide = __int128;

// The decision value at step (px, py): 2(px + 1)^2 + py^2 + (py - 1)^2 - 2r^2.
inline std::int64_t DecisionAt(std::int64_t px, std::int64_t py, std::int64_t r)
{
    const Wide v = 2 * Wide(px + 1) * (px + 1) + Wide(py) * py + Wide(py - 1) * (py - 1) - 2 * Wide(r) * r;
    return static_cast<std::int64_t>(v);
}

// The walk's py at step px >= 1: the smallest y whose point one row up lies
// on or outside the circle, 2px^2 + (y + 1)^2 + y^2 >= 2r^2.
inline std::int64_t RowAt(std::int64_t px, std::int64_t r)
{
    const Wide k = 2 * Wide(r) * r - 2 * Wide(px) * px;
    auto reaches = [k](std::int64_t y) { return 2 * Wide(y) * y + 2 * Wide(y) + 1 >= k; };
    std::int64_t y = k <= 1 ? 0 : static_cast<std::int64_t>(std::sqrt(static_cast<double>(k) / 2));
    while (y > 0 && reaches(y - 1)) --y;
    while (!reaches(y)) ++y;
    return y;
}

struct Steps {
    std::int64_t first, last;
};

// The steps whose py lies in lo..hi (py falls as px grows).
inline Steps StepsWithRowsIn(std::int64_t lo, std::int64_t hi, std::int64_t r)
{
    if (lo > hi || hi < 1) return {1, 0};
    // The first step whose py is at most row >= 0: RowAt(px) <= row where
    // 2px^2 >= 2r^2 - (row + 1)^2 - row^2, that is px^2 >= r^2 - row(row + 1).
    auto firstAtOrBelow = [r](std::int64_t row) {
        if (row < 0) return r + 1;
        const Wide n = Wide(r) * r - Wide(row) * (Wide(row) + 1);
        if (n <= 1) return std::int64_t{1};
        auto past = [n](std::int64_t px) { return Wide(px) * px >= n; };
        std::int64_t px = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
        while (px > 1 && past(px - 1)) --px;
        while (!past(px)) ++px;
        return px;
    };
    return {firstAtOrBelow(hi), firstAtOrBelow(lo - 1) - 1};
}

// step(px, py, down) for each step from px = 1 with the state (py, d) left
// by the axis points, skipping steps whose rows y +- px and y +- py all lie
// outside top..bottom.
template <class STEP>
[[gnu::always_inline]] inline void WalkOctant(std::int64_t y, std::int64_t r, std::int64_t py, std::int64_t d,
                                              std::int64_t top, std::int64_t bottom, STEP&& step)
{
    if (py < 1) return;
    // A circle wholly on the seen rows walks every step in one run.
    Steps runs[4] = {{1, INT64_MAX}, {1, 0}, {1, 0}, {1, 0}};
    if (Wide(y) - r < top || Wide(y) + r > bottom) {
        // Offsets from the centre of the rows below it and above it that are seen.
        const std::int64_t below[2] = {top - y, bottom - y}, above[2] = {y - bottom, y - top};
        runs[0] = {std::max<std::int64_t>(below[0], 1), below[1]};
        runs[1] = {std::max<std::int64_t>(above[0], 1), above[1]};
        runs[2] = StepsWithRowsIn(below[0], below[1], r);
        runs[3] = StepsWithRowsIn(above[0], above[1], r);
        std::sort(runs, runs + 4, [](const Steps& a, const Steps& b) { return a.first < b.first; });
    }
    std::int64_t px = 1;
    for (const Steps& run : runs) {
        if (run.last < run.first || run.last < px) continue;
        if (run.first > px) {
            px = run.first;
            py = RowAt(px, r);
            d = DecisionAt(px, py, r);
        }
        for (; px <= run.last && py >= 1 && py >= px; ++px) {
            const bool down = d >= 0;
            step(px, py, down);
            if (down) {
                d += 4 * (px - py) + 10;
                --py;
            } else {
                d += 4 * px + 6;
            }
        }
        if (py < 1 || py < px) return;
    }
}

} // namespace circle_detail

// plot(col, row) for each outline point on rows top..bottom (and some others).
template <class PLOT>
[[gnu::always_inline]] inline void WalkCircleOutline(std::int64_t x, std::int64_t y, std::int64_t r,
                                                     std::int64_t top, std::int64_t bottom, PLOT&& plot)
{
    plot(x - r, y);
    plot(x + r, y);
    plot(x, y + r);
    plot(x, y - r);
    std::int64_t d = 3 - 2 * r, py = r;
    if (d >= 0) {
        d += 10 - 4 * r;
        py = r - 1;
    } else {
        d += 6;
    }
    circle_detail::WalkOctant(y, r, py, d, top, bottom, [&](std::int64_t px, std::int64_t py, bool) {
        plot(x + px, y + py);
        plot(x - px, y + py);
        plot(x + px, y - py);
        plot(x - px, y - py);
        plot(x + py, y + px);
        plot(x - py, y + px);
        plot(x + py, y - px);
        plot(x - py, y - px);
    });
}

// span(row, first col, last col) for each row of the disc among top..bottom
// (and some others).
template <class SPAN>
[[gnu::always_inline]] inline void WalkCircleDisc(std::int64_t x, std::int64_t y, std::int64_t r, std::int64_t top,
                                                  std::int64_t bottom, SPAN&& span)
{
    span(y, x - r, x + r);
    std::int64_t d = 3 - 2 * r, py = r;
    if (d >= 0) {
        span(y + r, x, x);
        span(y - r, x, x);
        d += 10 - 4 * r;
        py = r - 1;
    } else {
        d += 6;
    }
    circle_detail::WalkOctant(y, r, py, d, top, bottom, [&](std::int64_t px, std::int64_t py, bool down) {
        span(y + px, x - py, x + py);
        span(y - px, x - py, x + py);
        if (down) {
            span(y + py, x - px, x + px);
            span(y - py, x - px, x + px);
        }
    });
}

}  // namespace softrender
