// Stretch kernel: sampling (column maps, mirroring, clipped start), the
// hand-over to the 1:1 blit, refusals, the worked operator examples, and the
// whole kernel against the reference model on random draws in every
// combination of format, source kind, mode, blend graph, brightness, key and
// the MMX flag.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "softrender/image/blendtable.h"
#include "softrender/blit/blit.h"
#include "softrender/stretch/stretch.h"
#include "support/pixel_reference.h"
#include "support/soft_image.h"

namespace {

// Source column shown by each destination column of row 0, read back from a
// source whose pixels hold their own column number.
std::vector<int> Columns(int srcW, STRETCHBLOCK c, RECT area, int dstW = 32, IsaLevel isa = IsaLevel::Portable)
{
    // Sets the draw area to the given rectangle and leaves the other kernel parameters at their
    // reset values. Only the instruction-set level is changed, so the same sampling can be
    // compared across levels.
    KERNELPARAMS kp = ResetKernelParams(area.left, area.top, area.right, area.bottom);
    kp.Isa = isa;
    SoftImage src(srcW, 1, 1), dst(dstW, 4, 1);
    // Each source pixel holds 0x01000000 plus its column. Even column 0 is then non-zero, so a
    // zero in the destination means "not drawn", and subtracting the offset gives back the column.
    for (int x = 0; x < srcW; ++x) src.Set(x, 0, 0x01000000u + x);
    softrender::StretchBlitMemImg(kp, dst.Img(), src.Img(), &c, 0);
    std::vector<int> cols;
    // Reads the top row of the rectangle, or row 0 when that top is negative. Only non-zero pixels
    // are kept, so columns cut off by the rectangle or the draw area leave no entry.
    for (int x = 0; x < dstW; ++x)
        if (std::uint32_t v = dst.Get(x, std::min(c.y1, c.y2) < 0 ? 0 : std::min(c.y1, c.y2))) cols.push_back(int(v - 0x01000000u));
    return cols;
}

}  // namespace

TEST(Stretch, ColumnMaps)
{
    const RECT all{0, 0, 32, 4};
    EXPECT_EQ(Columns(3, {0, 0, 5, 1}, all), (std::vector<int>{0, 0, 1, 1, 2}));
    EXPECT_EQ(Columns(3, {5, 0, 0, 1}, all), (std::vector<int>{2, 2, 1, 1, 0}));
    // The draw area starts at column 2, so only x = 2..4 are drawn; they keep the same columns the
    // whole row gives them.
    EXPECT_EQ(Columns(3, {0, 0, 5, 1}, {2, 0, 32, 4}), (std::vector<int>{1, 1, 2}));
    // Shrinking 4 to 2 gives rx = 32768, so x = 1 reads column 65536 / 32768 = 2 and every other
    // column is skipped.
    EXPECT_EQ(Columns(4, {0, 0, 2, 1}, all), (std::vector<int>{0, 2}));
    // Shrinking 8 to 4 gives rx = 32768, and the area starts at x = 2. The first drawn pixel reads
    // column 4, not 0: the clipped start is measured from the rectangle's left edge.
    EXPECT_EQ(Columns(8, {0, 0, 4, 1}, {2, 0, 32, 4}), (std::vector<int>{4, 6}));
    EXPECT_EQ(Columns(3, {4, 0, 1, 1}, all), (std::vector<int>{2, 1, 0}));  // same size but mirrored
    // Equal left and right corners give zero width, so nothing is drawn. The same happens when the
    // draw area lies wholly right of the rectangle.
    EXPECT_TRUE(Columns(3, {5, 0, 5, 4}, all).empty());
    EXPECT_TRUE(Columns(3, {0, 0, 5, 1}, {10, 0, 32, 4}).empty());
    // With 271 columns drawn 18 wide, rx = 18 * 65536 / 271 truncates to 4352. Then 17 * 65536 /
    // 4352 = 256 exactly, which the assertion below checks.
    const std::vector<int> c271 = Columns(271, {0, 0, 18, 1}, all);
    ASSERT_EQ(c271.size(), 18u);
    EXPECT_EQ(c271.back(), 256);  // floor(17 * 65536 / Rx), not floor(17 * 271 / 18)
}

