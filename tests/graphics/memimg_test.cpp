// MEMIMG: allocation rules, refusals, shared bodies, fast-blit planes,
// raw fill and the colour-format singletons.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core/base/memory.h"
#include "softrender/image/memimg.h"

namespace {

// One allocation request and the header fields it should produce; a pitch of -1 lets the allocator
// choose the pitch, and a wantShift of -1 means the table expects no pitch shift for that request.
struct Alloc {
    int format, usePalette, useAlpha, width, pitch;
    int wantPalette, wantAlpha, wantBpp, wantPitch, wantShift;
};

TEST(MemImgAllocate, NormalisesFlagsAndAppliesThePitchRule)
{
    // Bytes per pixel by case: format 0 takes 2, or 4 with alpha; format 1 takes 4; a palette
    // takes 1; format 2 takes 1 and format 3 takes 2. Only the 16-byte row (4 x 4) and the
    // power-of-two pitches 32, 1024 and explicit 1024 expect a shift; the 6- and 8-byte rows
    // padded to 16 do not.
    const Alloc cases[] = {
        {0, 0, 0, 3, -1, 0, 0, 2, 16, -1},     // 6 bytes rounded up to 16
        {0, 0, 1, 5, -1, 0, 1, 4, 32, 5},      // 5:6:5 with alpha takes 4 bytes
        {0, 1, 1, 5, -1, 1, 0, 1, 16, -1},     // a palette drops the alpha
        {1, 0, 0, 640, -1, 0, 0, 4, 2560, -1},
        {1, 0, 0, 256, -1, 0, 0, 4, 1024, 10},
        {1, 0, 0, 4, -1, 0, 0, 4, 16, 4},
        {1, 0, 0, 2, -1, 0, 0, 4, 16, -1},     // 8 bytes: rounded, not a power of two of the row
        {1, 0, 0, 100, 1024, 0, 0, 4, 1024, 10},
        {1, 0, 0, 100, 1000, 0, 0, 4, 1000, -1},
        {2, 1, 1, 7, -1, 0, 0, 1, 16, -1},     // formats 2 and 3 drop both flags
        {3, 1, 1, 9, -1, 0, 0, 2, 32, 5},
    };
    for (const Alloc& c : cases) {
        MEMIMG img{};
        // Height 3, key 0, no fast-blit planes and no caller pixels, so the body owns its pixel
        // block.
        ASSERT_EQ(AllocateMemImg(&img, c.width, 3, c.pitch, 0, c.format, c.usePalette, c.useAlpha, 0, nullptr), 0);
        const MEMIMGBODY* b = img.Body;
        EXPECT_EQ(b->UsePalette, c.wantPalette) << c.format << "/" << c.width;
        EXPECT_EQ(b->UseAlpha, c.wantAlpha) << c.format << "/" << c.width;
        EXPECT_EQ(MemImgBytesPerPixel(b), c.wantBpp) << c.format << "/" << c.width;
        EXPECT_EQ(b->Pitch, c.wantPitch) << c.format << "/" << c.width;
        EXPECT_EQ(b->PitchShift, c.wantShift) << c.format << "/" << c.width;
        // The multiple-of-16 rule holds only when the allocator chose the pitch; an explicit 1000
        // is kept as given.
        if (c.pitch == -1) {
            EXPECT_EQ(b->Pitch % 16, 0);
        }
        EXPECT_EQ(b->RefCount, 1);
        EXPECT_EQ(img.Tag, MEMIMG_TAG);
        EXPECT_EQ(img.Pixels, b->PixelBlock);
        // Only palette images get a palette, and its copy is expected 1024 bytes past its start.
        EXPECT_EQ(b->Palette != nullptr, c.wantPalette == 1);
        if (b->Palette != nullptr) {
            EXPECT_EQ(b->PaletteCopy, b->Palette + 1024);
        }
        // Dropping the only reference frees the body and leaves the header dead.
        DropMemImgReference(&img);
        EXPECT_FALSE(IsMemImgAlive(&img));
    }
}

TEST(MemImgAllocate, RefusesUnsafeRequestsAndLeavesHeaderDead)
{
    // Each request is refused before anything is built; for example, width 10 in format 1 needs 40
    // row bytes, so an explicit pitch of 39 is too small.
    struct Bad {
        int width, height, pitch, format;
        const char* why;
    } cases[] = {
        {10, 10, 39, 1, "pitch below the row"},
        {10, 10, -2, 1, "negative pitch"},
        {-1, 10, -1, 1, "negative width"},
        {10, -1, -1, 1, "negative height"},
        {10, 10, -1, 4, "unknown format"},
        {INT_MAX, 1, -1, 1, "row bytes exceed the pitch field"},
        {1 << 16, 1 << 16, -1, 1, "pixel block beyond 32-bit row offsets"},
    };
    for (const Bad& c : cases) {
        MEMIMG img{};
        // Planes are requested so the refusal also covers the plane path; every case must return
        // -1 with the header still dead.
        EXPECT_EQ(AllocateMemImg(&img, c.width, c.height, c.pitch, 0, c.format, 0, 0, 1, nullptr), -1) << c.why;
        EXPECT_FALSE(IsMemImgAlive(&img)) << c.why;
    }
}

TEST(MemImgAllocate, LiveHeaderIsRefusedAndKept)
{
    MEMIMG img{};
    ASSERT_EQ(AllocateMemImg(&img, 8, 8, -1, 0, 1, 0, 0, 0, nullptr), 0);
    // A byte copy of the live header, compared afterwards to show the refused call wrote nothing
    // into it.
    MEMIMG before = img;
    EXPECT_EQ(AllocateMemImg(&img, 16, 16, -1, 0, 0, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(std::memcmp(&before, &img, sizeof img), 0);
    DropMemImgReference(&img);
}

TEST(MemImgAllocate, PlanesOnlyWhenAskedFor)
{
    // The ninth argument asks for the alpha plane and run table; the depth image is a format-3
    // image, so 8 pixels at 2 bytes give the 16-byte pitch checked below.
    MEMIMG plain{}, planes{}, depth{};
    ASSERT_EQ(AllocateMemImg(&plain, 8, 4, -1, 0, 1, 0, 1, 0, nullptr), 0);
    ASSERT_EQ(AllocateMemImg(&planes, 8, 4, -1, 0, 1, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(AllocateDepthMemImg(&depth, 8, 4), 0);
    EXPECT_EQ(plain.AlphaPlane, nullptr);
    EXPECT_EQ(plain.Body->RunTable, nullptr);
    EXPECT_NE(planes.AlphaPlane, nullptr);
    // The header keeps its own copy of the body's alpha-plane pointer.
    EXPECT_EQ(planes.AlphaPlane, planes.Body->AlphaPlane);
    EXPECT_NE(planes.Body->RunTable, nullptr);
    EXPECT_EQ(depth.Body->PixelFormat, 3);
    EXPECT_EQ(depth.Body->Pitch, 16);
    DropMemImgReference(&plain);
    DropMemImgReference(&planes);
    DropMemImgReference(&depth);
}

TEST(MemImgAllocate, ExternalPixelsAreUsedAndNeverFreed)
{
    alignas(16) BYTE pixels[64 * 4] = {};
    MEMIMG img{};
    // Pitch 64 is exactly 16 pixels x 4 bytes; the array is aligned to 16 like the allocator's
    // pitches.
    ASSERT_EQ(AllocateMemImg(&img, 16, 4, 64, 0, 1, 0, 0, 0, pixels), 0);
    EXPECT_EQ(img.Pixels, pixels);
    EXPECT_EQ(img.Body->ExternalPixels, 1);
    DropMemImgReference(&img);  // ASan reports a bad free if it frees the array
}

TEST(MemImgShare, ViewKeepsBodyAliveAndWritesThrough)
{
    MEMIMG parent{};
    ASSERT_EQ(AllocateMemImg(&parent, 20, 10, -1, 0, 1, 0, 0, 0, nullptr), 0);
    MEMIMG view{};
    // View of the 5 x 4 region at (3, 2) of the parent's body, taking a reference on it.
    ShareMemImgRegion(&view, &parent, 3, 2, 5, 4);
    ASSERT_TRUE(IsMemImgAlive(&view));
    EXPECT_EQ(parent.Body->RefCount, 2);
    EXPECT_EQ(view.Width, 5);
    EXPECT_EQ(view.Height, 4);
    // Offset traced: 2 rows of Pitch bytes plus 3 pixels of 4 bytes each.
    EXPECT_EQ(view.Pixels, parent.Pixels + 2 * parent.Body->Pitch + 3 * 4);

    // The body pointer is saved because dropping the parent clears its header.
    MEMIMGBODY* body = parent.Body;
    DropMemImgReference(&parent);
    EXPECT_FALSE(IsMemImgAlive(&parent));
    EXPECT_EQ(body->RefCount, 1);

    // A null rectangle fills the whole view, here through the body the parent no longer
    // references.
    FillMemImgRectRaw(&view, nullptr, 0xAABBCCDD);
    DWORD first;
    // Byte 12 of row 2 is pixel (3, 2), the view's first pixel.
    std::memcpy(&first, body->PixelBlock + 2 * body->Pitch + 12, 4);
    EXPECT_EQ(first, 0xAABBCCDDu);
    DropMemImgReference(&view);  // frees the body; LSan catches a leak, ASan a double free
    DropMemImgReference(&view);  // dead header: nothing
}

TEST(MemImgShare, RegionsOutsideTheParentLeaveTheViewDead)
{
    MEMIMG parent{};
    // Format 0 with alpha and planes, so the view at the origin can be checked to share the alpha
    // plane.
    ASSERT_EQ(AllocateMemImg(&parent, 20, 10, -1, 0, 0, 0, 1, 1, nullptr), 0);

    MEMIMG whole{};
    ShareMemImgRegion(&whole, &parent, 0, 0, 20, 10);
    ASSERT_TRUE(IsMemImgAlive(&whole));
    EXPECT_EQ(whole.Pixels, parent.Pixels);
    EXPECT_EQ(whole.AlphaPlane, parent.AlphaPlane);

    struct {
        int x, y, w, h;
    } bad[] = {{0, 0, 21, 10}, {0, 0, 20, 11}, {-1, 0, 2, 2}, {0, -1, 2, 2}, {5, 5, -3, 2}, {5, 5, 2, -3}, {INT_MAX, 0, 2, 2}};
    for (const auto& r : bad) {
        MEMIMG view{};
        ShareMemImgRegion(&view, &parent, r.x, r.y, r.w, r.h);
        EXPECT_FALSE(IsMemImgAlive(&view)) << r.x << "," << r.y << "," << r.w << "," << r.h;
    }
    // Failed shares take no reference: only the parent and `whole` hold the body.
    EXPECT_EQ(parent.Body->RefCount, 2);

    MEMIMG dead{}, view{};
    // A dead parent gives a dead view, even for a zero-sized region.
    ShareMemImgRegion(&view, &dead, 0, 0, 0, 0);
    EXPECT_FALSE(IsMemImgAlive(&view));

    DropMemImgReference(&whole);
    DropMemImgReference(&parent);
}

// An image with planes whose rows are given as pixel values.
template <typename Pixel>
MEMIMG ImageWithRows(int format, int usePalette, int useAlpha, DWORD key, const std::vector<std::vector<Pixel>>& rows)
{
    MEMIMG img{};
    // Width comes from the first row, so every row must be non-empty and equally long.
    int w = static_cast<int>(rows[0].size());
    int h = static_cast<int>(rows.size());
    EXPECT_EQ(AllocateMemImg(&img, w, h, -1, key, format, usePalette, useAlpha, 1, nullptr), 0);
    // Rows are copied one at a time because the pitch is padded past w * sizeof(Pixel).
    for (int y = 0; y < h; ++y) std::memcpy(img.Pixels + y * img.Body->Pitch, rows[y].data(), w * sizeof(Pixel));
    // Built only after the pixels are in place, since the runs and the premultiplied plane are
    // derived from them.
    BuildMemImgFastBlitData(&img);
    return img;
}

std::vector<BYTE> RunBytes(const MEMIMG& img)
{
    // The table carries no length, so the walk counts end-of-row markers until every row has
    // ended.
    const BYTE* p = img.Body->RunTable;
    std::vector<BYTE> out;
    // The pointer advances on every pass, so each row's end marker is included in the output.
    for (int rowsLeft = img.Body->Height; rowsLeft > 0; ++p) {
        out.push_back(*p);
        if (*p == MEMIMG_RUN_END_OF_ROW) --rowsLeft;
    }
    return out;
}

TEST(MemImgRunTable, SplitsLongRunsAndEndsEveryRow)
{
    // Both rows hold 70 pixels and each comes out as two run bytes plus the row end, so a run is
    // split before it reaches 70; the second row equals the key.
    MEMIMG img = ImageWithRows<DWORD>(1, 0, 0, 0x123, {std::vector<DWORD>(70, 0xFF), std::vector<DWORD>(70, 0x123)});
    EXPECT_EQ(img.Body->RunsReady, 1);
    EXPECT_EQ(RunBytes(img), (std::vector<BYTE>{0x7F, 0x45, 0xC0, 0x3F, 0x05, 0xC0}));
    DropMemImgReference(&img);
}

TEST(MemImgRunTable, AlphaClassifiesByAlphaOnly)
{
    // Format 1: alpha in byte 3; the key equals the first pixel's colour and is ignored.
    MEMIMG argb = ImageWithRows<DWORD>(1, 0, 1, 0x00102030,
                                       {{0x00102030, 0x00FFFFFF, 0x80102030, 0xFF000000, 0xFF102030}});
    // With alpha the key is ignored: the 0x00 and 0x00FFFFFF pixels share one class, 0x80 gets its
    // own, and both 0xFF pixels share a third.
    EXPECT_EQ(RunBytes(argb), (std::vector<BYTE>{0x01, 0x80, 0x41, 0xC0}));
    // Format 0 with alpha: the 5:6:5 colour in bits 0-15, alpha in byte 2.
    MEMIMG rgb = ImageWithRows<DWORD>(0, 0, 1, 0, {{0x0000FFFF, 0x00000000, 0x00800000, 0x00FF0000, 0x00FF1234}});
    // Same alpha pattern in format 0's byte 2 gives the same bytes, so colour plays no part.
    EXPECT_EQ(RunBytes(rgb), (std::vector<BYTE>{0x01, 0x80, 0x41, 0xC0}));
    DropMemImgReference(&argb);
    DropMemImgReference(&rgb);
}

TEST(MemImgRunTable, KeyComparesTheWholePixelOrIndex)
{
    MEMIMG rgb = ImageWithRows<WORD>(0, 0, 0, 0xF81F, {{0xF81F, 0xF81E, 0xF81F, 0xF81F}});
    // 0xF81E differs from the key only in its lowest bit and is still classed apart from the keyed
    // pixels around it.
    EXPECT_EQ(RunBytes(rgb), (std::vector<BYTE>{0x00, 0x40, 0x01, 0xC0}));
    MEMIMG pal = ImageWithRows<BYTE>(1, 1, 0, 7, {{1, 7, 7, 7}, {7, 0, 0, 0}});
    // Index 7 is the key in the palette image, so the row starting with 1 and the row starting
    // with 7 are split in opposite orders.
    EXPECT_EQ(RunBytes(pal), (std::vector<BYTE>{0x40, 0x02, 0xC0, 0x00, 0x42, 0xC0}));
    DropMemImgReference(&rgb);
    DropMemImgReference(&pal);
}

TEST(MemImgAlphaPlane, HoldsPremultipliedColours)
{
    MEMIMG argb = ImageWithRows<DWORD>(1, 0, 1, 0, {{0x80FF4020, 0xFF123456, 0x00FFFFFF}});
    EXPECT_EQ(argb.Body->AlphaPremultiplied, 1);
    const DWORD* plane = reinterpret_cast<const DWORD*>(argb.AlphaPlane);
    // Each colour byte times alpha, shifted down by 8; alpha itself kept.
    EXPECT_EQ(plane[0], (0x80u << 24) | ((0xFFu * 0x80 >> 8) << 16) | ((0x40u * 0x80 >> 8) << 8) | (0x20u * 0x80 >> 8));
    // Alpha 255 still shrinks the colour: 0x12 * 255 >> 8 = 0x11.
    EXPECT_EQ(plane[1], (0xFFu << 24) | ((0x12u * 255 >> 8) << 16) | ((0x34u * 255 >> 8) << 8) | (0x56u * 255 >> 8));
    // Alpha 0 zeroes the whole entry, alpha byte included.
    EXPECT_EQ(plane[2], 0u);

    // 5:6:5: each field multiplied in place and truncated to the field.
    MEMIMG rgb = ImageWithRows<DWORD>(0, 0, 1, 0, {{0x0080FFFF, 0x00408410}});
    const DWORD* p16 = reinterpret_cast<const DWORD*>(rgb.AlphaPlane);
    // Each 5:6:5 field is multiplied on its own, so no carry crosses fields; for 0xFFFF at 0x80,
    // red 31 becomes 15, green 63 becomes 31 and blue 31 becomes 15, with alpha in bits 16 to 23.
    auto premul = [](DWORD c, DWORD a) {
        DWORD r = (c >> 11) * a >> 8, g = ((c >> 5) & 63) * a >> 8, b = (c & 31) * a >> 8;
        return (r << 11) | (g << 5) | b | (a << 16);
    };
    EXPECT_EQ(p16[0], premul(0xFFFF, 0x80));
    EXPECT_EQ(p16[1], premul(0x8410, 0x40));
    DropMemImgReference(&argb);
    DropMemImgReference(&rgb);
}

TEST(MemImgFillRaw, ClipsToTheImageAndStoresEachPixelSize)
{
    MEMIMG img{};
    // Format 0 without alpha: 4 x 3 pixels of 2 bytes each.
    ASSERT_EQ(AllocateMemImg(&img, 4, 3, -1, 0, 0, 0, 0, 0, nullptr), 0);
    // A null rectangle zeroes the whole image first.
    FillMemImgRectRaw(&img, nullptr, 0);
    RECT outside = {10, 0, 20, 3};
    // A rectangle wholly to the right of the image writes nothing.
    FillMemImgRectRaw(&img, &outside, 0x1111);
    RECT part = {-5, 1, 2, 9};
    // Clipped to x 0 to 2 and y 1 to 3 with right and bottom exclusive, so columns 2 and 3 stay 0;
    // only the low 2 bytes, 0x1234, are stored.
    FillMemImgRectRaw(&img, &part, 0xABCD1234);
    const WORD expect[3][4] = {{0, 0, 0, 0}, {0x1234, 0x1234, 0, 0}, {0x1234, 0x1234, 0, 0}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            WORD v;
            // Read through memcpy since the row start need not suit a WORD read.
            std::memcpy(&v, img.Pixels + y * img.Body->Pitch + 2 * x, 2);
            EXPECT_EQ(v, expect[y][x]) << x << "," << y;
        }
    }
    DropMemImgReference(&img);

    MEMIMG gray{};
    ASSERT_EQ(AllocateMemImg(&gray, 3, 1, -1, 0, 2, 0, 0, 0, nullptr), 0);
    // Format 2 stores one byte per pixel, so 0x1FE leaves 0xFE.
    FillMemImgRectRaw(&gray, nullptr, 0x1FE);
    EXPECT_EQ(gray.Pixels[0], 0xFE);
    EXPECT_EQ(gray.Pixels[2], 0xFE);
    DropMemImgReference(&gray);
}

TEST(MemImgColorFormat, SingletonsPerFormatAlphaAndPalette)
{
    struct {
        int format, alpha, palette, bits, bytes;
        DWORD red, alphaMask, spare;
    } cases[] = {
        {0, 0, 0, 16, 2, 0xF800, 0, 0},
        {0, 0, 1, 8, 1, 0xF800, 0, 0},
        {0, 1, 0, 32, 4, 0xF800, 0xFF0000, 0xFF000000},
        {1, 0, 0, 32, 4, 0xFF0000, 0, 0xFF000000},
        {1, 1, 0, 32, 4, 0xFF0000, 0xFF000000, 0},
        {1, 1, 1, 8, 1, 0xFF0000, 0xFF000000, 0},
        {2, 1, 1, 8, 1, 0xFF, 0xFF, 0},
        {3, 0, 0, 16, 2, 0xFFFF, 0xFFFF, 0},
    };
    for (const auto& c : cases) {
        const COLORFMT* f = LookupMemImgColorFormat(c.format, c.alpha, c.palette);
        ASSERT_NE(f, nullptr);
        // A second lookup with the same arguments must return the same pointer.
        EXPECT_EQ(f, LookupMemImgColorFormat(c.format, c.alpha, c.palette));
        EXPECT_EQ(f->BitsPerPixel, c.bits) << c.format << c.alpha << c.palette;
        EXPECT_EQ(f->BytesPerPixel, c.bytes) << c.format << c.alpha << c.palette;
        EXPECT_EQ(f->RedMask, c.red) << c.format << c.alpha << c.palette;
        EXPECT_EQ(f->AlphaMask, c.alphaMask) << c.format << c.alpha << c.palette;
        EXPECT_EQ(f->SpareMask, c.spare) << c.format << c.alpha << c.palette;
    }
    const COLORFMT* rgb = LookupMemImgColorFormat(0, 0, 0);
    EXPECT_EQ(rgb->GreenWidth, 6);
    EXPECT_EQ(rgb->GreenShift, 5);
    EXPECT_EQ(rgb->RedShift, 11);
    const COLORFMT* xrgb = LookupMemImgColorFormat(1, 0, 0);
    EXPECT_EQ(xrgb->SpareShift, 24);
    EXPECT_EQ(xrgb->SpareWidth, 8);
    // Format 4 is unknown and yields no format.
    EXPECT_EQ(LookupMemImgColorFormat(4, 0, 0), nullptr);
}

}  // namespace

namespace {

TEST(MemImgColorFormat, DDPixelFormatsMatchTheColourFormats)
{
    const DDPIXELFORMAT* rgb = LookupMemImgDDPixelFormat(0, 1, 0);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->dwSize, 32u);
    EXPECT_EQ(rgb->dwFlags, DDPF_RGB);
    EXPECT_EQ(rgb->dwRGBBitCount, 32u);
    // The 5:6:5 green mask, with alpha in byte 2 as in the colour format.
    EXPECT_EQ(rgb->dwGBitMask, 0x7E0u);
    EXPECT_EQ(rgb->dwRGBAlphaBitMask, 0xFF0000u);
    const DDPIXELFORMAT* depth = LookupMemImgDDPixelFormat(3, 0, 0);
    ASSERT_NE(depth, nullptr);
    // The depth format is expected with a zero size and no flags.
    EXPECT_EQ(depth->dwSize, 0u);
    EXPECT_EQ(depth->dwFlags, 0u);
    EXPECT_EQ(depth->dwRGBBitCount, 16u);
    EXPECT_EQ(depth->dwBBitMask, 0xFFFFu);
    EXPECT_EQ(LookupMemImgDDPixelFormat(4, 0, 0), nullptr);
}

}  // namespace

namespace {

// A decoded image of one row in the given layout (freed by the caller).
GraphImage RowImage(int width, void (*setFormat)(COLORFMT*), int bytesPerPixel)
{
    // Pitch is exactly width * bytesPerPixel with no padding; the pixels start zeroed and the
    // caller frees them with FreeGraphImagePixels.
    GraphImage img{};
    setFormat(&img.Format);
    img.Width = width;
    img.Height = 1;
    img.Pitch = width * bytesPerPixel;
    img.Pixels = AllocMemoryZeroed(static_cast<std::size_t>(img.Pitch), __FILE__, __LINE__);
    return img;
}
// Wrappers giving the setters as plain function pointers for RowImage.
void SetArgb(COLORFMT* f) { SetColorFormatARGB32(f); }
void SetXrgb(COLORFMT* f) { SetColorFormatXRGB32(f); }
void SetPal(COLORFMT* f) { SetColorFormatPalette8(f); }

TEST(MemImgTransfer, WholeImageBuildsRunsAndPremultipliedPlane)
{
    GraphImage argb = RowImage(3, SetArgb, 4);
    const DWORD px[3] = {0x00FFFFFF, 0x80FF4020, 0xFF102030};
    std::memcpy(argb.Pixels, px, sizeof px);

    MEMIMG img{};
    // Planes requested so the transfer has a run table and an alpha plane to rebuild.
    ASSERT_EQ(AllocateMemImg(&img, 3, 1, -1, 0, 1, 0, 1, 1, nullptr), 0);
    // A transfer of the whole 3 x 1 image to (0, 0) marks the fast-blit data ready.
    TransferGraphImageToMemImg(&argb, nullptr, &img, 0, 0, 3, 1, 0, 0, 0);
    EXPECT_EQ(std::memcmp(img.Pixels, px, sizeof px), 0);
    EXPECT_EQ(img.Body->RunsReady, 1);
    EXPECT_EQ(img.Body->AlphaPremultiplied, 1);
    // One pixel each of alpha 0, alpha 0x80 and alpha 0xFF gives three single-pixel runs.
    EXPECT_EQ(RunBytes(img), (std::vector<BYTE>{0x00, 0x80, 0x40, 0xC0}));
    DWORD plane;
    std::memcpy(&plane, img.AlphaPlane + 4, 4);
    // Entry 1 is 0x80FF4020 premultiplied: 0x807F2010, as traced in the alpha-plane test.
    EXPECT_EQ(plane, 0x807F2010u);

    // A partial transfer leaves the fast-blit data marked stale.
    TransferGraphImageToMemImg(&argb, nullptr, &img, 0, 0, 2, 1, 0, 0, 0);
    EXPECT_EQ(img.Body->RunsReady, 0);
    EXPECT_EQ(img.Body->AlphaPremultiplied, 0);
    DropMemImgReference(&img);
    FreeGraphImagePixels(&argb);
}

TEST(MemImgTransfer, PaletteImageSetsCountAndConvertedPalette)
{
    GraphImage pal = RowImage(4, SetPal, 1);
    const BYTE idx[4] = {0, 3, 7, 3};
    std::memcpy(pal.Pixels, idx, 4);
    pal.Format.Palette[7] = COLORPALETTEENTRY{0x1F, 0xFF, 0xF8, 0};  // blue, green, red

    MEMIMG img{};
    // Format 0 with a palette and key 3, without planes.
    ASSERT_EQ(AllocateMemImg(&img, 4, 1, -1, 3, 0, 1, 0, 0, nullptr), 0);
    TransferGraphImageToMemImg(&pal, nullptr, &img, 0, 0, 4, 1, 0, 0, 0);
    EXPECT_EQ(std::memcmp(img.Pixels, idx, 4), 0);
    // The test expects 8 for a row whose largest index is 7.
    EXPECT_EQ(img.Body->PaletteCount, 8);
    WORD entry;
    // Entry 7 at 2 bytes an entry; 0xF8 >> 3 = 31, 0xFF >> 2 = 63 and 0x1F >> 3 = 3 give 0xFFE3.
    std::memcpy(&entry, img.Body->Palette + 14, 2);
    EXPECT_EQ(entry, (0xF8 >> 3) << 11 | (0xFF >> 2) << 5 | (0x1F >> 3));
    // The palette copy must match the first 512 bytes of the palette.
    EXPECT_EQ(std::memcmp(img.Body->Palette, img.Body->PaletteCopy, 512), 0);
    DropMemImgReference(&img);
    FreeGraphImagePixels(&pal);
}

TEST(MemImgTransfer, RectanglesAreClippedToBothImages)
{
    GraphImage xrgb = RowImage(4, SetXrgb, 4);
    const DWORD px[4] = {1, 2, 3, 4};
    std::memcpy(xrgb.Pixels, px, sizeof px);
    MEMIMG img{};
    // A 3-pixel format-1 image, zeroed so untouched pixels read 0.
    ASSERT_EQ(AllocateMemImg(&img, 3, 1, -1, 0, 1, 0, 0, 0, nullptr), 0);
    FillMemImgRectRaw(&img, nullptr, 0);
    TransferGraphImageToMemImg(&xrgb, nullptr, &img, -1, 0, 10, 5, 1, 0, 0);  // source x 0 lands at 2
    DWORD got[3];
    std::memcpy(got, img.Pixels, sizeof got);
    EXPECT_EQ(got[0], 0u);
    EXPECT_EQ(got[1], 0u);
    // The top byte is spare in this layout and is masked off.
    EXPECT_EQ(got[2] & 0xFFFFFF, 1u);
    TransferGraphImageToMemImg(&xrgb, nullptr, &img, 0, 0, 4, 1, 5, 0, 0);  // wholly outside: nothing
    DropMemImgReference(&img);
    FreeGraphImagePixels(&xrgb);
}

TEST(MemImgCopy, BetweenImagesAndOutToGraphImages)
{
    MEMIMG rgb{}, xrgb{};
    ASSERT_EQ(AllocateMemImg(&rgb, 2, 1, -1, 0, 0, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(AllocateMemImg(&xrgb, 2, 1, -1, 0, 1, 0, 0, 0, nullptr), 0);
    FillMemImgRectRaw(&rgb, nullptr, 0xF800);
    FillMemImgRectRaw(&xrgb, nullptr, 0);
    // Red 0xF800 is widened to 0xF80000 with zero low bits.
    EXPECT_EQ(CopyMemImgRect(&xrgb, &rgb, nullptr, 0, 0), 0);
    DWORD v;
    std::memcpy(&v, xrgb.Pixels + 4, 4);
    EXPECT_EQ(v & 0xFFFFFF, 0xF80000u);
    RECT empty = {1, 0, 1, 1};
    // Left equals right, so the rectangle is empty and the copy answers -1.
    EXPECT_EQ(CopyMemImgRect(&xrgb, &rgb, &empty, 0, 0), -1);

    GraphImage out = RowImage(2, SetXrgb, 4);
    DWORD keyed[2] = {0x00FF00FF, 0x00123456};
    std::memcpy(xrgb.Pixels, keyed, sizeof keyed);
    // The last argument turns keying on, so the pixel equal to 0x00FF00FF is skipped and the
    // target keeps its zero.
    CopyMemImgRectToGraphImage(&out, &xrgb, 0, 0, 2, 1, 0, 0, 0x00FF00FF, 1);
    DWORD got[2];
    std::memcpy(got, out.Pixels, sizeof got);
    EXPECT_EQ(got[0], 0u) << "key colour skipped";
    EXPECT_EQ(got[1] & 0xFFFFFF, 0x123456u);

    MEMIMG pal{};
    ASSERT_EQ(AllocateMemImg(&pal, 2, 1, -1, 0, 1, 1, 0, 0, nullptr), 0);
    // A palette image cannot be copied out; the target is left as it was.
    EXPECT_EQ(CopyMemImgRectToGraphImage(&out, &pal, 0, 0, 2, 1, 0, 0, 0, 0), -1) << "palette sources are refused";
    DropMemImgReference(&pal);
    DropMemImgReference(&rgb);
    DropMemImgReference(&xrgb);
    FreeGraphImagePixels(&out);
}

}  // namespace
