// The 2D triangle kernel: a full-screen quad (two triangles) flat and textured in blend
// modes 0, 1 and 2 beside a memcpy of the same bytes, and 1,000 small textured quads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "softrender/image/blendtable.h"
#include "graphics/drawstate.h"
#include "graphics/kernel_entries.h"
#include "softrender/image/memimg.h"
#include "softrender/triangle/fill_triangle.h"
#include "platform/simd/isa.h"

namespace {

// Every benchmark draws to and clips against this size, and each full-screen items count uses it:
// 640 x 480 gives 307,200 pixels per iteration.
constexpr int ScreenW = 640, ScreenH = 480;

// Owns its pixel bytes, plus a body and image that point into them. Copying a BenchImage would
// leave the copy's Image pointing at the original's Body and bytes.
struct BenchImage {
    std::vector<std::uint8_t> Bytes;
    MEMIMGBODY Body{};
    MEMIMG Image{};
    // The multiply is done in size_t. For example, 640 x 480 x 4 gives 1,228,800 bytes.
    BenchImage(int w, int h, int format, int bpp) : Bytes(static_cast<std::size_t>(w) * h * bpp)
    {
        Body.RefCount = 1;
        Body.Width = w;
        Body.Height = h;
        // Pitch is exactly one row of pixels, so rows sit back to back in Bytes with no padding.
        Body.Pitch = w * bpp;
        Body.PixelFormat = format;
        Body.PixelBlock = Bytes.data();
        // The braced list fills MEMIMG's members in their declaration order. Both the image and
        // Body point at the same bytes.
        Image = {MEMIMG_TAG, w, h, Bytes.data(), nullptr, &Body};
        // The fixed seed gives the same pseudo-random pixels on every run, so blending and
        // texturing see identical, non-uniform data each time.
        std::mt19937 rng(5);
        for (auto& b : Bytes) b = static_cast<std::uint8_t>(rng());
    }
};

void SetUpState(int mode)
{
    // Because this is a function-local static, the blend tables are built on the first call only,
    // and every later benchmark reuses them.
    static bool built = BuildSoftBlendTables() == 0;
    (void)built;
    DrawState.BlendMode = mode;
    DrawState.BlendParam = 200;
    DrawState.DrawBright = 0xFFFFFF;
    // The area covers the whole screen, so the full-screen quads are drawn entire and the small
    // quads, which start below 624 and 464, always end inside it.
    DrawState.DrawArea = {0, 0, ScreenW, ScreenH};
}

// The quad's two halves, as the quad back-end splits it.
void DrawQuad(MEMIMG* dst, const MEMIMG* src, int x0, int y0, int w, int h, int sw, int sh, int trans)
{
    // Each triangle is three vertices of x, y, u, v. t1 is the top-left, top-right and bottom-left
    // corners; t2 is the top-right, bottom-left and bottom-right corners. Together they cover the
    // rectangle, with texture coordinates running from 0 to sw and 0 to sh.
    const int t1[12] = {x0, y0, 0, 0, x0 + w, y0, sw, 0, x0, y0 + h, 0, sh};
    const int t2[12] = {x0 + w, y0, sw, 0, x0, y0 + h, 0, sh, x0 + w, y0 + h, sw, sh};
    FillMemImgTriangle(dst, src, t1, trans, nullptr, 0x336699);
    FillMemImgTriangle(dst, src, t2, trans, nullptr, 0x336699);
}

// Copies one screen of bytes per iteration, at 4 or 2 bytes per pixel, so the quad timings can be
// set against plain memory copying.
void BM_MemcpyScreen(benchmark::State& state)
{
    const int bpp = static_cast<int>(state.range(0));
    // The buffers hold 1,228,800 bytes at 4 bytes per pixel and 614,400 at 2.
    std::vector<std::uint8_t> a(static_cast<std::size_t>(ScreenW) * ScreenH * bpp), b(a.size(), 1);
    for (auto _ : state) {
        std::memcpy(a.data(), b.data(), a.size());
        // These two calls keep the compiler from treating the copy as dead stores and removing it.
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    // Items are pixels, the same unit the quad benchmarks count; the byte count lets the report
    // show a transfer rate.
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.size()));
}
BENCHMARK(BM_MemcpyScreen)->Arg(4)->Arg(2);