// The same rectangles must give the same column list at each of the three instruction-set levels.
// The expected list is built from the closed form, not from another level.
TEST(Stretch, WideRowsSampleByTheClosedFormAtEveryLevel)
{
    // Rows long enough for the vector loops' whole registers and their tails.
    const RECT all{0, 0, 32, 4};
    // The corners give a plain 29-wide row, the same row mirrored, and a row starting at -5 whose
    // first five columns fall outside the destination.
    for (STRETCHBLOCK c : {STRETCHBLOCK{0, 0, 29, 1}, STRETCHBLOCK{29, 0, 0, 1}, STRETCHBLOCK{-5, 0, 27, 1}}) {
        const int left = std::min(c.x1, c.x2), right = std::max(c.x1, c.x2);
        // rx is built in 64 bits from the rectangle's width over the 13-column source. For width
        // 32 that is 2097152 / 13 = 161319.
        const std::int64_t rx = std::int64_t(right - left) * 65536 / 13;
        std::vector<int> want;
        // Starts at column 0 when left is negative, but measures k from left. This is the clipped
        // start the kernel must also reproduce.
        for (int x = std::max(left, 0); x < right; ++x) {
            const int k = int(std::int64_t(x - left) * 65536 / rx);
            // Mirroring reads the sampled column from the far end: 12 is the last column of the
            // 13-wide source.
            want.push_back(c.x1 > c.x2 ? 12 - k : k);
        }
        // The destination is 32 columns wide, so each list covers the vector loops' full registers
        // as well as their leftover tail.
        for (IsaLevel isa : {IsaLevel::Portable, IsaLevel::Sse2, IsaLevel::Avx2})
            EXPECT_EQ(Columns(13, c, all, 32, isa), want) << "corners " << c.x1 << ".." << c.x2 << " level " << int(isa);
    }
}

// Corners (1,1,4,3) span exactly the 3x2 source without mirroring. The stretch call must then
// leave every destination pixel equal to a 1:1 blit at (1,1).
TEST(Stretch, SameSizeUnmirroredGoesToTheBlit)
{
    // (1,1,4,3) on a 3x2 source is the blit's, even when the draw area cuts it.
    for (RECT area : {RECT{0, 0, 8, 8}, RECT{2, 0, 8, 2}}) {
        KERNELPARAMS kp = ResetKernelParams(area.left, area.top, area.right, area.bottom);
        // Uses a blending mode with parameter 128, so the destination's old contents affect the
        // result and the comparison covers more than a copy.
        kp.Mode = static_cast<BlendMode>(1);
        kp.Param = 128;
        SoftImage src(3, 2, 1), viaStretch(8, 8, 1), viaBlit(8, 8, 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) src.Set(x, y, 0x00FF8040u + x * 0x10101u + y);
        viaStretch.Fill(0x00204060);
        viaBlit.Fill(0x00204060);
        const STRETCHBLOCK c{1, 1, 4, 3};
        softrender::StretchBlitMemImg(kp, viaStretch.Img(), src.Img(), &c, 0);
        softrender::BlitMemImg(kp, viaBlit.Img(), src.Img(), 1, 1, 0);
        // Checks all 64 pixels, including those outside the second draw area, so drawing outside
        // the clip would also fail.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(viaStretch.Get(x, y), viaBlit.Get(x, y)) << x << "," << y;
    }
    // The blit refuses a destination with alpha; one pixel wider is this kernel's and is drawn.
    KERNELPARAMS kp = ResetKernelParams(0, 0, 8, 8);
    // The destination has alpha (fifth constructor argument). The blit refuses such a destination,
    // so the same-size draw that is handed to it leaves the destination untouched.
    SoftImage src(3, 2, 1), dst(8, 8, 1, false, true);
    src.Fill(0x00FFFFFF);
    STRETCHBLOCK same{0, 0, 3, 2}, wider{0, 0, 4, 2};
    softrender::StretchBlitMemImg(kp, dst.Img(), src.Img(), &same, 0);
    EXPECT_EQ(dst.Get(0, 0), 0u);
    // Four columns wide is no longer the source's size, so this kernel draws it. Column 0 samples
    // source column 0, which is white.
    softrender::StretchBlitMemImg(kp, dst.Img(), src.Img(), &wider, 0);
    EXPECT_EQ(dst.Get(0, 0), 0x00FFFFFFu);
}

