/*
 * Tests of switching between windowed and full-screen modes and of window geometry:
 * SelectWindowMode and ChangeWindowMode, Alt+Enter, fitting, sizing and move messages, cursor
 * scaling and the inactive-window image. WindowModeTest starts the library on a 640 by 480 window
 * and reads back-screen pixels either from the software image or by locking the DirectDraw
 * surface. Its TearDown clears ModeChangeAllowed and the simulated cursor so later tests start
 * plain. RefusedWindowModeTest starts the Direct3D path itself so a primary surface can be made to
 * fail, and WindowModeWithoutScreenTest uses a bare window with no screen started.
 */
#include <zarvo/api.h>
#include "core/top/imageforwarders.h"
#include "core/top/menu.h"
#include "core/top/msgloop.h"
#include "core/base/sysstate.h"
#include "core/top/windowmode.h"
#include "core/top/winproc.h"
#include "graphics/drawstate.h"
#include "softrender/image/graphimage.h"
#include "graphics/screen.h"
#include "platform/ddraw/ddraw_test.h"
#include "platform/display/display.h"
#include "platform/window/window.h"
#include "support/image_fixtures.h"
#include "support/library_fixture.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

class WindowModeTest : public StartedLibraryTest<640, 480> {
protected:
    void TearDown() override
    {
        SysState.ModeChangeAllowed = 0;
        SimulateCursorPos(nullptr);
        StartedLibraryTest::TearDown();
    }
    // One back-screen pixel, from its software image or its surface.
    static DWORD BackPixel(int x, int y)
    {
        const MEMIMG& image = ScreenState.BackImage;
        if (IsMemImgAlive(&image) != 0) {
            // The row offset comes from the image body's pitch and the column from four bytes per
            // pixel; the top byte is masked off so only RGB is compared.
            return *reinterpret_cast<const DWORD*>(image.Pixels + y * image.Body->Pitch + x * 4) & 0xFFFFFF;
        }
        // With neither a live image nor a surface the pixel reads as 0.
        if (ScreenState.BackSurface == nullptr) return 0;
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        // A read-only lock that waits; when it fails, 0 is returned and nothing needs unlocking.
        if (ScreenState.BackSurface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) != DD_OK) return 0;
        const DWORD v = *reinterpret_cast<DWORD*>(static_cast<BYTE*>(desc.lpSurface) + y * desc.lPitch + x * 4);
        ScreenState.BackSurface->Unlock(nullptr);
        return v & 0xFFFFFF;
    }
};

} // namespace

TEST_F(WindowModeTest, FullScreenAndBackKeepTheBackScreenAndFollowTheSdlWindowAndCursor)
{
    DrawCircleShape(100, 100, 20, GetColorValue(255, 0, 0), 1);
    // The red circle shows that drawing reached the back screen before the switch, so the later
    // reads show it survived.
    ASSERT_EQ(BackPixel(100, 100), 0xFF0000u);
    EXPECT_GE(GetCursorDisplayCount(), 0);
    EXPECT_FALSE(IsWindowFullScreen(window));

    ASSERT_EQ(SelectWindowMode(0), 0);
    EXPECT_TRUE(IsWindowFullScreen(window));
    EXPECT_EQ(SysState.DisplayChangeFlag, 1);
    EXPECT_EQ(BackPixel(100, 100), 0xFF0000u);
    // The full-screen switch leaves DisplayChangeFlag at 1 and hides the cursor, its show count
    // falling below zero.
    EXPECT_LT(GetCursorDisplayCount(), 0);
    EXPECT_EQ(SysState.CursorVisible, 0);
    RECT client{};
    GetClientAreaRect(&client);
    EXPECT_EQ(client.left, 0);
    // In full screen the client area starts at 0 and spans the 640-pixel screen.
    EXPECT_EQ(client.right, 640);

    ASSERT_EQ(SelectWindowMode(1), 0);
    EXPECT_FALSE(IsWindowFullScreen(window));
    EXPECT_EQ(BackPixel(100, 100), 0xFF0000u);
    EXPECT_GE(GetCursorDisplayCount(), 0);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 640);
    // Back in a window the client area is again 640 by 480.
    EXPECT_EQ(client.bottom, 480);
}

