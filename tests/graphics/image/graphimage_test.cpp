// GraphImage set-up and pixel access.
#include <gtest/gtest.h>

#include <climits>

#include "softrender/image/graphimage.h"

TEST(GraphImage, SetupRoundsPitchToFourBytes)
{
    GraphImage img{};
    ASSERT_EQ(SetupGraphImageRGB24(5, 2, &img), 0);
    // RGB24 takes 5 × 3 = 15 bytes a row, rounded up to 16. ARGB32's 5 × 4 = 20 needs no padding.
    EXPECT_EQ(img.Pitch, 16);
    FreeGraphImagePixels(&img);
    ASSERT_EQ(SetupGraphImageARGB32(5, 2, &img), 0);
    EXPECT_EQ(img.Pitch, 20);
    FreeGraphImagePixels(&img);
    // Freeing also clears the size fields, not only the pixel pointer.
    EXPECT_EQ(img.Pixels, nullptr);
    EXPECT_EQ(img.Width, 0);
}

TEST(GraphImage, SetupRefusesSizesThatOverflow)
{
    // INT_MAX × 4 overflows an int, and 70000 × 70000 × 4 is about 19.6 GB. Negative and zero
    // sizes are refused along with them, and every refusal leaves Pixels null.
    const int sizes[][2] = {{INT_MAX, 2}, {70000, 70000}, {-1, 4}, {4, -1}, {0, 4}};
    for (auto& s : sizes) {
        GraphImage img{};
        EXPECT_EQ(SetupGraphImageARGB32(s[0], s[1], &img), -1) << s[0] << "x" << s[1];
        EXPECT_EQ(img.Pixels, nullptr);
    }
}

TEST(GraphImage, PixelsOutsideTheImageAreRefusedAndUntouched)
{
    GraphImage img{};
    SetupGraphImageXRGB32(3, 2, &img);
    FillGraphImageColor(&img, 1, 2, 3, 0);
    // x = 3 equals the width, so it is one past the last column.
    EXPECT_EQ(SetGraphImagePixel(&img, 3, 0, 255, 255, 255, 255), -1);
    EXPECT_EQ(SetGraphImagePixel(&img, -1, 0, 255, 255, 255, 255), -1);
    // y = 2 equals the height. The range check fails before any of the null output pointers is
    // written.
    EXPECT_EQ(GetGraphImagePixelRGBA(&img, 0, 2, nullptr, nullptr, nullptr, nullptr), -1);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Red lands in the high byte of the packed value: 1, 2, 3 reads back as 0x010203.
            EXPECT_EQ(GetGraphImagePixelPacked(&img, x, y), 0x010203u);
        }
    }
    FreeGraphImagePixels(&img);
}

TEST(GraphImage, PackedReaderPutsNarrowChannelsAtTheTop)
{
    GraphImage img{};
    // 5-6-5 masks in 16 bits. With every bit set, red is 0x1F and green 0x3F.
    SetColorFormatFromMasks(&img.Format, 16, 0xF800, 0x7E0, 0x1F, 0);
    WORD px = 0xFFFF;
    img.Width = img.Height = 1;
    img.Pitch = 2;
    img.Pixels = &px;
    // The packed reader shifts each narrow channel to the top of its byte without filling the low
    // bits: 0x1F becomes 0xF8, 0x3F becomes 0xFC.
    EXPECT_EQ(GetGraphImagePixelPacked(&img, 0, 0), 0xF8FCF8u);
    DWORD r, g, b;
    ASSERT_EQ(GetGraphImagePixelRGBA(&img, 0, 0, &r, &g, &b, nullptr), 0);
    // The RGBA reader is expected to give a total of 765, three times 255, for the same all-ones
    // pixel.
    EXPECT_EQ(r + g + b, 765u);
}

TEST(GraphImage, MirrorSwapsPixelsAndRefusesEmptyImage)
{
    GraphImage img{};
    SetupGraphImageRGB24(3, 1, &img);
    // Only the red channel differs, so mirroring can be traced by reading red alone.
    SetGraphImagePixel(&img, 0, 0, 1, 0, 0, 0);
    SetGraphImagePixel(&img, 1, 0, 2, 0, 0, 0);
    SetGraphImagePixel(&img, 2, 0, 3, 0, 0, 0);
    ASSERT_EQ(MirrorGraphImageHorizontally(&img), 0);
    DWORD r[3];
    for (int x = 0; x < 3; ++x) {
        GetGraphImagePixelRGBA(&img, x, 0, &r[x], nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(r[0], 3u);
    EXPECT_EQ(r[1], 2u);
    EXPECT_EQ(r[2], 1u);
    FreeGraphImagePixels(&img);
    // After freeing, the image has no pixels and mirroring is refused.
    EXPECT_EQ(MirrorGraphImageHorizontally(&img), -1);
}

TEST(GraphImage, PaletteImageReportsEntryBytes)
{
    GraphImage img{};
    SetColorFormatPalette8(&img.Format);
    // The entry's bytes are read back as blue, green, red and alpha: 30, 20, 10 comes back as r =
    // 10, g = 20, b = 30.
    img.Format.Palette[7] = COLORPALETTEENTRY{30, 20, 10, 99};
    BYTE px = 7;
    img.Width = img.Height = img.Pitch = 1;
    img.Pixels = &px;
    DWORD r, g, b, a;
    GetGraphImagePixelRGBA(&img, 0, 0, &r, &g, &b, &a);
    EXPECT_EQ(r, 10u);
    EXPECT_EQ(g, 20u);
    EXPECT_EQ(b, 30u);
    EXPECT_EQ(a, 99u);
    // On a palette image the call is expected to succeed while the index byte stays 7.
    EXPECT_EQ(SetGraphImagePixel(&img, 0, 0, 10, 20, 30, 0), 0);
    EXPECT_EQ(px, 7);
}