// Each case draws into a destination that starts at zero. Any non-zero pixel afterwards means the
// kernel drew something it should have refused.
TEST(Stretch, RefusedDraws)
{
    KERNELPARAMS kp = ResetKernelParams(0, 0, 16, 16);
    SoftImage src(4, 4, 1);
    src.Fill(0x00FFFFFF);
    const STRETCHBLOCK c{0, 0, 8, 8};
    auto untouched = [](SoftImage& img) {
        for (int y = 0; y < img.Height(); ++y)
            for (int x = 0; x < img.Width(); ++x)
                if (img.Get(x, y) != 0) return false;
        return true;
    };
    {
        // The destination uses format 0 while the source uses format 1.
        SoftImage dst(16, 16, 0);  // other format
        softrender::StretchBlitMemImg(kp, dst.Img(), src.Img(), &c, 0);
        EXPECT_TRUE(untouched(dst));
    }
    {
        SoftImage dst(16, 16, 1, true);  // palette destination
        softrender::StretchBlitMemImg(kp, dst.Img(), src.Img(), &c, 0);
        EXPECT_TRUE(untouched(dst));
    }
    {
        SoftImage src565(4, 4, 0), dst(16, 16, 0, false, true);  // RGB565 destination with 4-byte pixels
        src565.Fill(0xFFFF);
        softrender::StretchBlitMemImg(kp, dst.Img(), src565.Img(), &c, 0);
        EXPECT_TRUE(untouched(dst));
    }
    {
        // The blend graph is 4x3 against a 4x4 source, one row short.
        SoftImage dst(16, 16, 1), graph(4, 3, 2);  // blend graph one row short of the source
        graph.Fill(255);
        softrender::StretchBlitMemImg(WithGraph(kp, graph.Img()), dst.Img(), src.Img(), &c, 0);
        EXPECT_TRUE(untouched(dst));
    }
    {
        // The source is 65,537 columns wide.
        SoftImage wide(65537, 1, 1), dst(16, 16, 1);  // wider than 65,536
        wide.Fill(0x00FFFFFF);
        const STRETCHBLOCK w{0, 0, 16, 16};
        softrender::StretchBlitMemImg(kp, dst.Img(), wide.Img(), &w, 0);
        EXPECT_TRUE(untouched(dst));
    }
    // Mode persists in kp across iterations. Each of these values must draw nothing with the reset
    // parameters.
    for (int mode : {5, 9, 12, -1}) {
        SoftImage dst(16, 16, 1);
        kp.Mode = static_cast<BlendMode>(mode);
        softrender::StretchBlitMemImg(kp, dst.Img(), src.Img(), &c, 0);
        EXPECT_TRUE(untouched(dst)) << mode;
    }
}

TEST(Stretch, ExtremeCornersSampleByTheClosedForm)
{
    // A rectangle 2^32 - 1 wide: the ratio and the clipped start need 64 bits.
    KERNELPARAMS kp = ResetKernelParams(0, 0, 8, 2);
    SoftImage src(65536, 1, 1), dst(8, 2, 1);
    for (int x = 0; x < 65536; ++x) src.Set(x, 0, 0x01000000u + x);
    // INT_MAX - INT_MIN is 2^32 - 1, which overflows 32 bits. With a 65536-wide source, rx = 2^32
    // - 1. Example: x = 0 gives k = 2^31 * 65536 / (2^32 - 1), which floors to 32768. Every x up
    // to 7 gives 32768 too.
    const STRETCHBLOCK c{INT_MIN, 0, INT_MAX, 1};
    softrender::StretchBlitMemImg(kp, dst.Img(), src.Img(), &c, 0);
    const std::int64_t rx = (std::int64_t(INT_MAX) - INT_MIN) * 65536 / 65536;
    for (int x = 0; x < 8; ++x) {
        const std::int64_t k = (std::int64_t(x) - INT_MIN) * 65536 / rx;
        EXPECT_EQ(dst.Get(x, 0), 0x01000000u + std::uint32_t(k)) << x;
    }
    // Mirrored, from the far edge.
    dst.Fill(0);
    const STRETCHBLOCK m{INT_MAX, 0, INT_MIN, 1};
    // Mirrored, k is read from the far edge, so every pixel should show column 65535 - 32768 =
    // 32767.
    softrender::StretchBlitMemImg(kp, dst.Img(), src.Img(), &m, 0);
    for (int x = 0; x < 8; ++x) {
        const std::int64_t k = (std::int64_t(x) - INT_MIN) * 65536 / rx;
        EXPECT_EQ(dst.Get(x, 0), 0x01000000u + std::uint32_t(65535 - k)) << x;
    }
}

