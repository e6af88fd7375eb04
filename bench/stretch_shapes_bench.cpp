// Stretch and shape kernels on a 640x480 XRGB8888 screen, beside memset and
// memcpy of the same destination bytes: full-screen fills in each mode,
// stretches 2x up and 0.5x down (opaque and mode 1), 1,000 lines and 1,000
// circles.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "softrender/image/blendtable.h"
#include "graphics/drawstate.h"
#include "graphics/kernel_entries.h"
#include "softrender/image/memimg.h"
#include "softrender/shapes/shapes.h"
#include "softrender/stretch/stretch.h"

namespace {

// kScreenBytes is 640 × 480 × 4 = 1,228,800 bytes, and it is 64-bit so that multiplying it by the
// iteration count in ReportScreen cannot overflow int.
constexpr int kW = 640, kH = 480;
constexpr std::int64_t kScreenBytes = std::int64_t(kW) * kH * 4;

// Image owns a MEMIMG of the given size in XRGB8888 and fills it with pseudo-random pixels. The
// fill is the same on every run for a given size, and the reference is dropped when the Image is
// destroyed.
struct Image {
    MEMIMG img{};
    Image(int w, int h)
    {
        AllocateMemImg(&img, w, h, -1, 0, MEMIMG_FORMAT_XRGB8888, 0, 0, 0, nullptr);
        // The seed comes from the size, so 640 × 480 gives 20,320 and a 320 × 240 source gets
        // different pixels from the screen.
        std::mt19937 rng(w * 31 + h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t v = rng();
                // Rows are stepped by Body->Pitch rather than w × 4, because the pitch can be
                // wider than the visible row.
                std::memcpy(img.Pixels + y * img.Body->Pitch + x * 4, &v, 4);
            }
    }
    ~Image() { DropMemImgReference(&img); }
};

// SetState builds the blend tables only on the first call in the process. It then sets the clip
// rectangle to the whole screen, the mode and parameter, and full brightness, so it must run
// before any kernel call.
void SetState(int mode, int param)
{
    static bool built = false;
    if (!built) {
        BuildSoftBlendTables();
        built = true;
    }
    DrawState.DrawArea = RECT{0, 0, kW, kH};
    DrawState.BlendMode = mode;
    DrawState.BlendParam = param;
    DrawState.DrawBright = 0xFFFFFF;
}

// ReportScreen reports 307,200 pixels and 1,228,800 bytes per iteration, so the fill and stretch
// rows line up with the memset and memcpy baselines.
void ReportScreen(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kW * kH);
    state.SetBytesProcessed(state.iterations() * kScreenBytes);
}

void BM_MemsetScreen(benchmark::State& state)
{
    std::vector<std::uint8_t> dst(kScreenBytes);
    for (auto _ : state) {
        std::memset(dst.data(), 0x5A, dst.size());
        benchmark::ClobberMemory();
    }
    ReportScreen(state);
}
BENCHMARK(BM_MemsetScreen);

void BM_MemcpyScreen(benchmark::State& state)
{
    std::vector<std::uint8_t> src(kScreenBytes, 1), dst(kScreenBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::ClobberMemory();
    }
    ReportScreen(state);
}
BENCHMARK(BM_MemcpyScreen);

// Args: blend mode, parameter.
void BM_FillScreen(benchmark::State& state)
{
    Image screen(kW, kH);
    SetState(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        FillMemImgRect(&screen.img, nullptr, 0x00336699);
        benchmark::ClobberMemory();
    }
    ReportScreen(state);
}
BENCHMARK(BM_FillScreen)
    ->ArgNames({"mode", "p"})
    ->Args({0, 255})
    ->Args({1, 128})
    ->Args({2, 128})
    ->Args({3, 128})
    ->Args({4, 0})
    ->Args({10, 128})
    ->Args({11, 128});

// Args: source width (320 magnifies 2x, 1280 reduces to 0.5x), blend mode.
void BM_StretchToScreen(benchmark::State& state)
{
    const int sw = int(state.range(0));
    // The source keeps the screen's 4:3 shape: width 320 gives a 320 × 240 source and width 1280
    // gives 1280 × 960.
    Image screen(kW, kH), src(sw, sw * 3 / 4);
    SetState(int(state.range(1)), 128);
    const STRETCHBLOCK corners{0, 0, kW, kH};
    for (auto _ : state) {
        StretchBlitMemImg(&screen.img, &src.img, &corners, 0, nullptr);
        benchmark::ClobberMemory();
    }
    ReportScreen(state);
}
BENCHMARK(BM_StretchToScreen)->ArgNames({"srcw", "mode"})->Args({320, 0})->Args({320, 1})->Args({1280, 0})->Args({1280, 1});

void BM_Lines1000(benchmark::State& state)
{
    Image screen(kW, kH);
    SetState(int(state.range(0)), 128);
    std::mt19937 rng(5);
    std::vector<int> ends(4000);
    // The 4,000 values are 1,000 lines of x0, y0, x1, y1. Even indices are x in −50..689 and odd
    // indices are y in −50..529, so some endpoints fall off-screen and the clipping path is
    // exercised.
    for (std::size_t i = 0; i < ends.size(); ++i) ends[i] = int(rng() % (i % 2 ? kH + 100 : kW + 100)) - 50;
    std::int64_t pixels = 0;
    // Each line counts the larger of its x and y spans. For example, a line from (0, 0) to (100,
    // 30) counts 100.
    for (std::size_t i = 0; i < ends.size(); i += 4)
        pixels += std::max(std::abs(ends[i + 2] - ends[i]), std::abs(ends[i + 3] - ends[i + 1]));
    for (auto _ : state) {
        for (std::size_t i = 0; i < ends.size(); i += 4)
            PlotMemImgLine(&screen.img, ends[i], ends[i + 1], ends[i + 2], ends[i + 3], 0x00FFFFFF);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixels);  // unclipped length: an upper bound
}
BENCHMARK(BM_Lines1000)->ArgName("mode")->Arg(0)->Arg(1);

// Args: fill flag.
void BM_Circles1000(benchmark::State& state)
{
    Image screen(kW, kH);
    SetState(0, 255);
    std::mt19937 rng(9);
    std::vector<int> c(3000);
    // Each centre lies on the screen, but radii run from 0 to 63, so circles near an edge are
    // clipped.
    for (std::size_t i = 0; i < c.size(); i += 3) {
        c[i] = int(rng() % kW);
        c[i + 1] = int(rng() % kH);
        c[i + 2] = int(rng() % 64);
    }
    const int fill = int(state.range(0));
    for (auto _ : state) {
        for (std::size_t i = 0; i < c.size(); i += 3) PlotMemImgCircle(&screen.img, c[i], c[i + 1], c[i + 2], 0x00FF00, fill);
        benchmark::ClobberMemory();
    }
    // The 3,000 values hold 1,000 triples, so each iteration draws 1,000 circles.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Circles1000)->ArgName("fill")->Arg(0)->Arg(1);

}  // namespace
