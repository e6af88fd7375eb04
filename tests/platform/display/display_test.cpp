// The virtual display: the emulated vertical blank on a manual clock, and
// the SDL presenter showing presented pictures in an offscreen window.
#include "platform/display/display.h"
#include "platform/ddraw/ddraw.h"
#include "platform/display/sdl_presenter.h"
#include "platform/kernel/heap.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::uint64_t g_now = 0;
std::uint64_t ManualNow() { return g_now; }
void ManualSleep(std::uint64_t us) { g_now += us; }

TEST(VirtualDisplay, VerticalBlankRunsAtTheModeRate)
{
    ResetVirtualDisplay();
    g_now = 0;
    SetDisplayClock(ManualNow, ManualSleep);
    EXPECT_EQ(GetVerticalBlankPeriodMicroseconds(), 16666u);
    EXPECT_FALSE(IsInVerticalBlank());
    int blanks = 0;
    for (int i = 0; i < 60; ++i) {
        WaitForVerticalBlankBegin();
        if (IsInVerticalBlank()) ++blanks;
        g_now += 2000;  // leave the blank before waiting for the next one
    }
    EXPECT_EQ(blanks, 60);
    EXPECT_GE(g_now, 990000u);
    EXPECT_LE(g_now, 1010000u);
    SetDisplayClock(nullptr, nullptr);
}

// Without memory for the desktop or for the picture shown, nothing is drawn
// or shown; the next request that finds memory gets it.
TEST(VirtualDisplay, PixelsThatCannotBeHadShowNothing)
{
    ResetVirtualDisplay();
    SetVirtualDesktopSize(8, 8);
    SetDisplayClientRect(RECT{0, 0, 4, 4});
    const unsigned presents = GetPresentCount();
    FailNextHeapAllocations(1);
    EXPECT_EQ(GetDesktopPixels(), nullptr);
    FailNextHeapAllocations(1);
    PresentDesktopClientArea();
    EXPECT_EQ(GetPresentCount(), presents);
    EXPECT_EQ(GetLastPresentedPixels(nullptr, nullptr), nullptr);

    ASSERT_NE(GetDesktopPixels(), nullptr);
    GetDesktopPixels()[0] = 0x00FF00;
    FailNextHeapAllocations(1);
    PresentDesktopClientArea();
    EXPECT_EQ(GetPresentCount(), presents);
    const std::uint16_t pixels[4] = {0xF800, 0xF800, 0xF800, 0xF800};
    DDPIXELFORMAT rgb565{};
    rgb565.dwRGBBitCount = 16;
    rgb565.dwRBitMask = 0xF800;
    rgb565.dwGBitMask = 0x7E0;
    rgb565.dwBBitMask = 0x1F;
    FailNextHeapAllocations(1);
    PresentFullScreenPixels(pixels, 4, 2, 2, rgb565, nullptr);
    EXPECT_EQ(GetPresentCount(), presents);
    int width = -1;
    EXPECT_EQ(GetLastPresentedPixels(&width, nullptr), nullptr);
    EXPECT_EQ(width, 0);

    PresentDesktopClientArea();
    EXPECT_EQ(GetPresentCount(), presents + 1);
    EXPECT_EQ(GetLastPresentedPixels(&width, nullptr)[0], 0x00FF00u);
    EXPECT_EQ(width, 4);
    ResetVirtualDisplay();
}

// A full-screen picture is shown as 0xRRGGBB whatever its pixel format,
// row by row at its pitch (here with two pixels of padding per row); the
// top byte of a 32-bit pixel is not part of its colour.
TEST(VirtualDisplay, FullScreenPicturesShowTheirColoursInEveryFormat)
{
    struct Format {
        const char* name;
        DWORD bits, red, green, blue;
        std::uint32_t pixel;  // the colour 0x12, 0x80, 0xFF in the format
        std::uint32_t shown;
    };
    const Format formats[] = {
        {"XRGB8888 with alpha", 32, 0xFF0000, 0xFF00, 0xFF, 0xA51280FF, 0x1280FF},
        {"XBGR8888", 32, 0xFF, 0xFF00, 0xFF0000, 0x00FF8012, 0x1280FF},
        {"RGB565", 16, 0xF800, 0x7E0, 0x1F, (0x12u >> 3 << 11) | (0x80u >> 2 << 5) | (0xFFu >> 3), 0x1082FF},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        ResetVirtualDisplay();
        DDPIXELFORMAT format{};
        format.dwRGBBitCount = f.bits;
        format.dwRBitMask = f.red;
        format.dwGBitMask = f.green;
        format.dwBBitMask = f.blue;
        constexpr int kWidth = 3;
        constexpr int kHeight = 2;
        const int bytes = static_cast<int>(f.bits / 8);
        const int pitch = (kWidth + 2) * bytes;
        std::uint8_t pixels[kHeight * (kWidth + 2) * 4] = {};
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // The last row's last pixel is black, so a row read at the
                // wrong place shows.
                const std::uint32_t v = y == kHeight - 1 && x == kWidth - 1 ? 0 : f.pixel;
                for (int b = 0; b < bytes; ++b) pixels[y * pitch + x * bytes + b] = static_cast<std::uint8_t>(v >> (8 * b));
            }
        }
        PresentFullScreenPixels(pixels, pitch, kWidth, kHeight, format, nullptr);
        int w = 0;
        int h = 0;
        const std::uint32_t* shown = GetLastPresentedPixels(&w, &h);
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(w, kWidth);
        ASSERT_EQ(h, kHeight);
        for (int i = 0; i < kWidth * kHeight; ++i) {
            EXPECT_EQ(shown[i], i == kWidth * kHeight - 1 ? 0u : f.shown) << "pixel " << i;
        }
    }
    ResetVirtualDisplay();
}

TEST(SdlPresenter, ShowsPresentedPicturesInAnOffscreenWindow)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("t", 0, 0, 4, 4, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(AttachSdlPresenter(window));
    ResetVirtualDisplay();
    SetVirtualDesktopSize(8, 8);
    SetDisplayClientRect(RECT{0, 0, 4, 4});
    GetDesktopPixels()[0] = 0x00FF00;
    PresentDesktopClientArea();
    EXPECT_EQ(GetLastPresentedPixels(nullptr, nullptr)[0], 0x00FF00u);
    DetachSdlPresenter();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