namespace {

struct OpCase {
    // True draws in format 1 with 32-bit words; false draws in format 0 with 16-bit 5-6-5 colours.
    bool x8888;
    int kind;  // 0 direct, 1 alpha, 2 palette
    int mode, p;
    // Written to kp.Bright. In the 0xFFFFFF examples the colours pass through unchanged; 0x80FF80
    // halves red and blue.
    std::uint32_t bright;
    int factor;  // blend-graph factor, -1 for none
    // Passed as the last argument of the stretch call; a source with alpha draws its texel
    // unblended when it is set.
    bool key;
    bool mmx;
    std::uint32_t texel;  // 8888 word; 565 colour | alpha << 16; palette: the entry of index 1
    // Colour the whole destination starts with. expected is what pixel 0 must hold after the draw.
    std::uint32_t d;
    std::uint32_t expected;
};

// One source pixel drawn 2x1 (so the stretch kernel, not the blit, draws it).
std::uint32_t DrawOp(const OpCase& c, std::uint32_t colorKey)
{
    // The destination is two pixels wide and the source one pixel, so the draw is a 2x stretch and
    // cannot be handed to the blit.
    KERNELPARAMS kp = ResetKernelParams(0, 0, 2, 1);
    kp.Mode = static_cast<BlendMode>(c.mode);
    kp.Param = c.p;
    kp.Bright = c.bright;
    kp.Mmx = c.mmx;
    const int fmt = c.x8888 ? 1 : 0;
    // The graph is a 1x1 image in format 2 that holds the blend factor. The palette and alpha
    // flags of the source follow kind.
    SoftImage src(1, 1, fmt, c.kind == 2, c.kind == 1, colorKey), dst(2, 1, fmt), graph(1, 1, 2);
    if (c.kind == 2) {
        src.SetPaletteEntry(1, c.texel);
        src.Set(0, 0, 1);
    } else {
        src.Set(0, 0, c.texel);
    }
    // Stores 0 when no factor is wanted; in that case no graph is attached in the call below.
    graph.Set(0, 0, c.factor < 0 ? 0 : c.factor);
    dst.Fill(c.d);
    const STRETCHBLOCK corners{0, 0, 2, 1};
    softrender::StretchBlitMemImg(WithGraph(kp, c.factor < 0 ? nullptr : graph.Img()), dst.Img(), src.Img(), &corners, c.key);
    // Both destination pixels sample the only source pixel, so they must match before pixel 0 is
    // returned.
    EXPECT_EQ(dst.Get(0, 0), dst.Get(1, 0));
    kp.Mmx = true;
    return dst.Get(0, 0);
}

// Packs 5-bit red, 6-bit green and 5-bit blue into a 565 word. For example, Rgb(31, 63, 31) is
// 0xFFFF.
constexpr std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return (r << 11) | (g << 5) | b; }
constexpr std::uint32_t kWhite = 0xFFFFFF;

}  // namespace

