// The window layer on a real X server (Xvfb, with no window manager): full
// screen and back. SDL picks its video driver once per process, so the
// scenario runs in a child of this program with the X11 driver.
#include "platform/ddraw/pixelformat.h"
#include "platform/display/display.h"
#include "platform/window/window.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kChildVariable[] = "ZARVO_WINDOW_X11_CHILD";
constexpr char kServerVariable[] = "ZARVO_WINDOW_X11_SERVER";
constexpr char kMarkVariable[] = "ZARVO_WINDOW_X11_LOST_MARK";
// The machine may be loaded: conditions are polled for this long.
constexpr int kDeadlineSeconds = 120;

// Runs the window's messages while waiting for `done`.
template <class F>
bool PumpUntil(F done)
{
    const auto pumped = [&] {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        return done();
    };
    return WaitUntil(pumped, std::chrono::seconds(kDeadlineSeconds), std::chrono::milliseconds(10));
}

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// The scenario, in the child on the X server.
void RunOnX11()
{
    Display* own = XOpenDisplay(nullptr);
    ASSERT_NE(own, nullptr);
    const int desktopW = DisplayWidth(own, DefaultScreen(own));
    const int desktopH = DisplayHeight(own, DefaultScreen(own));
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "X11LayerTest";
    ASSERT_NE(RegisterClassA(&wc), 0);
    RECT frame{0, 0, 640, 480};
    AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION, FALSE, 0);
    HWND window = CreateWindowExA(0, "X11LayerTest", "x11", WS_POPUP | WS_CAPTION, 100, 100,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(window, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(GetSdlWindowOfHandle(window), &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    const ::Window x11 = info.info.x11.window;
    ShowWindow(window, SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return GeometryOf(own, x11).viewable; }));

    // With no window manager to obey the request, the layer itself makes the
    // window cover the screen, and the picture fills it.
    ASSERT_TRUE(SetVirtualDisplayMode(DisplayMode{640, 480, 32, 0}));
    EXPECT_TRUE(PumpUntil([&] {
        const WindowGeometry g = GeometryOf(own, x11);
        return g.x == 0 && g.y == 0 && g.w == desktopW && g.h == desktopH;
    })) << "the full-screen window does not cover the screen";
    const std::uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    std::vector<std::uint32_t> picture(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) picture[y * 640 + x] = colours[(y >= 240 ? 2 : 0) + (x >= 320 ? 1 : 0)];
    DDPIXELFORMAT format{};
    format.dwSize = sizeof format;
    format.dwFlags = DDPF_RGB;
    format.dwRGBBitCount = 32;
    format.dwRBitMask = 0xFF0000;
    format.dwGBitMask = 0x00FF00;
    format.dwBBitMask = 0x0000FF;
    // The middle of each quarter of the screen shows that quarter of the picture.
    const auto quartersShown = [&] {
        PresentFullScreenPixels(picture.data(), 640 * 4, 640, 480, format, nullptr);
        XSync(own, False);
        for (int q = 0; q < 4; ++q) {
            const int x = desktopW / 4 + (q & 1) * desktopW / 2;
            const int y = desktopH / 4 + (q >> 1) * desktopH / 2;
            if (ScreenPixel(own, x, y) != colours[q]) return false;
        }
        return true;
    };
    EXPECT_TRUE(PumpUntil(quartersShown)) << "the picture does not fill the screen";

    // Back in a window, where the layer says the client area is.
    RestoreVirtualDisplayMode();
    const auto backInPlace = [&] {
        const WindowGeometry g = GeometryOf(own, x11);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        const RECT shown = GetDisplayClientRect();
        return g.w == 640 && g.h == 480 && g.x == origin.x && g.y == origin.y && shown.left == g.x &&
               shown.top == g.y;
    };
    EXPECT_TRUE(PumpUntil(backInPlace)) << "the window is not back where the layer places it";

    // A move that SDL reports at the frame's origin, as it does under a window
    // manager, leaves the picture where X11 has the window.
    const WindowGeometry before = GeometryOf(own, x11);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_MOVED;
    e.window.windowID = SDL_GetWindowID(GetSdlWindowOfHandle(window));
    e.window.data1 = before.x - 1;
    e.window.data2 = before.y - 20;
    SDL_PushEvent(&e);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    EXPECT_TRUE(backInPlace());

    DestroyWindow(window);
    XCloseDisplay(own);
}

// The current test again in a child on the server; its wait status.
int RunOnXServer(const XServer& server)
{
    return RunCurrentTestOnXServer(server, {{kChildVariable, "1"}, {kServerVariable, std::to_string(server.pid)}});
}

// Where the lost-connection handler of the child leaves its mark.
std::string g_lostMark;

void MarkDisplayLost()
{
    const int fd = open(g_lostMark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}

} // namespace

TEST(WindowOnX11, FullScreenCoversTheScreenWithoutAWindowManagerAndComesBackInPlace)
{
    if (std::getenv(kChildVariable) != nullptr) {
        RunOnX11();
        return;
    }
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    const XServer server = StartXServer(xvfb);
    const int status = server.number.empty() ? -1 : RunOnXServer(server);
    StopXServer(server);
    ASSERT_FALSE(server.number.empty()) << "Xvfb did not start";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on the X server failed (status " << status
                                                                << ")";
}

// X ends the process when its server goes away; the handler the library
// installed runs first, so the reason can reach the log.
TEST(WindowOnX11, ALostServerRunsTheDisplayLostHandlerBeforeTheProcessEnds)
{
    const char* mark = std::getenv(kMarkVariable);
    if (std::getenv(kChildVariable) != nullptr) {
        ASSERT_NE(mark, nullptr);
        g_lostMark = mark;
        SetDisplayLostHandler(MarkDisplayLost);
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "X11LostTest";
        ASSERT_NE(RegisterClassA(&wc), 0);
        HWND window = CreateWindowExA(0, "X11LostTest", "lost", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                                      nullptr);
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOW);
        kill(static_cast<pid_t>(std::atoi(std::getenv(kServerVariable))), SIGKILL);
        PumpUntil([] { return false; });
        _exit(9);  // the process outlived its server
    }
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string markPath = std::string(std::getenv("ZARVO_TEST_DIR") != nullptr ? std::getenv("ZARVO_TEST_DIR") : "/tmp") +
                                 "/display-lost-" + std::to_string(getpid());
    unlink(markPath.c_str());
    setenv(kMarkVariable, markPath.c_str(), 1);
    const XServer server = StartXServer(xvfb);
    const int status = server.number.empty() ? -1 : RunOnXServer(server);
    StopXServer(server);
    unsetenv(kMarkVariable);
    ASSERT_FALSE(server.number.empty()) << "Xvfb did not start";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 9) << "status " << status;
    EXPECT_EQ(access(markPath.c_str(), F_OK), 0) << "the handler did not run";
    unlink(markPath.c_str());
}
