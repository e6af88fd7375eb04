// The drawing state's setters and getters on their edge values, the draw
// area and target rules, the default camera and light, and the colour
// conversions of the screen's format. A GDI-only screen layer without a
// window is enough for all of them.
#include <gtest/gtest.h>

#include "core/base/sysstate.h"
#include "softrender/image/blendtable.h"
#include "graphics/drawstate.h"
#include "graphics/graph.h"
#include "graphics/screen.h"
#include "support/library_fixture.h"

#include <cmath>

namespace {

// Every test starts from a reset process state with an active window and a GDI-only 640 x 480
// screen of 32 bits with no window, so the draw state's defaults derive from that size.
class DrawStateTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the screen values so nothing left by an earlier test leaks into
        // this one.
        ResetLibraryProcessState();
        SysState.ActiveFlag = 1;
        ScreenState.GdiOnly = 1;
        ScreenState.Width = 640;
        ScreenState.Height = 480;
        ScreenState.ColorBits = 32;
        SetColorFormatFromMasks(&ScreenState.ColorFormat, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        // An ASSERT in SetUp stops the test when the graph manager does not start, so no test body
        // runs on a half-built state.
        ASSERT_EQ(StartGraphManager(), 0);
    }

    void TearDown() override { EndGraphManager(); }

    // ReadDrawArea fills four ints as left, top, right, bottom, which are copied into a RECT for
    // ExpectRect.
    static RECT Area()
    {
        int a[4];
        ReadDrawArea(a);
        return RECT{a[0], a[1], a[2], a[3]};
    }
};

void ExpectRect(const RECT& r, int l, int t, int rr, int b)
{
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, rr);
    EXPECT_EQ(r.bottom, b);
}

