/*
 * Drives the emulated DirectDraw 7 object against the virtual display: windowed and exclusive
 * primaries, offscreen surfaces, locks, blits with clippers and colour keys, flip chains,
 * palettes, lost surfaces and depth buffers. Each test starts from the fixture's fresh display (an
 * 800 x 600 desktop whose client area is 100,50 to 420,290), a manual clock and a DirectDraw
 * object at the normal cooperative level. Tests make surfaces with Plain or Primary and read
 * single pixels back through At. TearDown releases the object, clears the test mode masks and
 * checks that no surface is left alive, so every test must release each surface it makes.
 */
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/ddraw_test.h"
#include "platform/display/display.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/heap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The clock counts microseconds and ManualSleep advances it instead of waiting, so any wait inside
// the display shows up as a larger g_now.
std::uint64_t g_now = 0;
std::uint64_t ManualNow() { return g_now; }
void ManualSleep(std::uint64_t us) { g_now += us; }

class DirectDrawTest : public ::testing::Test {
protected:
    // The display is reset and sized, and the manual clock installed, before the DirectDraw object
    // is made; a failed ASSERT here skips the test body.
    void SetUp() override
    {
        ResetVirtualDisplay();
        SetVirtualDesktopSize(800, 600);
        // A 320 x 240 client area: the windowed tests expect a presented picture of that size,
        // with desktop column 99 just outside it.
        SetDisplayClientRect(RECT{100, 50, 420, 290});
        g_now = 0;
        SetDisplayClock(ManualNow, ManualSleep);
        ASSERT_EQ(CreateDirectDraw7Object(&dd), DD_OK);
        ASSERT_EQ(dd->Initialize(nullptr), DD_OK);
        ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    }
    void TearDown() override
    {
        dd->Release();
        // Clears the mode masks a test may set (the 5:5:5 test does), so that layout does not
        // carry into later tests.
        SetDirectDrawModeMasks(16, 0, 0, 0);
        EXPECT_EQ(GetLiveDirectDrawSurfaceCount(), 0);
        SetDisplayClock(nullptr, nullptr);
    }