// What the public header promises of a switch: graphs go, the chosen screen
// target stays, and a graph that was the target leaves the back screen.
TEST_F(WindowModeTest, ASwitchDeletesEveryGraphAndKeepsTheChosenScreenTarget)
{
    BmpSpec bmp;
    bmp.width = 4;
    bmp.height = 4;
    bmp.pixels.assign(4 * 4 * 3, 0x80);
    WriteFileBytes("graph.bmp", WriteBmp(bmp));
    const int graph = LoadGraphFile("graph.bmp", 0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(SelectDrawTarget(graph), 0);

    ASSERT_EQ(SelectWindowMode(ZV_WINDOW_MODE_FULL_SCREEN), 0);
    int w = 0;
    int h = 0;
    // The loaded graph is gone after the switch, so querying and drawing it both fail, and the
    // target falls back to the back screen.
    EXPECT_EQ(QueryGraphSize(graph, &w, &h), -1);
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), -1);
    EXPECT_EQ(GetCurrentDrawTarget(), ZV_SCREEN_BACK);

    for (const int target : {ZV_SCREEN_FRONT, ZV_SCREEN_BACK}) {
        ASSERT_EQ(SelectDrawTarget(target), 0);
        // Each pass switches to whichever mode is not current; WindowModeFlag 1 means windowed.
        const int other = SysState.WindowModeFlag == 1 ? ZV_WINDOW_MODE_FULL_SCREEN : ZV_WINDOW_MODE_WINDOWED;
        ASSERT_EQ(SelectWindowMode(other), 0);
        EXPECT_EQ(GetCurrentDrawTarget(), target);
    }
}

TEST_F(WindowModeTest, AltEnterSwitchesOnlyWhenModeChangesAreAllowed)
{
    const auto altEnter = [this] {
        SimulateSdlKey(window, SDLK_RETURN, KMOD_LALT, true);
        SimulateSdlKey(window, SDLK_RETURN, KMOD_LALT, false);
        PumpMessages();
        PumpMessages();
    };
    altEnter();
    // Without ModeChangeAllowed, Alt+Enter leaves the mode windowed.
    EXPECT_EQ(SysState.WindowModeFlag, 1);

    SysState.ModeChangeAllowed = 1;
    altEnter();
    // Once allowed, the same keys switch to full screen, flag 0.
    EXPECT_EQ(SysState.WindowModeFlag, 0);
    EXPECT_TRUE(IsWindowFullScreen(window));
}

TEST_F(WindowModeTest, ASwitchWhoseDisplayChangeNeverComesEndsAfterATimeOut)
{
    SetDisplayChangeListener(nullptr);
    // With no display-change listener the switch still returns 0 and ends in full screen, with
    // DisplayChangeFlag and ModeChangeInProgress cleared.
    EXPECT_EQ(ChangeWindowMode(0), 0);
    EXPECT_EQ(SysState.DisplayChangeFlag, 0);
    EXPECT_EQ(SysState.ModeChangeInProgress, 0);
    EXPECT_EQ(SysState.WindowModeFlag, 0);
}

// A refused switch puts a window the user moved back where it stood, where
// the program's picture is shown; a switch that goes through centres it.
class RefusedWindowModeTest : public LibraryTest {
protected:
    void TearDown() override
    {
        // Ends the Direct3D library the test started, before the base teardown.
        EndDirect3DLibrary();
        LibraryTest::TearDown();
    }
};

TEST_F(RefusedWindowModeTest, ARefusedSwitchLeavesAMovedWindowWhereItStood)
{
    ASSERT_EQ(StartDirect3DLibrary(640, 480, 32, ZV_WINDOW_MODE_WINDOWED), 0);
    const HWND window = GetMainWindowHandle();
    const auto origin = [window] {
        POINT p{0, 0};
        ClientToScreen(window, &p);
        return p;
    };
    // The origin right after start is the centred position compared at the end.
    const POINT centred = origin();
    const auto refuseAndExpectAt = [&](POINT moved) {
        // One primary-surface creation is made to fail so the full-screen switch is refused with
        // -1, then the failures are switched off.
        FailNextDirectDrawSurfaces(1, DDSCAPS_PRIMARYSURFACE);
        EXPECT_EQ(SelectWindowMode(ZV_WINDOW_MODE_FULL_SCREEN), -1);
        FailNextDirectDrawSurfaces(0);
        EXPECT_EQ(SysState.WindowModeFlag, 1);
        EXPECT_EQ(origin().x, moved.x);
        EXPECT_EQ(origin().y, moved.y);
        // The real screen origin, SysState's client rectangle and the display's client rectangle
        // must all agree on where the window stands.
        EXPECT_EQ(SysState.WindowClientRect.left, moved.x);
        EXPECT_EQ(SysState.WindowClientRect.top, moved.y);
        EXPECT_EQ(GetDisplayClientRect().left, moved.x);
        EXPECT_EQ(GetDisplayClientRect().top, moved.y);
    };
    // Moved with the move reported.
    SetWindowPos(window, nullptr, 30, 40, 0, 0, SWP_NOSIZE);
    const POINT moved = origin();
    ASSERT_NE(moved.x, centred.x);
    // The WM_MOVE carries the new client origin as a packed x and y.
    SendMessageA(window, WM_MOVE, 0, MakeLParam(moved.x, moved.y));
    refuseAndExpectAt(moved);
    // Moved by the window system with no move event left to read, as a
    // window manager's move may come on a busy machine.
    {
        SCOPED_TRACE("moved unreported");
        SDL_SetWindowPosition(GetSdlWindowOfHandle(window), 70, 90);
        SDL_PumpEvents();
        // The window event from this move is flushed, so the mode code cannot learn the position
        // from a message and has to read it from the window.
        SDL_FlushEvent(SDL_WINDOWEVENT);
        refuseAndExpectAt(POINT{70, 90});
    }

    ASSERT_EQ(SelectWindowMode(ZV_WINDOW_MODE_FULL_SCREEN), 0);
    ASSERT_EQ(SelectWindowMode(ZV_WINDOW_MODE_WINDOWED), 0);
    // A switch that succeeds both ways brings the window back to the centred origin, not the moved
    // one.
    EXPECT_EQ(origin().x, centred.x);
    EXPECT_EQ(origin().y, centred.y);
}

