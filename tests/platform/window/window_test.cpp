/*
 * Tests the window layer through its Win32-style calls: message order, painting and timers, key
 * translation, destroyed handles, class lookup, the cursor in full screen, and a lock-order stress
 * run. The WindowLayerTest fixture registers a class whose procedure records each message in
 * g_seen. It starts the manual clock at 1000 so that timers fire only when a test moves the clock,
 * creates a 200×100 popup, and in TearDown destroys the popup and returns to the real clock. Next
 * pulls one message without blocking. The full-screen tests reach the SDL window behind the
 * handle, so they can move the mouse and inject window events.
 */
#include "platform/display/display.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/clock.h"
#include "platform/window/window.h"
#include "support/wait_until.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

struct Seen {
    UINT message;
    WPARAM wParam;
};
std::vector<Seen> g_seen;

// Records each message before the default handling, so tests can check which messages reached the
// window and in what order.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    g_seen.push_back({message, wParam});
    return DefWindowProcA(window, message, wParam, lParam);
}

int g_timerCalls = 0;
void OnTimer(HWND, UINT, std::uintptr_t, DWORD)
{
    ++g_timerCalls;
}

class WindowLayerTest : public testing::Test {
protected:
    void SetUp() override
    {
        UseManualClock(1000, 0);
        g_seen.clear();
        g_timerCalls = 0;
        WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = "LayerTest";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "LayerTest", "t", WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(window);
        UseRealClock();
    }
    bool Next(MSG* m) { return PeekMessageA(m, nullptr, 0, 0, PM_REMOVE) != FALSE; }
    HWND window = nullptr;
};

} // namespace

TEST_F(WindowLayerTest, CreationSendsCreateAndTheClientAreaIsInsideTheFrame)
{
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen[0].message, WM_CREATE);
    RECT client{};
    GetClientRect(window, &client);
    // The frame is rebuilt from the client size with the same styles, and it must come back as the
    // 200×100 passed at creation, so the client area is the frame less its caption and borders.
    RECT frame{0, 0, client.right, client.bottom};
    AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION, FALSE, 0);
    EXPECT_EQ(frame.right - frame.left, 200);
    EXPECT_EQ(frame.bottom - frame.top, 100);
}

TEST_F(WindowLayerTest, SentMessagesRunAtOncePostedOnesWaitInOrder)
{
    g_seen.clear();
    PostMessageA(window, WM_USER + 1, 1, 0);
    SendMessageA(window, WM_USER + 2, 2, 0);
    // The send ran the procedure at once, while the message posted before it still waits in the
    // queue.
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, WM_USER + 2u);
    PostMessageA(window, WM_USER + 3, 3, 0);
    PostQuitMessage(7);
    MSG m;
    ASSERT_TRUE(Next(&m));
    EXPECT_EQ(m.message, WM_USER + 1u);
    DispatchMessageA(&m);
    ASSERT_TRUE(Next(&m));
    EXPECT_EQ(m.message, WM_USER + 3u);
    // Thread messages only, through the (HWND)-1 filter.
    ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(Next(&m));
}

TEST_F(WindowLayerTest, PaintAndTimerComeOnlyWhenTheQueueIsEmpty)
{
    ShowWindow(window, SW_SHOW);
    // The manual clock stands still, so this 50 ms timer cannot come due until the test moves the
    // clock.
    SetTimer(window, 5, 50, OnTimer);
    PostMessageA(window, WM_USER, 0, 0);
    MSG m;
    ASSERT_TRUE(Next(&m));
    EXPECT_EQ(m.message, WM_USER);
    ASSERT_TRUE(Next(&m));
    EXPECT_EQ(m.message, WM_PAINT);
    DispatchMessageA(&m);  // the default handling validates the window
    EXPECT_FALSE(Next(&m));
    // Moving the manual clock on makes the timer due, and WM_TIMER now appears because the queue
    // is empty.
    AdvanceManualClock(50000);
    ASSERT_TRUE(Next(&m));
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, 5u);
    DispatchMessageA(&m);
    EXPECT_EQ(g_timerCalls, 1);
    EXPECT_FALSE(Next(&m));  // next due 50 ms later
    KillTimer(window, 5);
}

TEST_F(WindowLayerTest, KeyDownTranslatesToACharacter)
{
    MSG key{window, WM_KEYDOWN, 'A', 0, 0, {}};
    EXPECT_TRUE(TranslateMessage(&key));
    MSG m;
    ASSERT_TRUE(Next(&m));
    EXPECT_EQ(m.message, WM_CHAR);
    // 'A' pressed without shift becomes the lower-case character.
    EXPECT_EQ(m.wParam, static_cast<WPARAM>('a'));
    MSG left{window, WM_KEYDOWN, VK_LEFT, 0, 0, {}};
    // An arrow key has no character, so nothing is queued and the call answers FALSE.
    EXPECT_FALSE(TranslateMessage(&left));
}

TEST_F(WindowLayerTest, DestroyedHandleFailsSafelyAndDropsItsMessages)
{
    PostMessageA(window, WM_USER, 0, 0);
    HWND dead = window;
    g_seen.clear();
    EXPECT_TRUE(DestroyWindow(dead));
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, WM_DESTROY);
    // Set to null so that TearDown does not destroy the dead handle a second time.
    window = nullptr;
    MSG m;
    // The message posted before the destroy went away with the window.
    EXPECT_FALSE(Next(&m));
    EXPECT_FALSE(IsWindow(dead));
    EXPECT_FALSE(PostMessageA(dead, WM_USER, 0, 0));
    EXPECT_EQ(SendMessageA(dead, WM_USER, 0, 0), 0);
    EXPECT_FALSE(DestroyWindow(dead));
    RECT r;
    EXPECT_FALSE(GetClientRect(dead, &r));
}