TEST_F(DrawStateTest, ResetLeavesTheDefaults)
{
    const DRAWSTATE& d = DrawState;
    EXPECT_EQ(d.DrawTarget, -4);
    ExpectRect(Area(), 0, 0, 640, 480);
    EXPECT_EQ(d.BlendGraph, -1);
    // Only the low 24 bits hold the three brightness bytes, so only they are checked.
    EXPECT_EQ(d.DrawBright & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_EQ(d.TextureAddressMode, 3);
    EXPECT_EQ(d.DepthFunc, 4);
    EXPECT_FLOAT_EQ(d.DrawDepth, 0.2f);
    EXPECT_EQ(d.NewGraphUse3D, 1);
    EXPECT_EQ(d.NewGraphAlphaTest, 1);
    EXPECT_EQ(d.TargetWidth, 640);
}

TEST_F(DrawStateTest, BlendParameterAndBrightnessAreClamped)
{
    struct Case {
        int mode, param, stored;
    } cases[] = {{2, 300, 255}, {2, -5, 0}, {3, 128, 128}, {1, 255, 255}};
    for (const Case& c : cases) {
        StoreBlendMode(c.mode, c.param);
        EXPECT_EQ(DrawState.BlendMode, c.mode);
        EXPECT_EQ(DrawState.BlendParam, c.stored) << c.param;
    }
    // Each channel clamps to 0..255, so -1 becomes 0 and 300 becomes 255, giving 0x00 << 16 | 0xFF
    // << 8 | 0x80 = 0x00FF80.
    StoreBrightness(-1, 300, 128);
    EXPECT_EQ(DrawState.DrawBright & 0xFFFFFFu, 0x00FF80u);  // R 0, G 255, B 128
    StorePackedBrightness(0xFF123456u);
    EXPECT_EQ(DrawState.DrawBright, 0x123456u);  // the fourth byte is dropped
}

TEST_F(DrawStateTest, SettingTheCurrentValuesAgainChangesNothing)
{
    // An unchanged blend-graph setting answers 0 without looking at the
    // graph; a change to a graph that does not exist is refused.
    EXPECT_EQ(StoreBlendGraphSetting(-1, 0, 0), 0);
    // No graph was created in this test, so the handle is refused and the stored graph and border
    // stay unchanged.
    EXPECT_EQ(StoreBlendGraphSetting(0x08000001, 10, 20), -1);
    EXPECT_EQ(DrawState.BlendGraph, -1);
    EXPECT_EQ(DrawState.BlendGraphBorderParam, 0);
    // The graph stays -1, so the call answers 0, but the border values still pass through the
    // clamps: 300 becomes 255 and -4 becomes 0.
    EXPECT_EQ(StoreBlendGraphSetting(-1, 300, -4), 0);
    EXPECT_EQ(DrawState.BlendGraphBorderParam, 255);
    EXPECT_EQ(DrawState.BlendGraphBorderRange, 0);

    // With the window inactive a changing blend mode would wait; the same
    // pair returns at once.
    StoreBlendMode(1, 100);
    // Both flags are restored at the end so later steps and TearDown run with an active window.
    SysState.ActiveFlag = 0;
    SysState.QuitFlag = 1;  // a wait would end at once, but must not start
    EXPECT_EQ(StoreBlendMode(1, 100), 0);
    SysState.QuitFlag = 0;
    SysState.ActiveFlag = 1;
}

TEST_F(DrawStateTest, DrawAreaIsOrderedAndClampedToTheTarget)
{
    // The back screen is 640 x 480, so that is the box the area is clamped to.
    SwitchDrawTarget(-2);
    struct Case {
        RECT in;
        RECT out;
        int empty;
    } cases[] = {
        {{100, 50, 10, 5}, {10, 5, 100, 50}, 0},
        {{-20, 0, 700, 480}, {0, 0, 640, 480}, 0},
        {{5, 5, 5, 100}, {5, 5, 5, 100}, 1},
        {{700, 500, 800, 900}, {640, 480, 640, 480}, 1},
    };
    for (const Case& c : cases) {
        StoreDrawArea(c.in.left, c.in.top, c.in.right, c.in.bottom);
        ExpectRect(Area(), c.out.left, c.out.top, c.out.right, c.out.bottom);
        EXPECT_EQ(DrawState.DrawAreaEmpty, c.empty);
        // The float copy of the area follows the clamped integer right edge.
        EXPECT_FLOAT_EQ(DrawState.DrawAreaF.x2, static_cast<float>(c.out.right));
    }
}

TEST_F(DrawStateTest, FrontScreenAreaStopsAtTheDesktopEdges)
{
    SysState.WindowModeFlag = 1;
    // The client area starts 20 and 10 pixels off the desktop, so left = 0 + 20 and top = 0 + 10.
    // The right edge is min(640, 600 + 20) = 620 and the bottom is min(480, 400 + 10) = 410.
    SysState.WindowClientRect = RECT{-20, -10, 620, 470};
    SysState.DesktopWidth = 600;
    SysState.DesktopHeight = 400;
    SwitchDrawTarget(-4);
    StoreDrawArea(0, 0, 640, 480);
    ExpectRect(Area(), 20, 10, 620, 410);
}

TEST_F(DrawStateTest, TargetSwitchKeepsTheAreaForTheSameSize)
{
    SwitchDrawTarget(-2);
    StoreDrawArea(10, 20, 100, 200);
    // Both screens are 640 x 480, so the area set on the back screen survives the switch.
    EXPECT_EQ(SwitchDrawTarget(-4), 0);
    ExpectRect(Area(), 10, 20, 100, 200);
    EXPECT_EQ(GetCurrentDrawTarget(), -4);
}

TEST_F(DrawStateTest, RefusedTargetSwitchReturnsOnceToTheOldTarget)
{
    SwitchDrawTarget(-2);
    StoreDrawArea(1, 2, 3, 4);
    // The refused switch returns -1, falls back to the previous target and leaves its area as it
    // was.
    EXPECT_EQ(SwitchDrawTarget(0x08000001), -1);
    EXPECT_EQ(GetCurrentDrawTarget(), -2);
    ExpectRect(Area(), 1, 2, 3, 4);

    // The old target is gone too: no endless switching back and forth, the
    // back screen is taken.
    DrawState.DrawTarget = 0x08000005;
    EXPECT_EQ(SwitchDrawTarget(0x08000009), -1);
    EXPECT_EQ(GetCurrentDrawTarget(), -2);
}

TEST_F(DrawStateTest, SwitchBuildsTheDefaultCamera)
{
    SwitchDrawTarget(-2);
    const MAT44& view = DrawState.ViewMatrix;
    EXPECT_NEAR(view.m[12], -320.0f, 1e-3);
    EXPECT_NEAR(view.m[13], -240.0f, 1e-3);
    // 415.6922 = 240 * sqrt(3), which is half the height over tan(30°), so the screen exactly
    // fills a 60° vertical view.
    EXPECT_NEAR(view.m[14], 415.6922f, 1e-3);  // eye at (320, 240, -415.6922)
    const MAT44& p = DrawState.ProjectionMatrix;
    // For a perspective matrix with m[10] = f/(f-n) and m[14] = -n*f/(f-n), these two lines
    // recover n and f. Here n = 415.6922 / 100 and f = 415.6922 + 1000.
    const float nearZ = -p.m[14] / p.m[10];
    const float farZ = p.m[10] * nearZ / (p.m[10] - 1.0f);
    EXPECT_NEAR(nearZ, 4.156922f, 1e-4);
    EXPECT_NEAR(farZ, 1415.6921f, 0.05);
    // The viewport and extra matrices translate to the screen centre (320, 240).
    EXPECT_FLOAT_EQ(DrawState.ViewportMatrix.m[12], 320.0f);
    EXPECT_FLOAT_EQ(DrawState.ExtraMatrix.m[13], 240.0f);
}

TEST_F(DrawStateTest, DefaultLightPointsDownTheDiagonalAndZeroDirectionIsRefused)
{
    const LIGHTREC* light = GetLightRecord(DrawState.DefaultLight);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->Light.Type, 3u);
    // 0.57735 = 1/sqrt(3), so the default direction is (1, -1, 1) normalised.
    EXPECT_NEAR(light->Light.Direction[0], 0.57735f, 1e-5);
    EXPECT_NEAR(light->Light.Direction[1], -0.57735f, 1e-5);
    EXPECT_NEAR(light->Light.Direction[2], 0.57735f, 1e-5);
    EXPECT_FLOAT_EQ(light->Light.Ambient[0], 0.33f);
    EXPECT_EQ(light->Enabled, 1);

    const unsigned before = DrawState.Lights.Count;
    // A zero direction cannot be normalised, so it is refused without adding a light.
    EXPECT_EQ(CreateDirectionalLight(0.0f, 0.0f, 0.0f), -1);
    EXPECT_EQ(DrawState.Lights.Count, before);

    const int extra = CreateDirectionalLight(0.0f, 2.0f, 0.0f);
    ASSERT_GE(extra, 0);
    // (0, 2, 0) is stored normalised as (0, 1, 0). A second delete of the same handle fails with
    // -1.
    EXPECT_FLOAT_EQ(GetLightRecord(extra)->Light.Direction[1], 1.0f);
    EXPECT_EQ(DeleteLight(extra), 0);
    EXPECT_EQ(DeleteLight(extra), -1);
}