TEST_F(WindowModeTest, CursorPositionIsScaledInAWindowAndPlainInFullScreen)
{
    SysState.WindowScale = 2.0;
    const RECT c = SysState.WindowClientRect;
    const POINT p{c.left + 100, c.top + 41};
    SimulateCursorPos(&p);
    int x = -1;
    int y = -1;
    ReadCursorClientPos(&x, &y);
    // At scale 2 the offsets 100 and 41 from the client origin become 50 and 20, the odd 41
    // rounding down.
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 20);
    // Both outputs may be null.
    ReadCursorClientPos(nullptr, nullptr);

    SysState.WindowScale = 1.0;
    ASSERT_EQ(SelectWindowMode(0), 0);
    const POINT q{300, 7};
    SimulateCursorPos(&q);
    ReadCursorClientPos(&x, &y);
    EXPECT_EQ(x, 300);
    // In full screen the position is returned as given, unscaled.
    EXPECT_EQ(y, 7);
}

TEST_F(WindowModeTest, FittingUsesScaleOrUserSizeAndMovesFollowTheClientArea)
{
    SysState.WindowScale = 0.5;
    FitWindowToScreen();
    RECT client{};
    GetClientRect(window, &client);
    // A scale of 0.5 halves the 640 by 480 screen to a 320 by 240 client.
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);

    SysState.WindowScale = 1.0;
    SysState.UserSizeFlag = 1;
    SysState.UserWidth = 800;  // limited to the scaled screen
    SysState.UserHeight = 200;
    FitWindowToScreen();
    GetClientRect(window, &client);
    // The user width of 800 is cut to 640, the screen width at scale 1, while the height of 200 is
    // used as given.
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 200);
    SysState.UserSizeFlag = 0;

    // A move of the window takes the client area and the front screen's
    // drawing rectangle with it.
    SelectDrawTarget(-4);
    // MakeLParam packs x -30 and y 12; the client rectangle moves to that origin and keeps its 640
    // width.
    SendMessageA(window, WM_MOVE, 0, MakeLParam(-30, 12));
    EXPECT_EQ(SysState.WindowClientRect.left, -30);
    EXPECT_EQ(SysState.WindowClientRect.top, 12);
    EXPECT_EQ(SysState.WindowClientRect.right, -30 + 640);
}

TEST_F(WindowModeTest, AWindowCentredOffTheDesktopIsShiftedOntoIt)
{
    SysState.DesktopWidth = 300;  // smaller than the window: centring puts it left of 0
    SysState.DesktopHeight = 200;
    ApplyWindowStyle();
    // A 640 by 480 window centred on a 300 by 200 desktop would start at -170 and -140, so it is
    // moved to 0 on both axes.
    EXPECT_EQ(SysState.WindowClientRect.left, 0);
    EXPECT_EQ(SysState.WindowClientRect.top, 0);
}

