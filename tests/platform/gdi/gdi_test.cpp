/*
 * Exercises the GDI layer over a virtual display. It covers channel expansion and packing between
 * colour masks and 8-bit values, desktop mode changes, DIB uploads to a window whose client area
 * is a rectangle of the desktop, and DIB sections blitted into palettized DirectDraw surfaces. It
 * also covers read-back through GetDIBits, FillRect into raw pixel buffers of several depths, and
 * refusal of bad headers and deleted contexts. Before each test, GdiTest resets the display to an
 * 800x600 desktop with a 4x4 client area at (10, 20), so desktop index y * 800 + x holds client
 * pixel (x - 10, y - 20).
 */
#include "platform/gdi/gdi.h"

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/ddraw_test.h"
#include "platform/display/display.h"
#include "platform/display/pixel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// This is the handle passed to GetDC and ReleaseDC for the window; blits through its DC land in
// the client rectangle set in SetUp.
HWND const kWindow = reinterpret_cast<HWND>(0x1000);

// The header is immediately followed by three colour masks, the layout BI_BITFIELDS expects, so
// the struct can be passed wherever a BITMAPINFO is taken.
struct BitfieldsInfo {
    BITMAPINFOHEADER header;
    DWORD masks[3];
};

// A negative biHeight marks the image top-down, with row 0 first. Depth 16 gets 5-6-5 masks; any
// other depth gets 8-8-8 masks with red highest.
BitfieldsInfo TopDown(int w, int h, int bits)
{
    BitfieldsInfo info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = w;
    info.header.biHeight = -h;
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(bits);
    info.header.biCompression = BI_BITFIELDS;
    if (bits == 16) {
        info.masks[0] = 0xF800; info.masks[1] = 0x07E0; info.masks[2] = 0x001F;
    } else {
        info.masks[0] = 0xFF0000; info.masks[1] = 0xFF00; info.masks[2] = 0xFF;
    }
    return info;
}

const BITMAPINFO* AsInfo(const BitfieldsInfo& info)
{
    return reinterpret_cast<const BITMAPINFO*>(&info);
}

class GdiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetVirtualDisplay();
        SetVirtualDesktopSize(800, 600);
        SetDisplayClientRect(RECT{10, 20, 14, 24});  // a 4 x 4 client area
    }
};

TEST(ChannelPacking, ExpandsAndPacksByBitReplication)
{
    struct Case { std::uint32_t value; std::uint32_t mask; std::uint32_t expanded; };
    const Case cases[] = {
        {0x1F, 0x1F, 0xFF}, {0x10, 0x1F, 0x84}, {0x0400, 0x07E0, 0x82}, {0xF800, 0xF800, 0xFF},
        {0x00, 0xF800, 0x00}, {0xAB0000, 0xFF0000, 0xAB},
    };
    // Expansion repeats a channel's bits to fill 8. 0x10 under mask 0x1F is 10000, which becomes
    // 1000 0100 = 0x84. 0x0400 under 0x07E0 shifts down to 100000, which becomes 1000 0010 = 0x82.
    // Packing keeps the top bits, so 0x84 into 5 bits gives 10000 = 0x10.
    for (const Case& c : cases) EXPECT_EQ(ExpandChannel(c.value, c.mask), c.expanded) << std::hex << c.value;
    EXPECT_EQ(PackChannel(0xFF, 0xF800), 0xF800u);
    EXPECT_EQ(PackChannel(0x84, 0x1F), 0x10u);
}

TEST_F(GdiTest, DesktopReportsThirtyTwoBitsUntilTheSettingsChange)
{
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES), 32);
    EXPECT_EQ(GetDeviceCaps(screen, VREFRESH), 60);

    // A 640x480 16-bit mode is accepted and shows at once in the caps of a screen DC obtained
    // earlier. 24 bits is refused as a bad mode, and a null mode restores the 800x600 32-bit
    // desktop.
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmPelsWidth = 640;
    mode.dmPelsHeight = 480;
    mode.dmBitsPerPel = 16;
    ASSERT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 640);
    mode.dmBitsPerPel = 24;
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
    ASSERT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 800);
    ReleaseDC(nullptr, screen);
}