    // No pixel format is given, so the surface takes the current mode's layout; on a failed
    // creation a failure is recorded and null is returned.
    IDirectDrawSurface7* Plain(int w, int h, DWORD caps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY)
    {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        d.dwWidth = w;
        d.dwHeight = h;
        d.ddsCaps.dwCaps = caps;
        IDirectDrawSurface7* s = nullptr;
        EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DD_OK);
        return s;
    }

    // Only caps are given: the primary's size and format come from the desktop or the display
    // mode.
    IDirectDrawSurface7* Primary(DWORD caps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE)
    {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS;
        d.ddsCaps.dwCaps = caps;
        IDirectDrawSurface7* s = nullptr;
        EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DD_OK);
        return s;
    }

    // Locks a 1 x 1 rectangle read-only and copies dwRGBBitCount / 8 bytes into a zeroed 32-bit
    // value, so on a little-endian host a 16-bit pixel reads as, say, 0xFC00 and an 8-bit one as
    // its palette index.
    static std::uint32_t At(IDirectDrawSurface7* s, int x, int y)
    {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        RECT r{x, y, x + 1, y + 1};
        EXPECT_EQ(s->Lock(&r, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
        std::uint32_t v = 0;
        std::memcpy(&v, d.lpSurface, d.ddpfPixelFormat.dwRGBBitCount / 8);
        s->Unlock(&r);
        return v;
    }

    IDirectDraw7* dd = nullptr;
};

TEST_F(DirectDrawTest, WindowedPrimaryIsTheDesktopAndShowsTheClientArea)
{
    IDirectDrawSurface7* primary = Primary();
    DDSCAPS2 caps{};
    primary->GetCaps(&caps);
    // The windowed primary reports video memory although it is the desktop.
    EXPECT_TRUE(caps.dwCaps & DDSCAPS_VIDEOMEMORY);

    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0x00123456;
    // In desktop coordinates this is exactly the client area, so the whole presented picture is
    // filled, from index 0 to 320 * 240 - 1 = 76799.
    RECT r{100, 50, 420, 290};
    ASSERT_EQ(primary->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);

    int w = 0, h = 0;
    const std::uint32_t* shown = GetLastPresentedPixels(&w, &h);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(shown[0], 0x00123456u);
    EXPECT_EQ(shown[320 * 240 - 1], 0x00123456u);
    EXPECT_EQ(At(primary, 99, 50), 0u);

    // A second primary is refused while the first lives.
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* second = nullptr;
    // Only one primary may exist at a time; the refused call's output is not released.
    EXPECT_NE(dd->CreateSurface(&d, &second, nullptr), DD_OK);
    primary->Release();
}

// Memory running out answers DDERR_OUTOFMEMORY and makes no surface, for
// every kind of surface; the next creation succeeds again.
TEST_F(DirectDrawTest, SurfacesWhosePixelsCannotBeHadAreRefusedAsOutOfMemory)
{
    // Every case fills width, height and back-buffer count; its flags decide which of them the
    // description names.
    const auto create = [&](DWORD flags, DWORD caps, IDirectDrawSurface7** out) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        d.dwFlags = flags;
        d.dwWidth = 64;
        d.dwHeight = 32;
        d.dwBackBufferCount = 1;
        d.ddsCaps.dwCaps = caps;
        return dd->CreateSurface(&d, out, nullptr);
    };
    struct Case {
        const char* name;
        DWORD flags;
        DWORD caps;
        bool fullScreen;
    };
    const Case cases[] = {
        {"offscreen", DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, false},
        {"windowed primary", DDSD_CAPS, DDSCAPS_PRIMARYSURFACE, false},
        {"exclusive primary", DDSD_CAPS, DDSCAPS_PRIMARYSURFACE, true},
        {"flip chain", DDSD_CAPS | DDSD_BACKBUFFERCOUNT, DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exclusive cases enter a 320 x 240 x 16 mode and leave it at the end of their
        // iteration, so the next case starts windowed.
        if (c.fullScreen) {
            ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
            ASSERT_EQ(dd->SetDisplayMode(320, 240, 16, 0, 0), DD_OK);
        }
        // The windowed primary is the desktop: a new desktop size drops its pixels.
        SetVirtualDesktopSize(800, 600);
        // A non-null start value lets the check below prove that the failed call wrote null.
        IDirectDrawSurface7* s = reinterpret_cast<IDirectDrawSurface7*>(1);
        // The one failing allocation is the surface's; clearing the count afterwards lets the
        // retry below find memory.
        FailNextHeapAllocations(1);
        EXPECT_EQ(create(c.flags, c.caps, &s), DDERR_OUTOFMEMORY);
        FailNextHeapAllocations(0);
        EXPECT_EQ(s, nullptr);
        // A count of zero shows the refused creation left no half-made surface behind.
        EXPECT_EQ(GetLiveDirectDrawSurfaceCount(), 0);
        ASSERT_EQ(create(c.flags, c.caps, &s), DD_OK);
        ASSERT_NE(s, nullptr);
        s->Release();
        if (c.fullScreen) {
            dd->RestoreDisplayMode();
            ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
        }
    }
    // A blit of a surface onto itself needs a copy of it.
    IDirectDrawSurface7* plain = Plain(16, 16);
    RECT to{4, 4, 12, 12};
    FailNextHeapAllocations(1);
    // The destination 4,4 to 12,12 overlaps the whole-surface source, so both blit paths need a
    // copy, and the failed allocation is that copy's.
    EXPECT_EQ(plain->Blt(&to, plain, nullptr, DDBLT_WAIT, nullptr), DDERR_OUTOFMEMORY);
    FailNextHeapAllocations(1);
    EXPECT_EQ(plain->BltFast(4, 4, plain, nullptr, DDBLTFAST_WAIT), DDERR_OUTOFMEMORY);
    FailNextHeapAllocations(0);
    plain->Release();
}

TEST_F(DirectDrawTest, LockPointsAtTheRectangleAndRefusesNesting)
{
    IDirectDrawSurface7* s = Plain(64, 32);
    DDSURFACEDESC2 whole{}, part{};
    ASSERT_EQ(s->Lock(nullptr, &whole, DDLOCK_WAIT, nullptr), DD_OK);
    // A second lock while the first is held is refused, even when asking for the same whole
    // surface.
    EXPECT_EQ(s->Lock(nullptr, &part, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    // The address from the whole-surface lock is kept past the unlock to check where the partial
    // lock points.
    auto* base = static_cast<std::uint8_t*>(whole.lpSurface);
    ASSERT_EQ(s->Unlock(nullptr), DD_OK);
    RECT r{3, 5, 10, 9};
    ASSERT_EQ(s->Lock(&r, &part, DDLOCK_WAIT, nullptr), DD_OK);
    // Pixels are four bytes here: top 5 rows of lPitch plus left 3 pixels of 4 bytes.
    EXPECT_EQ(static_cast<std::uint8_t*>(part.lpSurface), base + 5 * whole.lPitch + 3 * 4);
    s->Unlock(&r);
    RECT outside{60, 0, 70, 4};
    // Right edge 70 is past the width of 64, so the lock is refused and leaves the surface
    // unlocked, as the next line shows.
    EXPECT_EQ(s->Lock(&outside, &part, DDLOCK_WAIT, nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);
    s->Release();
}

TEST_F(DirectDrawTest, ScaledBltHonoursTheClipperOfTheDestination)
{
    IDirectDrawSurface7* primary = Primary();
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    // A clipper on the null window clips to the client area; the local reference is released at
    // once and the clip still applies below.
    clipper->SetHWnd(0, nullptr);
    primary->SetClipper(clipper);
    clipper->Release();

    IDirectDrawSurface7* back = Plain(2, 2);
    DDSURFACEDESC2 d{};
    ASSERT_EQ(back->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    auto* row0 = static_cast<std::uint32_t*>(d.lpSurface);
    auto* row1 = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(d.lpSurface) + d.lPitch);
    // Source pixels: top row 1, 2; bottom row 3, 4.
    row0[0] = 1; row0[1] = 2; row1[0] = 3; row1[1] = 4;
    back->Unlock(nullptr);

    // Doubled into a rectangle that hangs over the client area's left edge.
    RECT dst{98, 50, 102, 54};
    ASSERT_EQ(primary->Blt(&dst, back, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(At(primary, 99, 50), 0u);  // outside the clip
    EXPECT_EQ(At(primary, 100, 50), 2u);
    EXPECT_EQ(At(primary, 101, 51), 2u);
    EXPECT_EQ(At(primary, 100, 52), 4u);
    // Unscaled over the same edge: the rows start at the source's second column.
    RECT same{99, 60, 101, 62};
    ASSERT_EQ(primary->Blt(&same, back, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(At(primary, 99, 60), 0u);
    EXPECT_EQ(At(primary, 100, 60), 2u);
    EXPECT_EQ(At(primary, 100, 61), 4u);
    EXPECT_EQ(At(primary, 101, 60), 0u);

    RECT badSource{0, 0, 3, 3};
    // A 3 x 3 source rectangle exceeds the 2 x 2 surface and is refused.
    EXPECT_EQ(primary->Blt(&dst, back, &badSource, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    back->Release();
    primary->Release();
}

TEST_F(DirectDrawTest, BltFastSkipsTheSourceKeyAndClipsToTheDestination)
{
    IDirectDrawSurface7* src = Plain(4, 1);
    IDirectDrawSurface7* dst = Plain(3, 1);
    DDSURFACEDESC2 d{};
    src->Lock(nullptr, &d, DDLOCK_WAIT, nullptr);
    std::uint32_t px[4] = {7, 0, 9, 11};
    std::memcpy(d.lpSurface, px, sizeof px);
    src->Unlock(nullptr);
    // Low and high key both 0: only source pixels equal to 0 are skipped, here the second one.
    DDCOLORKEY key{0, 0};
    src->SetColorKey(DDCKEY_SRCBLT, &key);

    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 5;
    // Filling the destination with 5 first makes a skipped pixel visible.
    dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
    // The 4-wide source is clipped to the 3-wide destination, so pixel value 11 is dropped.
    ASSERT_EQ(dst->BltFast(0, 0, src, nullptr, DDBLTFAST_SRCCOLORKEY), DD_OK);
    EXPECT_EQ(At(dst, 0, 0), 7u);
    EXPECT_EQ(At(dst, 1, 0), 5u);  // keyed out
    EXPECT_EQ(At(dst, 2, 0), 9u);  // the fourth source pixel fell off the edge
    // Without the key the zero pixel is copied over the 5.
    ASSERT_EQ(dst->BltFast(0, 0, src, nullptr, DDBLTFAST_NOCOLORKEY), DD_OK);
    EXPECT_EQ(At(dst, 1, 0), 0u);
    src->Release();
    dst->Release();
}

TEST_F(DirectDrawTest, FullScreenFlipChainSwapsAndShowsTheModeScaled)
{
    ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    // Asking again for the exclusive level already held is refused.
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DDERR_EXCLUSIVEMODEALREADYSET);
    // 24 bits per pixel is refused; 16 is accepted.
    EXPECT_EQ(dd->SetDisplayMode(640, 480, 24, 0, 0), DDERR_INVALIDMODE);
    ASSERT_EQ(dd->SetDisplayMode(640, 480, 16, 60, 0), DD_OK);

    DDSURFACEDESC2 mode{};
    dd->GetDisplayMode(&mode);
    // The default 16-bit layout is 5:6:5.
    EXPECT_EQ(mode.ddpfPixelFormat.dwRBitMask, 0xF800u);

    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    d.dwBackBufferCount = 1;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    IDirectDrawSurface7* primary = nullptr;
    ASSERT_EQ(dd->CreateSurface(&d, &primary, nullptr), DD_OK);
    DDSCAPS2 want{DDSCAPS_BACKBUFFER, 0, 0, 0};
    IDirectDrawSurface7* back = nullptr;
    ASSERT_EQ(primary->GetAttachedSurface(&want, &back), DD_OK);

    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    // 0xF800 is full red in 5:6:5; it is shown as 0xFF0000, not 0xF80000, so five bits widen to a
    // whole byte.
    fx.dwFillColor = 0xF800;  // red
    back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
    // Setting the clock before the flip makes any wait for the blank show as g_now passing 1000.
    g_now = 1000;
    ASSERT_EQ(primary->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    EXPECT_GT(g_now, 1000u);  // waited for the emulated blank
    EXPECT_TRUE(IsInVerticalBlank());

    int w = 0, h = 0;
    const std::uint32_t* shown = GetLastPresentedPixels(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(shown[0], 0xFF0000u);
    // After the swap the back buffer is the old front, which was never filled.
    EXPECT_EQ(At(back, 0, 0), 0u);

    back->Release();
    primary->Release();
    EXPECT_EQ(dd->RestoreDisplayMode(), DD_OK);
    EXPECT_FALSE(IsVirtualDisplayModeChanged());
}

// A test's RGB 5:5:5 mode shows in the mode, the flip chain and plain
// surfaces, while the desktop stays XRGB; GDI copies between two surfaces of
// that layout keep the bit no channel uses; an 8-bit surface without a
// palette of its own takes the display's for GDI.
TEST_F(DirectDrawTest, TestLayoutsAndPalettesReachSurfacesAndTheirDeviceContexts)
{
    SetDirectDrawModeMasks(16, 0x7C00, 0x03E0, 0x001F);
    DDSURFACEDESC2 mode{};
    dd->GetDisplayMode(&mode);
    // While windowed the mode reports the desktop's XRGB layout; the test masks only show once a
    // full-screen mode is set.
    EXPECT_EQ(mode.ddpfPixelFormat.dwRBitMask, 0xFF0000u);  // windowed: the desktop
    ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    ASSERT_EQ(dd->SetDisplayMode(640, 480, 16, 60, 0), DD_OK);
    dd->GetDisplayMode(&mode);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRBitMask, 0x7C00u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwGBitMask, 0x03E0u);
    IDirectDrawSurface7* a = Plain(4, 4);
    IDirectDrawSurface7* b = Plain(4, 4);
    DDPIXELFORMAT pf{};
    a->GetPixelFormat(&pf);
    EXPECT_EQ(pf.dwRBitMask, 0x7C00u);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    // 0x8000 is the bit no channel uses, 0x7C00 full red.
    fx.dwFillColor = 0xFC00;  // red with the spare bit
    a->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
    HDC from = nullptr, to = nullptr;
    ASSERT_EQ(a->GetDC(&from), DD_OK);
    ASSERT_EQ(b->GetDC(&to), DD_OK);
    EXPECT_TRUE(BitBlt(to, 0, 0, 4, 4, from, 0, 0, SRCCOPY));
    a->ReleaseDC(from);
    b->ReleaseDC(to);
    // The GDI copy kept bit 15, which a conversion through colour channels would drop.
    EXPECT_EQ(At(b, 3, 3), 0xFC00u);
    a->Release();
    b->Release();

    ASSERT_EQ(dd->SetDisplayMode(640, 480, 8, 60, 0), DD_OK);
    PALETTEENTRY entries[256]{};
    // Red 200, green 100, blue 50; every other entry stays black.
    entries[9] = PALETTEENTRY{200, 100, 50, 0};
    IDirectDrawPalette* palette = nullptr;
    ASSERT_EQ(dd->CreatePalette(DDPCAPS_8BIT, entries, &palette, nullptr), DD_OK);
    IDirectDrawSurface7* primary = Primary(DDSCAPS_PRIMARYSURFACE);
    primary->SetPalette(palette);
    IDirectDrawSurface7* plain = Plain(4, 4);
    // 0xC66534 is 198, 101, 52, closest to entry 9.
    std::uint32_t nearEntry9 = 0xC66534;  // nearest to entry 9
    // One 32-bit XRGB pixel wrapped as a source device context.
    HDC source = CreateBufferDC(GdiPixelBuffer{&nearEntry9, 1, 1, 4, 32, 0xFF0000, 0xFF00, 0xFF, nullptr});
    HDC dc = nullptr;
    ASSERT_EQ(plain->GetDC(&dc), DD_OK);
    EXPECT_TRUE(BitBlt(dc, 1, 1, 1, 1, source, 0, 0, SRCCOPY));
    plain->ReleaseDC(dc);
    DeleteDC(source);
    // The 8-bit plain surface has no palette, so the colour is matched against the primary's
    // palette and written as index 9.
    EXPECT_EQ(At(plain, 1, 1), 9u);
    plain->Release();
    primary->Release();
    palette->Release();
    dd->RestoreDisplayMode();
}

TEST_F(DirectDrawTest, LostSurfacesRefuseWorkUntilRestored)
{
    IDirectDrawSurface7* s = Plain(8, 8);
    // Marks every live surface lost; each stays lost until its own Restore.
    MarkAllDirectDrawSurfacesLost();
    DDSURFACEDESC2 d{};
    EXPECT_EQ(s->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
    EXPECT_EQ(s->Restore(), DD_OK);
    EXPECT_EQ(s->IsLost(), DD_OK);
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    s->Unlock(nullptr);
    s->Release();
}

TEST_F(DirectDrawTest, OverlaysAndDirect3DAreNotAvailable)
{
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = d.dwHeight = 16;
    d.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY;
    IDirectDrawSurface7* s = nullptr;
    // Overlay surfaces are refused and no surface is returned.
    EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), DDERR_NOOVERLAYHW);
    EXPECT_EQ(s, nullptr);
    void* d3d = nullptr;
    EXPECT_EQ(dd->QueryInterface(IID_IDirect3D7, &d3d), E_NOINTERFACE);
    // The older IDirectDraw interface is refused as well as Direct3D.
    EXPECT_EQ(dd->QueryInterface(IID_IDirectDraw, &d3d), E_NOINTERFACE);
}

TEST_F(DirectDrawTest, DepthSurfaceAttachesToASurfaceOfItsSize)
{
    IDirectDrawSurface7* back = Plain(32, 16, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = 32;
    d.dwHeight = 16;
    d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY;
    // 32 is the size of DDPIXELFORMAT.
    d.ddpfPixelFormat.dwSize = 32;
    d.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
    d.ddpfPixelFormat.dwZBufferBitDepth = 16;
    d.ddpfPixelFormat.dwZBitMask = 0xFFFF;
    IDirectDrawSurface7* z = nullptr;
    ASSERT_EQ(dd->CreateSurface(&d, &z, nullptr), DD_OK);
    // The depth surface matches the 32 x 16 render surface it attaches to.
    ASSERT_EQ(back->AddAttachedSurface(z), DD_OK);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillDepth = 0xFFFF;
    ASSERT_EQ(z->Blt(nullptr, nullptr, nullptr, DDBLT_DEPTHFILL | DDBLT_WAIT, &fx), DD_OK);
    // At reads dwRGBBitCount, which shares its storage with dwZBufferBitDepth, so two bytes of the
    // last pixel come back.
    EXPECT_EQ(At(z, 31, 15), 0xFFFFu);
    // Detaching before the releases leaves neither surface holding the other when TearDown counts
    // live surfaces.
    EXPECT_EQ(back->DeleteAttachedSurface(0, z), DD_OK);
    z->Release();
    back->Release();
}

} // namespace