TEST(StretchOperators, WorkedExamples)
{
    // Fields follow OpCase: format, kind, mode, parameter, brightness, graph factor, key flag, MMX
    // flag, texel, destination, expected.
    const OpCase cases[] = {
        // 32-bit direct and alpha sources.
        {true, 1, 0, 0, kWhite, -1, false, false, 0xFFFFFFFF, 0x33000000, 0x33FEFEFE},
        {true, 1, 0, 0, kWhite, -1, true, false, 0xFFFFFFFF, 0x33000000, 0xFFFFFFFF},
        {true, 1, 1, 128, kWhite, -1, false, false, 0x00406080, 0x33102030, 0x33102030},  // a = 0
        {true, 1, 2, 255, kWhite, -1, false, false, 0x00406080, 0x33102030, 0x00102030},
        {true, 1, 3, 255, kWhite, -1, false, false, 0x00406080, 0x33000000, 0x00010100},
        {true, 1, 4, 0, kWhite, -1, false, false, 0x00406080, 0x33102030, 0x33000000},
        {true, 0, 0, 0, kWhite, -1, false, false, 0x00FFFFFF, 0x44000000, 0x00FFFFFF},
        {true, 0, 1, 128, kWhite, -1, false, false, 0x00FFFFFF, 0, 0x007F7F7F},
        {true, 0, 1, 128, kWhite, -1, false, false, 0, 0x00FFFFFF, 0x007F7F7F},
        {true, 0, 4, 77, kWhite, -1, false, false, 0x00FFFFFF, 0x00FFFFFF, 0x00FEFEFE},
        {true, 0, 4, 77, kWhite, 255, false, false, 0x00FFFFFF, 0x00FFFFFF, 0x00FDFDFD},
        {true, 0, 2, 255, kWhite, -1, false, false, 0x00FFFFFF, 0, 0x00FFFFFF},
        {true, 0, 2, 255, kWhite, 255, false, false, 0x00FFFFFF, 0, 0x00FDFDFD},
        {true, 0, 3, 255, kWhite, -1, false, true, 0x09050505, 0x550A0A0A, 0x4C050505},
        {true, 0, 3, 255, kWhite, -1, false, false, 0x09050505, 0x550A0A0A, 0x00070705},
        {true, 0, 11, 255, kWhite, -1, false, false, 0x00FFFFFF, 0x00FFFFFF, 0x00FEFEFE},
        {true, 0, 10, 255, kWhite, -1, false, false, 0, 0, 0x00FEFEFE},
        {true, 0, 0, 0, 0x80FF80, -1, false, false, 0x00FFFFFF, 0x66000000, 0x6680FF80},
        // 16-bit direct and alpha sources.
        {false, 1, 0, 0, kWhite, -1, false, false, 0xFF0000 | Rgb(31, 63, 31), 0, Rgb(30, 62, 30)},
        {false, 1, 0, 0, kWhite, -1, true, false, 0xFF0000 | Rgb(31, 63, 31), 0, Rgb(31, 63, 31)},
        {false, 0, 1, 128, kWhite, -1, false, false, Rgb(31, 63, 31), 0, Rgb(15, 31, 15)},
        {false, 0, 1, 128, kWhite, -1, false, false, 0, Rgb(31, 63, 31), Rgb(16, 32, 16)},
        {false, 0, 1, 128, kWhite, 255, false, false, 0, Rgb(31, 63, 31), Rgb(15, 31, 15)},
        {false, 0, 1, 254, kWhite, -1, false, false, Rgb(31, 63, 31), 0, Rgb(30, 62, 30)},
        {false, 0, 3, 255, kWhite, -1, false, false, 0, 0, Rgb(1, 0, 0)},
        {false, 0, 3, 255, kWhite, -1, false, false, 0, Rgb(31, 63, 31), Rgb(31, 62, 31)},
        {false, 0, 3, 255, kWhite, -1, false, false, Rgb(0, 5, 0), Rgb(0, 10, 0), Rgb(1, 6, 0)},
        {false, 0, 3, 255, kWhite, -1, false, false, Rgb(5, 0, 0), Rgb(10, 0, 0), Rgb(7, 0, 0)},
        {false, 1, 3, 255, kWhite, -1, false, false, Rgb(31, 63, 31), 0, Rgb(1, 0, 0)},  // a = 0
        {false, 0, 4, 0, kWhite, -1, false, false, Rgb(31, 63, 31), Rgb(31, 63, 31), Rgb(30, 62, 30)},
        {false, 0, 4, 0, kWhite, 255, false, false, Rgb(31, 63, 31), Rgb(31, 63, 31), Rgb(29, 61, 29)},
        {false, 1, 4, 0, kWhite, -1, false, false, Rgb(31, 63, 31), Rgb(31, 63, 31), 0},
        {false, 1, 4, 0, kWhite, -1, true, false, Rgb(31, 63, 31), Rgb(31, 63, 31), Rgb(31, 63, 31)},
        {false, 0, 11, 255, kWhite, -1, false, false, Rgb(31, 63, 31), Rgb(31, 63, 31), Rgb(30, 62, 30)},
        {false, 0, 10, 255, kWhite, -1, false, false, 0, 0, Rgb(31, 63, 31)},
        {false, 1, 11, 255, kWhite, -1, false, false, 0xFF0000 | Rgb(0, 1, 0), Rgb(0, 44, 0), Rgb(0, 0, 0)},
        {false, 1, 2, 255, 0xC8FFFF, -1, false, false, 0x800000 | Rgb(3, 0, 0), 0, 0},  // alpha before tint
        {false, 0, 0, 0, 0x80FF80, -1, false, false, Rgb(31, 63, 31), Rgb(3, 3, 3), Rgb(15, 63, 15)},
        // Palette sources (the entry of index 1).
        {true, 2, 0, 0, kWhite, -1, false, false, 0xAB123456, 0, 0xAB123456},
        {true, 2, 0, 0, 0xFEFFFF, -1, false, false, 0xAB123456, 0x77000000, 0x77113456},  // byte 3 kept
        {true, 2, 3, 0, kWhite, -1, false, false, 0x00FFFFFF, 0x12000000, 0x00010100},
        {true, 2, 3, 255, kWhite, -1, false, true, 0x09050505, 0x550A0A0A, 0x4C050505},
        {true, 2, 3, 255, kWhite, -1, false, false, 0x09050505, 0x550A0A0A, 0x00070705},
        {true, 2, 1, 128, kWhite, -1, false, false, 0x00FFFFFF, 0, 0x007F7F7F},
        {false, 2, 1, 128, kWhite, -1, false, false, Rgb(31, 63, 31), 0, Rgb(15, 31, 15)},
        {false, 2, 1, 128, kWhite, -1, false, false, 0, Rgb(31, 63, 31), Rgb(16, 32, 16)},
        {false, 2, 1, 128, kWhite, 255, false, false, Rgb(31, 63, 31), 0, Rgb(15, 31, 15)},
        {false, 2, 3, 0, kWhite, -1, false, false, Rgb(31, 63, 31), Rgb(10, 20, 10), Rgb(11, 20, 10)},
        {false, 2, 3, 0, kWhite, -1, false, false, 0, Rgb(31, 63, 31), Rgb(31, 62, 31)},
        {false, 2, 4, 0, kWhite, -1, false, false, Rgb(31, 63, 31), Rgb(31, 63, 31), Rgb(30, 62, 30)},
        {false, 2, 4, 0, kWhite, 255, false, false, Rgb(31, 63, 31), Rgb(31, 63, 31), Rgb(29, 61, 29)},
        {false, 2, 2, 255, kWhite, -1, false, false, Rgb(31, 63, 31), 0, Rgb(31, 63, 31)},
        {false, 2, 2, 255, kWhite, 255, false, false, Rgb(31, 63, 31), 0, Rgb(30, 62, 30)},
        {false, 2, 0, 0, 0x808080, -1, false, false, Rgb(31, 63, 31), 0, Rgb(15, 31, 15)},
        {false, 2, 11, 255, kWhite, -1, false, false, Rgb(31, 63, 31), Rgb(31, 63, 31), Rgb(30, 62, 30)},
        {false, 2, 10, 255, kWhite, -1, false, false, 0, 0, Rgb(31, 63, 31)},
        {false, 2, 11, 0, kWhite, -1, false, false, Rgb(31, 63, 31), Rgb(5, 6, 7), Rgb(5, 6, 7)},
    };
    // Palette table for the reference model. Only entry 1 is filled, matching the source built in
    // DrawOp.
    std::uint32_t entries[256] = {};
    for (const OpCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "x8888 " << c.x8888 << " kind " << c.kind << " mode "
                                        << std::dec << c.mode << " p " << c.p << std::hex << " texel " << c.texel
                                        << " d " << c.d);
        // A key of 0xFFFFFFFF is passed, but the texels checked here are never meant to be skipped
        // by it.
        EXPECT_EQ(DrawOp(c, 0xFFFFFFFF), c.expected);
        entries[1] = c.texel;
        // Feeds the same case to the reference model. Palette sources pass index 1 as the texel,
        // and the reference looks it up in entries.
        pixref::ImageCase r{c.x8888, c.kind == 2, c.kind == 1, c.mode, c.p, c.bright, c.factor >= 0,
                            c.factor, c.key, 0xFFFFFFFF, c.mmx, pixref::Family::Stretch,
                            c.kind == 2 ? 1u : c.texel, entries};
        // An empty result from the reference means the pixel is left alone, so the destination
        // colour is expected.
        EXPECT_EQ(pixref::ImagePixel(r, c.d).value_or(c.d), c.expected) << "reference";
    }
}