// range(0): blend mode; range(1): 1 XRGB8888, 0 RGB565.
void BM_FullScreenQuadFlat(benchmark::State& state)
{
    const int format = static_cast<int>(state.range(1));
    // Format 1 takes 4 bytes per pixel; any other value takes 2.
    BenchImage dst(ScreenW, ScreenH, format, format == 1 ? 4 : 2);
    SetUpState(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A null source with texture size 0 draws the quad untextured.
        DrawQuad(&dst.Image, nullptr, 0, 0, ScreenW, ScreenH, 0, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}
// Six cases are run: blend modes 0, 1 and 2, each in both formats.
BENCHMARK(BM_FullScreenQuadFlat)->ArgsProduct({{0, 1, 2}, {1, 0}});

// A 256 x 256 texture stretched over the screen.
void BM_FullScreenQuadTextured(benchmark::State& state)
{
    const int format = static_cast<int>(state.range(1));
    const int bpp = format == 1 ? 4 : 2;
    BenchImage dst(ScreenW, ScreenH, format, bpp), src(256, 256, format, bpp);
    SetUpState(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The 256-texel texture corners are mapped onto 640 x 480, so each texel spans 2.5 pixels
        // across and 1.875 down.
        DrawQuad(&dst.Image, &src.Image, 0, 0, ScreenW, ScreenH, 256, 256, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}
BENCHMARK(BM_FullScreenQuadTextured)->ArgsProduct({{0, 1, 2}, {1, 0}});

// The 32-bit copy of the same quad with the kernel's loops held to one
// instruction-set level: range(0) 0 portable, 1 SSE2, 2 AVX2 (lowered to the
// processor's).
void BM_FullScreenQuadTexturedAtLevel(benchmark::State& state)
{
    BenchImage dst(ScreenW, ScreenH, 1, 4), src(256, 256, 1, 4);
    // Called so the blend tables are built. The kernel calls below take their mode, parameter,
    // brightness and area from kp.
    SetUpState(0);
    KERNELPARAMS kp{};
    kp.Mode = BlendMode::Copy;
    kp.Param = 255;
    kp.Bright = 0xFFFFFF;
    kp.Area = {0, 0, ScreenW, ScreenH};
    // On a processor without the requested level, the case times the lower level UsableIsaLevel
    // answers, so the AVX2 argument may repeat the SSE2 timing.
    kp.Isa = simd::UsableIsaLevel(static_cast<IsaLevel>(state.range(0)));
    // These are the same two triangles DrawQuad builds for a full-screen quad with a 256 x 256
    // texture.
    const int t1[12] = {0, 0, 0, 0, ScreenW, 0, 256, 0, 0, ScreenH, 0, 256};
    const int t2[12] = {ScreenW, 0, 256, 0, 0, ScreenH, 0, 256, ScreenW, ScreenH, 256, 256};
    for (auto _ : state) {
        softrender::FillMemImgTriangle(kp, &dst.Image, &src.Image, t1, 0, 0);
        softrender::FillMemImgTriangle(kp, &dst.Image, &src.Image, t2, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}
BENCHMARK(BM_FullScreenQuadTexturedAtLevel)->Arg(0)->Arg(1)->Arg(2);

// 1,000 quads of 16 x 16 pixels from a 16 x 16 texture with the colour key, spread over
// the screen: per-call set-up cost dominates.
void BM_SmallTexturedQuads(benchmark::State& state)
{
    BenchImage dst(ScreenW, ScreenH, 1, 4), src(16, 16, 1, 4);
    // Key 0 is paired with trans 1 in the draws below, so the colour-key path is the one measured.
    src.Body.ColorKey = 0;
    SetUpState(static_cast<int>(state.range(0)));
    std::mt19937 rng(9);
    // 2,000 ints hold 1,000 (x, y) pairs, fixed by the seed so every run draws the same layout.
    std::vector<int> pos(2000);
    for (std::size_t i = 0; i < pos.size(); i += 2) {
        // Taking the remainder by 624 and 464 keeps x in 0..623 and y in 0..463, so each 16 x 16
        // quad ends within the screen.
        pos[i] = static_cast<int>(rng() % (ScreenW - 16));
        pos[i + 1] = static_cast<int>(rng() % (ScreenH - 16));
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < pos.size(); i += 2) DrawQuad(&dst.Image, &src.Image, pos[i], pos[i + 1], 16, 16, 16, 16, 1);
        benchmark::ClobberMemory();
    }
    // 1,000 quads of 256 pixels each gives 256,000 pixels per iteration.
    state.SetItemsProcessed(state.iterations() * 1000 * 16 * 16);
}
// The benchmark runs in blend modes 0 and 1.
BENCHMARK(BM_SmallTexturedQuads)->Arg(0)->Arg(1);

}  // namespace