TEST_F(GdiTest, SetDIBitsToDeviceShowsATopDownBitfieldsImageInTheWindow)
{
    std::vector<std::uint16_t> pixels(16);
    for (int i = 0; i < 16; ++i) pixels[i] = i < 4 ? 0xF800 : 0x001F;  // first row red, the rest blue
    BitfieldsInfo info = TopDown(4, 4, 16);
    HDC dc = GetDC(kWindow);
    // The call returns the 4 scan lines copied. Under the 5-6-5 masks, 0xF800 expands to 0xFF0000
    // in the presented 32-bit pixels, and row 1 starts at index 4.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 0, 4, pixels.data(), AsInfo(info), DIB_RGB_COLORS), 4);
    ReleaseDC(kWindow, dc);

    int w = 0, h = 0;
    const std::uint32_t* shown = GetLastPresentedPixels(&w, &h);
    ASSERT_EQ(w, 4);
    EXPECT_EQ(shown[0], 0xFF0000u);
    EXPECT_EQ(shown[4], 0x0000FFu);
    EXPECT_EQ(GetDesktopPixels()[20 * 800 + 10], 0xFF0000u);  // at the client origin on the desktop
}

TEST_F(GdiTest, StretchDIBitsCountsTheSourceRowFromTheBottomOfATopDownImage)
{
    // Rows hold their own index as the blue value.
    std::vector<std::uint32_t> pixels(4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) pixels[y * 4 + x] = static_cast<std::uint32_t>(y + 1);
    BitfieldsInfo info = TopDown(4, 4, 32);
    HDC dc = GetDC(kWindow);
    // Copy rows 1..2 to their own place: ySrc = height - rows - top = 4 - 2 - 1.
    ASSERT_GT(StretchDIBits(dc, 0, 1, 4, 2, 0, 1, 4, 2, pixels.data(), AsInfo(info), DIB_RGB_COLORS, SRCCOPY), 0);
    ReleaseDC(kWindow, dc);
    const std::uint32_t* shown = GetLastPresentedPixels(nullptr, nullptr);
    // Only rows 1 and 2, holding 2 and 3, are written; rows 0 and 3 keep the zero of the reset
    // display.
    EXPECT_EQ(shown[0 * 4], 0u);
    EXPECT_EQ(shown[1 * 4], 2u);
    EXPECT_EQ(shown[2 * 4], 3u);
    EXPECT_EQ(shown[3 * 4], 0u);
}

TEST_F(GdiTest, BitBltConvertsBetweenADibSectionAndAPaletteSurface)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = -1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HDC memory = CreateCompatibleDC(nullptr);
    // This is a 24-bit, 2x1, top-down section; bits receives its memory, which is written directly
    // below.
    HBITMAP section = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    HGDIOBJ old = SelectObject(memory, section);
    auto* b = static_cast<std::uint8_t*>(bits);
    // Pixel 0 near-white, pixel 1 pure green (bytes blue, green, red).
    b[0] = 250; b[1] = 250; b[2] = 250; b[3] = 0; b[4] = 255; b[5] = 0;

    IDirectDraw7* dd = nullptr;
    CreateDirectDraw7Object(&dd);
    dd->Initialize(nullptr);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = 2;
    d.dwHeight = 1;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    d.ddpfPixelFormat.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
    d.ddpfPixelFormat.dwRGBBitCount = 8;
    IDirectDrawSurface7* surface = nullptr;
    ASSERT_EQ(dd->CreateSurface(&d, &surface, nullptr), DD_OK);
    // Entry 0 stays black, so (250, 250, 250) is nearest to white at entry 1. Pure green matches
    // entries 2 and 3 exactly.
    PALETTEENTRY entries[256]{};
    entries[1] = {255, 255, 255, 0};
    entries[2] = {0, 255, 0, 0};
    entries[3] = {0, 255, 0, 0};  // equally near: the lower index wins
    IDirectDrawPalette* palette = nullptr;
    dd->CreatePalette(DDPCAPS_8BIT, entries, &palette, nullptr);
    surface->SetPalette(palette);
    palette->Release();

    HDC surfaceDC = nullptr;
    ASSERT_EQ(surface->GetDC(&surfaceDC), DD_OK);
    DDSURFACEDESC2 locked{};
    // While the surface's DC is out, Lock must fail with DDERR_SURFACEBUSY. Only after ReleaseDC
    // does the later Lock succeed and expose the converted indices.
    EXPECT_EQ(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    ASSERT_TRUE(BitBlt(surfaceDC, 0, 0, 2, 1, memory, 0, 0, SRCCOPY));
    ASSERT_EQ(surface->ReleaseDC(surfaceDC), DD_OK);
    ASSERT_EQ(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
    auto* indices = static_cast<std::uint8_t*>(locked.lpSurface);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[1], 2);
    surface->Unlock(nullptr);

    surface->Release();
    dd->Release();
    SelectObject(memory, old);
    EXPECT_TRUE(DeleteObject(section));
    DeleteDC(memory);
}