TEST(StretchOperators, ColourKeyComparesWholeValues)
{
    KERNELPARAMS kp = ResetKernelParams(0, 0, 8, 1);
    // Palette: the index is compared, never the colour; a key above 255 skips nothing.
    for (std::uint32_t key : {7u, 263u}) {
        SoftImage src(2, 1, 1, true, false, key), dst(4, 1, 1);
        src.SetPaletteEntry(7, 0x00ABCDEF);
        src.SetPaletteEntry(8, 0x00ABCDEF);
        src.Set(0, 0, 7);
        src.Set(1, 0, 8);
        // Two source pixels drawn four wide: columns 0-1 show index 7 and columns 2-3 show index
        // 8.
        const STRETCHBLOCK c{0, 0, 4, 1};
        softrender::StretchBlitMemImg(kp, dst.Img(), src.Img(), &c, 1);
        EXPECT_EQ(dst.Get(0, 0), key == 7 ? 0u : 0x00ABCDEFu);
        EXPECT_EQ(dst.Get(3, 0), 0x00ABCDEFu);
    }
    // Direct 32-bit: all 32 bits; a key differing only in byte 3 is drawn.
    SoftImage src(2, 1, 1, false, false, 0x01ABCDEF), dst(4, 1, 1);
    src.Set(0, 0, 0x01ABCDEF);
    src.Set(1, 0, 0x00ABCDEF);
    const STRETCHBLOCK c{0, 0, 4, 1};
    softrender::StretchBlitMemImg(kp, dst.Img(), src.Img(), &c, 1);
    EXPECT_EQ(dst.Get(0, 0), 0u);
    EXPECT_EQ(dst.Get(3, 0), 0x00ABCDEFu);
}