TEST_F(DrawStateTest, PresentCounterCarriesAndVSyncFlagInverts)
{
    // The counter is 64 bits wide, so 0xFFFFFFFF + 1 carries to 0x100000000 instead of wrapping to
    // 0.
    DrawState.PresentCounter = 0xFFFFFFFFull;
    IncrementFlipCounter();
    EXPECT_EQ(GetFlipCounter(), 0x100000000ull);
    ResetFlipCounter();
    EXPECT_EQ(GetFlipCounter(), 0u);
    // NoVSync stores the inverse of the wait flag, and any nonzero wait reads back as 1.
    SetFlipVSyncWait(0);
    EXPECT_EQ(DrawState.NoVSync, 1);
    EXPECT_EQ(GetFlipVSyncWait(), 0);
    SetFlipVSyncWait(5);
    EXPECT_EQ(GetFlipVSyncWait(), 1);
}

TEST_F(DrawStateTest, NewGraphSettingsFollowTheScreen)
{
    SetNewGraphInSystemMemory(0);
    EXPECT_EQ(GetNewGraphInSystemMemory(), 1);  // GDI only keeps graphs in system memory
    // Outside GDI-only mode the video-memory setting takes effect, and the system-memory flag is
    // its inverse.
    ScreenState.GdiOnly = 0;
    SetNewGraphInVideoMemory(1);
    EXPECT_EQ(GetNewGraphInSystemMemory(), 0);
    SetNewGraphInVideoMemory(0);
    EXPECT_EQ(GetNewGraphInSystemMemory(), 1);
    EnableGraph3DBackend(0);
    EXPECT_EQ(GetSoftwareStartRequest(), 1);  // no DirectDraw object yet
    EXPECT_EQ(CanUse3DGraphs(), 0);
    SetEmptyGraphAlphaChannel(1);
    EXPECT_EQ(GetEmptyGraphAlphaChannel(), 1);
    // GdiOnly is restored so TearDown ends the manager in the fixture's mode.
    ScreenState.GdiOnly = 1;
}