TEST_F(WindowModeTest, SizingKeepsTheScreensShapeAndMovingInFullScreenStaysPut)
{
    RECT frame{};
    RECT client{};
    GetWindowRect(window, &frame);
    GetClientRect(window, &client);
    // fw and fh are the frame's width and height beyond the client area, so each case is given in
    // client sizes.
    const int fw = (frame.right - frame.left) - client.right;
    const int fh = (frame.bottom - frame.top) - client.bottom;
    struct Case {
        WPARAM edge;
        int w, h;
        int wantW, wantH;
    };
    // The other dimension is recomputed to keep 4:3: width 320 gives height 240, and height 120
    // gives width 160. At the corner the larger proportional size wins, so 400 by 100 and 100 by
    // 300 both become 400 by 300.
    const Case cases[] = {
        {2, 320, 100, 320, 240},   // right edge: height follows
        {6, 100, 120, 160, 120},   // bottom edge: width follows
        {8, 400, 100, 400, 300},   // corner, wider: height follows
        {8, 100, 300, 400, 300},   // corner, taller: width follows
    };
    for (const Case& c : cases) {
        RECT r{10, 10, 10 + c.w + fw, 10 + c.h + fh};
        SendMessageA(window, WM_SIZING, c.edge, reinterpret_cast<LPARAM>(&r));
        EXPECT_EQ(r.right - r.left - fw, c.wantW) << c.edge;
        EXPECT_EQ(r.bottom - r.top - fh, c.wantH) << c.edge;
    }
    // The last sizing leaves the scale at the client width over the screen width, 400/640.
    EXPECT_DOUBLE_EQ(SysState.WindowScale, 400.0 / 640.0);
    SysState.WindowScale = 1.0;

    ASSERT_EQ(SelectWindowMode(0), 0);
    RECT r{50, 50, 60, 60};
    SendMessageA(window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
    GetWindowRect(window, &frame);
    // In full screen a WM_MOVING rectangle is replaced by the window's own, so the window stays
    // put.
    EXPECT_EQ(r.left, frame.left);
    EXPECT_EQ(r.right, frame.right);
}

TEST_F(WindowModeTest, AnInactiveWindowShowsTheInactiveImageStretchedAndKeepsTheBackScreen)
{
    EXPECT_EQ(RedrawInactiveWindow(nullptr), -1);  // no inactive image set

    ASSERT_EQ(MakeXrgbGraphImage(8, 8, &InactiveImage), 0);
    for (int y = 0; y < 8; ++y) {
        // Each row starts Pitch bytes after the previous one, and every pixel is set to blue.
        auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(InactiveImage.Pixels) + y * InactiveImage.Pitch);
        for (int x = 0; x < 8; ++x) row[x] = 0x0000FF;
    }
    SysState.InactiveImageFlag = 1;
    SysState.InactiveImageGraph = -1;
    DrawCircleShape(100, 100, 20, GetColorValue(255, 0, 0), 1);

    SimulateFocusChange(window, false);
    int width = 0;
    int height = 0;
    const std::uint32_t* shown = GetLastPresentedPixels(&width, &height);
    ASSERT_EQ(width, 640);
    EXPECT_EQ(shown[0] & 0xFFFFFF, 0x0000FFu);
    // Blue at both the first and the last pixel of the 640 by 480 presented frame shows the 8 by 8
    // image stretched over it.
    EXPECT_EQ(shown[479 * width + 639] & 0xFFFFFF, 0x0000FFu);  // stretched over the screen
    EXPECT_EQ(BackPixel(100, 100), 0xFF0000u);
    // The back screen still holds the red circle and its black corner, untouched by the inactive
    // picture.
    EXPECT_EQ(BackPixel(0, 0), 0u);
    EXPECT_EQ(SysState.AlwaysRun, 0);
    EXPECT_EQ(GetCurrentDrawTarget(), -2);

    SimulateFocusChange(window, true);
    SysState.InactiveImageFlag = 0;
    // Focus is given back and the image freed so neither the flag nor the image reaches later
    // tests.
    DiscardGraphImage(&InactiveImage);
}

namespace {

// A plain window and no screen started: what a program without the screen
// layer has.
class WindowModeWithoutScreenTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // A window of its own class with the default window procedure serves as the main window.
        window = StandInMainWindow("ModeTestClass", DefWindowProcA);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(window);
        // SysState is reset to a default-constructed value so the mode fields set here do not
        // reach later tests.
        SysState = SYSSTATE{};
        LibraryTest::TearDown();
    }
    HWND window = nullptr;
};

} // namespace

TEST_F(WindowModeWithoutScreenTest, SwitchAndMoveRunAndTheScreenReadsAsSixFortyByFourEighty)
{
    EXPECT_EQ(ChangeWindowMode(0), 0);
    EXPECT_EQ(SysState.WindowModeFlag, 0);
    const RECT full = SysState.WindowClientRect;
    // With no screen, the full-screen client area is taken as 640 by 480.
    EXPECT_EQ(full.right - full.left, 640);
    EXPECT_EQ(full.bottom - full.top, 480);
    // (20 << 16) | 10 packs y 20 in the high half and x 10 in the low half, so the client's left
    // becomes 10.
    EXPECT_EQ(HandleWindowMove((20 << 16) | 10), 0);
    EXPECT_EQ(SysState.WindowClientRect.left, 10);
    EXPECT_EQ(UpdateMenuAutoShow(), 0);
}