namespace {

struct RandomDraw {
    bool x8888;
    int kind, mode, p;
    // white fixes Bright at 0xFFFFFF, key is passed as the key flag, and graph attaches a blend
    // graph.
    bool graph, white, key, mmx;
    IsaLevel isa;
};

// One random draw through the kernel, every destination pixel checked
// against the reference applied to the closed-form sampling.
void CheckRandomDraw(const RandomDraw& r, std::mt19937& rng)
{
    const int fmt = r.x8888 ? 1 : 0;
    // The source is 1 to 6 wide and 1 to 5 high. Format 0 texels are masked to 16 bits.
    const int sw = 1 + int(rng() % 6), sh = 1 + int(rng() % 5);
    const std::uint32_t mask = r.x8888 ? 0xFFFFFFFFu : 0xFFFFu;
    // The graph is at least as wide as the source and always one row taller, so it is never
    // refused for being short.
    SoftImage src(sw, sh, fmt, r.kind == 2, r.kind == 1), dst(12, 10, fmt), graph(sw + int(rng() % 3), sh + 1, 2);
    std::uint32_t entries[256];
    for (auto& e : entries) e = rng() & mask;
    if (r.kind == 2)
        for (int i = 0; i < 256; ++i) src.SetPaletteEntry(i, entries[i]);
    std::vector<std::uint32_t> texels(sw * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            std::uint32_t t;
            if (r.kind == 2) {
                // Palette indices are mostly 0 to 7, with 255 about one time in four.
                t = rng() % 4 == 0 ? 255 : rng() % 8;
            } else {
                t = rng() & mask;
                if (r.kind == 1) {
                    // Alpha is 0 or 255 a quarter of the time each, otherwise random. It sits in
                    // byte 3 for 32-bit words and above the 16 colour bits for 565.
                    const std::uint32_t pick = rng() % 4, a = pick == 0 ? 0 : pick == 1 ? 255 : (rng() & 0xFF);
                    t = r.x8888 ? ((t & 0xFFFFFF) | a << 24) : (t | a << 16);
                }
            }
            texels[y * sw + x] = t;
            src.Set(x, y, t);
        }
    for (int y = 0; y < graph.Height(); ++y)
        for (int x = 0; x < graph.Width(); ++x) graph.Set(x, y, rng() & 0xFF);
    // Sources with alpha get a random key. Other sources take the key from one of their own
    // texels, so keyed pixels really occur.
    src.Img()->Body->ColorKey = r.kind == 1 ? (rng() & mask) : texels[rng() % texels.size()];
    const std::uint32_t colorKey = src.Img()->Body->ColorKey;
    std::vector<std::uint32_t> before(12 * 10);
    // Fills the destination with random values and keeps them, so the reference can be given each
    // pixel's prior colour.
    for (int i = 0; i < 120; ++i) {
        before[i] = rng() & mask;
        dst.Set(i % 12, i / 12, before[i]);
    }

    STRETCHBLOCK c;
    do {
        // Corners range from -3 to 14 across and -3 to 12 down. Zero-width or zero-height draws
        // are retried, as are same-size unmirrored draws that would go to the blit.
        c = {int(rng() % 18) - 3, int(rng() % 16) - 3, int(rng() % 18) - 3, int(rng() % 16) - 3};
    } while (c.x1 == c.x2 || c.y1 == c.y2 || (c.x2 - c.x1 == sw && c.y2 - c.y1 == sh));
    const int al = int(rng() % 6), at = int(rng() % 5);
    // The draw area is always non-empty and stays inside the 12x10 destination.
    const RECT area{al, at, al + 1 + int(rng() % (12 - al)), at + 1 + int(rng() % (10 - at))};
    KERNELPARAMS kp = ResetKernelParams(area.left, area.top, area.right, area.bottom);
    kp.Mode = static_cast<BlendMode>(r.mode);
    kp.Param = r.p;
    // Picks a random tint and clears bit 7 of one randomly chosen byte.
    kp.Bright = r.white ? 0xFFFFFF : ((rng() & 0xFFFFFF) & ~(0x80u << (8 * (rng() % 3))));
    kp.Mmx = r.mmx;
    kp.Isa = r.isa;
    softrender::StretchBlitMemImg(WithGraph(kp, r.graph ? graph.Img() : nullptr), dst.Img(), src.Img(), &c, r.key);
    kp.Mmx = true;

    const bool mirrorX = c.x1 > c.x2, mirrorY = c.y1 > c.y2;
    const std::int64_t left = std::min(c.x1, c.x2), right = std::max(c.x1, c.x2);
    const std::int64_t top = std::min(c.y1, c.y2), bottom = std::max(c.y1, c.y2);
    // Same closed form as the kernel: a destination offset d in the rectangle samples d * 65536 /
    // rx.
    const std::int64_t rx = (right - left) * 65536 / sw, ry = (bottom - top) * 65536 / sh;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            const std::uint32_t d = before[y * 12 + x];
            std::uint32_t expected = d;
            // Only pixels inside both the rectangle and the draw area can change; every other
            // pixel must keep its prior value.
            if (x >= left && x < right && y >= top && y < bottom && x >= area.left && x < area.right &&
                y >= area.top && y < area.bottom) {
                std::int64_t kx = (x - left) * 65536 / rx, ky = (y - top) * 65536 / ry;
                // Mirroring counts the sampled index from the last source column or row.
                if (mirrorX) kx = sw - 1 - kx;
                if (mirrorY) ky = sh - 1 - ky;
                // The graph factor is read at the sampled source position, so the graph is sampled
                // with the source.
                pixref::ImageCase k{r.x8888, r.kind == 2, r.kind == 1, r.mode, r.p, kp.Bright,
                                    r.graph, int(graph.Get(int(kx), int(ky))), r.key, colorKey, r.mmx,
                                    pixref::Family::Stretch, texels[ky * sw + kx], entries};
                expected = pixref::ImagePixel(k, d).value_or(d);
            }
            ASSERT_EQ(dst.Get(x, y), expected)
                << std::hex << "at " << std::dec << x << "," << y << " corners " << c.x1 << "," << c.y1 << ","
                << c.x2 << "," << c.y2 << " source " << sw << "x" << sh << " d " << std::hex << d;
        }
}

}  // namespace