TEST_F(DrawStateTest, ColourValuesOfA565Screen)
{
    ScreenState.GdiOnly = 0;
    ScreenState.ColorBits = 16;
    SetColorFormatFromMasks(&ScreenState.ColorFormat, 16, 0xF800, 0x7E0, 0x1F, 0);
    int r = -1;
    int g = -1;
    int b = -1;
    EXPECT_EQ(SplitColorValueToRGB(0xF800, &r, &g, &b), 0);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
    // Green 0x0400 >> 5 = 32 of a 6-bit range of 63; 32 * 255 / 63 = 129.5, and 129 is expected.
    SplitColorValueToRGB(0x0400, &r, &g, &b);
    EXPECT_EQ(g, 129);
    EXPECT_EQ(ConvertRGBToScreenColor(255, 0, 0), 0xF800u);
    // 255 >> 2 = 63 gives 63 << 5 = 0x7E0, and 8 >> 3 = 1 gives the blue bit, so the result is
    // 0x7E1.
    EXPECT_EQ(ConvertRGBToScreenColor(0, 255, 8), 0x07E1u);
    ScreenState.GdiOnly = 1;
}

TEST_F(DrawStateTest, SoftwareScreenColoursUseTheRequestedDepth)
{
    // GDI only on a 32-bit desktop with 16 bits requested: the software
    // screen image is 5:6:5.
    ScreenState.SoftwareRendering = 1;
    ScreenState.RequestedColorBits = 16;
    EXPECT_EQ(ConvertRGBToScreenColor(255, 255, 255), 0xFFFFu);
    int r = 0;
    // Null green and blue outputs are accepted when only red is wanted.
    SplitColorValueToRGB(0xF800, &r, nullptr, nullptr);
    EXPECT_EQ(r, 255);
}

TEST_F(DrawStateTest, PaletteScreenPicksTheNearestEntry)
{
    ScreenState.ColorBits = 8;
    // Every entry starts white so that only the three set entries compete in the nearest-colour
    // search.
    for (PALETTEENTRY& e : ScreenState.PaletteEntries) e = PALETTEENTRY{255, 255, 255, 0};
    ScreenState.PaletteEntries[3] = PALETTEENTRY{100, 0, 0, 0};
    ScreenState.PaletteEntries[4] = PALETTEENTRY{0, 100, 0, 0};
    ScreenState.PaletteEntries[9] = PALETTEENTRY{200, 210, 220, 0};
    EXPECT_EQ(ConvertRGBToScreenColor(200, 210, 220), 9u);
    // (50, 50, 0) is 50² + 50² = 5000 away from both entry 3 and entry 4.
    EXPECT_EQ(ConvertRGBToScreenColor(50, 50, 0), 3u);  // equally near 3 and 4: the lower
    int r = 0;
    int g = 0;
    int b = 0;
    EXPECT_EQ(SplitColorValueToRGB(9, &r, &g, &b), 0);
    EXPECT_EQ(b, 220);
    // 256 is past the last of the 256 palette entries, so it is refused with -1.
    EXPECT_EQ(SplitColorValueToRGB(256, &r, &g, &b), -1);
    ScreenState.ColorBits = 32;
}

} // namespace