TEST_F(GdiTest, GetDIBitsReadsTheWindowBackThroughACompatibleBitmap)
{
    std::uint32_t* desktop = GetDesktopPixels();
    desktop[21 * 800 + 12] = 0x00ABCDEF;  // client pixel (2, 1)
    HDC window = GetDC(kWindow);
    HDC memory = CreateCompatibleDC(window);
    HBITMAP bitmap = CreateCompatibleBitmap(window, 4, 4);
    HGDIOBJ old = SelectObject(memory, bitmap);
    ASSERT_TRUE(BitBlt(memory, 0, 0, 4, 4, window, 0, 0, SRCCOPY));
    // The bitmap is deselected before GetDIBits, since GetDIBits reads a bitmap that is not
    // selected into a DC.
    SelectObject(memory, old);

    std::vector<std::uint16_t> out(16);
    BitfieldsInfo info = TopDown(4, 4, 16);
    EXPECT_EQ(GetDIBits(memory, bitmap, 0, 4, out.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 4);
    // The 32-bit 0xABCDEF is read back through 5-6-5 masks, with each channel reduced to its top
    // bits by PackChannel.
    std::uint16_t expected = static_cast<std::uint16_t>(PackChannel(0xAB, 0xF800) | PackChannel(0xCD, 0x07E0) |
                                                        PackChannel(0xEF, 0x001F));
    EXPECT_EQ(out[1 * 4 + 2], expected);
    // Client pixel (0, 0) was never set, so it reads back zero.
    EXPECT_EQ(out[0], 0u);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(kWindow, window);
}

// A brush fills the part of the rectangle inside the buffer with its colour
// in the buffer's own layout, in every depth, and leaves the rest alone.
TEST_F(GdiTest, FillRectPaintsTheClippedRectangleInTheBuffersLayout)
{
    struct Case {
        int bits;
        DWORD red, green, blue;
        std::vector<std::uint8_t> pixel;  // RGB(0x12, 0x34, 0x56) in the buffer
    };
    RGBQUAD palette[256]{};
    palette[7] = RGBQUAD{0x56, 0x34, 0x12, 0};
    // Brush colour RGB(0x12, 0x34, 0x56) in each layout: 5-6-5 packs 2, 13 and 10 into 0x11AA,
    // stored little-endian as AA 11, and 5-5-5 packs 2, 6 and 10 into 0x08CA. 24 and 32 bits store
    // blue, green, red. 8 bits uses palette index 7, whose RGBQUAD, in blue-green-red order, holds
    // the exact colour.
    const Case cases[] = {
        {8, 0, 0, 0, {7}},
        {16, 0xF800, 0x07E0, 0x001F, {0xAA, 0x11}},
        {16, 0x7C00, 0x03E0, 0x001F, {0xCA, 0x08}},
        {24, 0, 0, 0, {0x56, 0x34, 0x12}},
        {32, 0xFF0000, 0xFF00, 0xFF, {0x56, 0x34, 0x12, 0x00}},
    };
    // A pitch of 24 exceeds 5 pixels times at most 4 bytes, so every depth leaves row padding that
    // must stay 0xEE.
    constexpr int kW = 5, kH = 4, kPitch = 24;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        std::vector<std::uint8_t> pixels(kPitch * kH, 0xEE);
        HDC dc = CreateBufferDC(GdiPixelBuffer{pixels.data(), kW, kH, kPitch, c.bits, c.red, c.green, c.blue,
                                               c.bits == 8 ? palette : nullptr});
        ASSERT_NE(dc, nullptr);
        HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
        const RECT rect{2, -3, 9, 3};  // beyond the top and the right
        // Clipping to the 5x4 buffer leaves x from 2 to 4 and y from 0 to 2, which is exactly what
        // inside tests.
        EXPECT_EQ(FillRect(dc, &rect, brush), 1);
        const int bytes = static_cast<int>(c.pixel.size());
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool inside = x >= 2 && y < 3;
                const std::uint8_t* at = pixels.data() + y * kPitch + x * bytes;
                const std::vector<std::uint8_t> got(at, at + bytes);
                EXPECT_EQ(got, inside ? c.pixel : std::vector<std::uint8_t>(bytes, 0xEE)) << x << "," << y;
            }
        EXPECT_EQ(pixels[kW * bytes], 0xEE) << "the row's padding";
        DeleteObject(brush);
        DeleteDC(dc);
    }
}

TEST_F(GdiTest, MalformedHeadersAndStaleContextsAreRefused)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 4;
    info.bmiHeader.biHeight = -4;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 2;  // no such depth here
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    info.bmiHeader.biBitCount = 32;
    // A zero width is refused even at a valid depth.
    info.bmiHeader.biWidth = 0;
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);

    HDC dc = CreateCompatibleDC(nullptr);
    // The second DeleteDC on the freed handle fails, and GetDeviceCaps on it then returns 0.
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);
}

} // namespace
