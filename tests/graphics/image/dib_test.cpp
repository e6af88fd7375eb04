// Graph images described as 24-bit DIBs, and DIB sections made from them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/base/memory.h"
#include "graphics/image/dib.h"

namespace {

// Wraps a 24-bit GraphImage around its own byte vector. Each byte holds its own index (mod 256),
// so a copied row can be told apart from a shifted or shared one.
struct Image24 {
    GraphImage Image{};
    std::vector<std::uint8_t> Storage;
    Image24(int width, int pitch, int height)
    {
        SetColorFormatRGB24(&Image.Format);
        Storage.assign(static_cast<std::size_t>(pitch) * height, 0);
        for (std::size_t i = 0; i < Storage.size(); ++i) {
            Storage[i] = static_cast<std::uint8_t>(i);
        }
        Image.Width = width;
        Image.Height = height;
        Image.Pitch = pitch;
        Image.Pixels = Storage.data();
    }
};

} // namespace

TEST(GraphImageDib, SharesPaddedRowsAndCopiesUnpaddedOnes)
{
    // Rows of 24-bit pixels take width × 3 bytes, rounded up to four. For 4 × 3 = 12 and for 5 × 3
    // = 15 → 16 the given pitch already matches, so the pixels are shared (0). A pitch of 15 needs
    // a padded copy (1).
    struct Case {
        int width, pitch, expected;
    } cases[] = {{4, 12, 0}, {5, 16, 0}, {5, 15, 1}};
    for (const Case& c : cases) {
        Image24 img(c.width, c.pitch, 2);
        BITMAPINFO info;
        void* bits = nullptr;
        ASSERT_EQ(ConvertGraphImageToDIB(&img.Image, &info, &bits), c.expected) << c.width << "/" << c.pitch;
        // A negative height marks a top-down DIB, so row 0 of the bits is the image's first row.
        EXPECT_EQ(info.bmiHeader.biHeight, -2);
        EXPECT_EQ(info.bmiHeader.biBitCount, 24);
        if (c.expected == 0) {
            EXPECT_EQ(bits, img.Image.Pixels);
        } else {
            const auto* b = static_cast<const std::uint8_t*>(bits);
            // The copy pads each 15-byte row to 16, so the second source row (offset 15) must
            // appear at offset 16.
            EXPECT_EQ(std::memcmp(b + 16, img.Storage.data() + 15, 15), 0) << "second row at 16 bytes";
            FreeMemory(bits);
        }
    }
}

TEST(GraphImageDib, OtherLayoutsAreConvertedAndShownInASection)
{
    GraphImage img{};
    ASSERT_EQ(SetupGraphImageXRGB32(3, 2, &img), 0);
    FillGraphImageColor(&img, 0x10, 0x20, 0x30, 0);
    BITMAPINFO info;
    void* bits = nullptr;
    // An XRGB32 image never matches a 24-bit DIB, so it is always converted (1).
    ASSERT_EQ(ConvertGraphImageToDIB(&img, &info, &bits), 1);
    const auto* b = static_cast<const std::uint8_t*>(bits);
    // Width 3 gives 9 bytes padded to 12, so byte 12 starts the second row, stored blue, green,
    // red.
    EXPECT_EQ(b[12], 0x30);
    EXPECT_EQ(b[13], 0x20);
    EXPECT_EQ(b[14], 0x10);

    HBITMAP section = CreateDIBGraph(&info, bits);
    ASSERT_NE(section, nullptr);
    BITMAP bm{};
    ASSERT_NE(GetObjectA(section, sizeof bm, &bm), 0);
    ASSERT_NE(bm.bmBits, nullptr);
    const auto* shown = static_cast<const std::uint8_t*>(bm.bmBits);
    // Every pixel has the same colour, so the third byte of the section's second row is red
    // whichever way its rows run.
    EXPECT_EQ(shown[bm.bmWidthBytes + 2], 0x10);
    DeleteObject(section);
    FreeMemory(bits);
    FreeGraphImagePixels(&img);
}