TEST(StretchOperators, AgreeWithReferenceInEveryCombination)
{
    // A fixed seed makes each run draw the same sequence, so a failure can be repeated.
    std::mt19937 rng(2024);
    const int modes[] = {0, 1, 2, 3, 4, 5, 10, 11, 12};
    for (bool x8888 : {true, false})
        for (int kind = 0; kind < 3; ++kind)
            for (int mode : modes)
                for (int flags = 0; flags < 8; ++flags)
                    for (bool mmx : {false, true}) {
                        // The MMX flag is only exercised on 32-bit draws in mode 3. Every other
                        // combination runs with it off only.
                        if (mmx && !(x8888 && mode == 3)) continue;
                        // Covers the parameter's edge values, the midpoint and one random value
                        // per combination.
                        for (int p : {0, 1, 128, 254, 255, int(rng() % 256)})
                            for (IsaLevel isa : {IsaLevel::Portable, IsaLevel::Sse2, IsaLevel::Avx2}) {
                                const RandomDraw r{x8888, kind, mode, p, bool(flags & 1), bool(flags & 2),
                                                   bool(flags & 4), mmx, isa};
                                SCOPED_TRACE(testing::Message() << "x8888 " << x8888 << " kind " << kind << " mode "
                                                                << mode << " p " << p << " G " << r.graph << " W "
                                                                << r.white << " K " << r.key << " mmx " << mmx
                                                                << " level " << static_cast<int>(isa));
                                CheckRandomDraw(r, rng);
                                // CheckRandomDraw asserts, so the first mismatch ends the whole
                                // test instead of repeating across the remaining combinations.
                                if (HasFatalFailure()) return;
                            }
                    }
}