TEST_F(WindowLayerTest, FindWindowSeesTheClassInThisProcess)
{
    // The class name is matched without case.
    EXPECT_EQ(FindWindowA("layertest", nullptr), window);
    EXPECT_EQ(FindWindowA("NoSuchClass", nullptr), nullptr);
}

TEST_F(WindowLayerTest, InFullScreenTheCursorReadsInThePicturesPixels)
{
    SDL_Window* sdl = GetSdlWindowOfHandle(window);
    ASSERT_NE(sdl, nullptr);
    ShowWindow(window, SW_SHOW);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    SDL_WarpMouseInWindow(sdl, 10, 20);
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, origin.x + 10);
    EXPECT_EQ(p.y, origin.y + 20);

    // 640 x 400 on the 1024 x 768 desktop: scaled by 1.6 between bands of 64.
    ASSERT_TRUE(SetVirtualDisplayMode(DisplayMode{640, 400, 32, 0}));
    ASSERT_TRUE(IsWindowFullScreen(window));
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    ASSERT_EQ(w, 1024);
    ASSERT_EQ(h, 768);
    struct Case {
        int wx, wy;
        LONG x, y;
    };
    // The 640×400 picture, scaled by 1.6, fills 1024×640, which leaves a band of (768 − 640) / 2 =
    // 64 above and below. For example, (512,384) maps to (512/1.6, (384−64)/1.6) = (320,200), and
    // (1023,703) maps to 399.375, which truncates to row 399. Points inside a band are pinned to
    // row 0 or row 399.
    const Case cases[] = {
        {0, 64, 0, 0}, {512, 384, 320, 200}, {1023, 703, 639, 399}, {512, 10, 320, 0}, {1023, 767, 639, 399},
    };
    for (const Case& c : cases) {
        SDL_WarpMouseInWindow(sdl, c.wx, c.wy);
        ASSERT_TRUE(GetCursorPos(&p));
        EXPECT_EQ(p.x, c.x) << c.wx << "," << c.wy;
        EXPECT_EQ(p.y, c.y) << c.wx << "," << c.wy;
    }
    RestoreVirtualDisplayMode();
    EXPECT_FALSE(IsWindowFullScreen(window));
}

TEST_F(WindowLayerTest, BackFromFullScreenTheClientAreaIsWhereTheWindowIs)
{
    SDL_Window* sdl = GetSdlWindowOfHandle(window);
    ASSERT_NE(sdl, nullptr);
    ShowWindow(window, SW_SHOW);
    ASSERT_TRUE(SetVirtualDisplayMode(DisplayMode{640, 480, 32, 0}));
    RestoreVirtualDisplayMode();
    ASSERT_FALSE(IsWindowFullScreen(window));
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    // Under a window manager SDL then reports the frame's origin, not the
    // client area's.
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_MOVED;
    e.window.windowID = SDL_GetWindowID(sdl);
    // The move event reports a frame origin 1 pixel left of and 20 pixels above the client area.
    // After the dispatch, the layer must still place the client area at SDL's (x,y) and not at the
    // event's position.
    e.window.data1 = x - 1;
    e.window.data2 = y - 20;
    SDL_PushEvent(&e);
    MSG m;
    while (Next(&m)) DispatchMessageA(&m);
    const RECT shown = GetDisplayClientRect();
    EXPECT_EQ(shown.left, x);
    EXPECT_EQ(shown.top, y);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    EXPECT_EQ(origin.x, x);
    EXPECT_EQ(origin.y, y);
}

TEST(CursorCount, ShowCursorCountsUpAndDown)
{
    const int start = GetCursorDisplayCount();
    // ShowCursor answers the new count: one lower after hiding, and back to the start after
    // showing.
    EXPECT_EQ(ShowCursor(FALSE), start - 1);
    EXPECT_EQ(ShowCursor(TRUE), start);
}

namespace {

LRESULT PaintingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Takes the GDI lock through GetDC while the window lock is held for painting, which is the
    // order the changer thread crosses.
    if (message == WM_PAINT) ReleaseDC(window, GetDC(window));
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

TEST(LockOrder, PaintingWhileAnotherThreadChangesTheDisplayDoesNotDeadlock)
{
    // Painting takes the window lock, then the GDI lock through GetDC; a mode
    // change announces itself to the windows. Both at once must not stall.
    WNDCLASSA wc{};
    wc.lpfnWndProc = PaintingProc;
    wc.lpszClassName = "LockOrderTest";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "LockOrderTest", "t", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    std::atomic<bool> done{false};
    // The watchdog aborts the run after 60 s, so a deadlock makes the test fail instead of hanging
    // the suite.
    std::thread watchdog([&] {
        if (!WaitUntil([&] { return done.load(); }, std::chrono::seconds(60), std::chrono::milliseconds(10))) {
            std::fprintf(stderr, "window and GDI locks deadlocked\n");
            std::abort();
        }
    });
    std::atomic<bool> changed{false};
    std::thread changer([&] {
        DEVMODEA mode{};
        mode.dmSize = sizeof mode;
        mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
        mode.dmPelsWidth = 640;
        mode.dmPelsHeight = 480;
        mode.dmBitsPerPel = 16;
        for (int i = 0; i < 2000; ++i) {
            ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN);
            ChangeDisplaySettingsA(nullptr, 0);
        }
        changed = true;
    });
    MSG m;
    // Painting goes on for as long as the modes change.
    for (int i = 0; i < 2000 || !changed.load(); ++i) {
        ShowWindow(window, SW_SHOW);  // marks the window for painting again
        UpdateWindow(window);
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    changer.join();
    // done is set only after the changer has been joined, so the watchdog covers the whole run.
    done = true;
    watchdog.join();
    DestroyWindow(window);
}
