// A program of its own switching the window mode at run time on a real X
// server (Xvfb, 1024x768; the program's screen is 640x400), with no window manager and under one, through the
// Direct3D device and through the software renderer: what the screen shows
// after each switch, and on the Direct3D device after the same switch refused
// first for a surface it could not make (from a window the user moved off
// the centre), read back through X. SDL picks its video driver once per
// process, so each run happens in a child of this program with the X11 driver.
#include <zarvo/api.h>
#include "platform/ddraw/ddraw_test.h"
#include "platform/kernel/clock.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kChildVariable[] = "ZARVO_MODE_X11_CHILD";
// A deadline that only runs out when something is wrong: the machine may be
// loaded.
constexpr auto kDeadline = std::chrono::seconds(60);
constexpr int kWidth = 640;
// Wider than the 4:3 screen, so full screen letter-boxes it.
constexpr int kHeight = 400;

bool HasWindowManager(Display* display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       count == 1;
    if (data != nullptr) XFree(data);
    return found;
}

// A window manager is seen running (its check window is on the root) before
// it handles maps: one asked for in between can be lost, and SDL waits for
// its window's map without end. So a window of the test's own is mapped,
// asked again now and then, until the manager has framed it.
bool ManagesNewWindows(Display* display)
{
    const ::Window root = DefaultRootWindow(display);
    const ::Window probe = XCreateSimpleWindow(display, root, 0, 0, 16, 16, 0, 0, 0);
    auto asked = std::chrono::steady_clock::time_point{};
    const bool framed = WaitUntil([&] {
        if (!HasWindowManager(display)) return false;
        if (std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(500)) {
            XMapWindow(display, probe);
            XSync(display, False);
            asked = std::chrono::steady_clock::now();
        }
        ::Window top = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, probe, &top, &parent, &children, &count)) return false;
        if (children != nullptr) XFree(children);
        XWindowAttributes a{};
        return parent != root && XGetWindowAttributes(display, probe, &a) && a.map_state == IsViewable;
    }, kDeadline, std::chrono::milliseconds(20));
    XDestroyWindow(display, probe);
    XSync(display, False);
    return framed;
}

// The library's main window (its title is the library's default), mapped.
::Window FindProgramWindow(Display* display, ::Window w)
{
    char* name = nullptr;
    if (XFetchName(display, w, &name) && name != nullptr) {
        const bool match = std::string(name) == "Zarvo";
        XFree(name);
        XWindowAttributes a{};
        if (match && XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable) return w;
    }
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) found = FindProgramWindow(display, children[i]);
    if (children != nullptr) XFree(children);
    return found;
}

// How far a window manager's frame reaches left of and above the client
// area (0 with no manager).
void FrameExtents(Display* display, ::Window w, int* left, int* top)
{
    *left = *top = 0;
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (extents == None) return;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, w, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        count == 4 && format == 32) {
        const auto* v = reinterpret_cast<const long*>(data);
        *left = static_cast<int>(v[0]);
        *top = static_cast<int>(v[2]);
    }
    if (data != nullptr) XFree(data);
}

// Where the picture's pixel (x, y) is on the screen: the client area 1:1 in
// a window, the whole screen scaled and centred in full screen.
struct Placement {
    double left, top, scale;
    bool fullScreen;
};

// The four quarters of the picture each get a filled circle of their own
// colour; a step's colours differ from every other step's.
struct Quarter {
    int x, y;
};
constexpr Quarter kQuarters[4] = {{160, 100}, {480, 100}, {160, 300}, {480, 300}};

// A refused switch's step is -1: its colours differ from both others.
std::uint32_t QuarterColour(int step, int q)
{
    static const std::uint32_t kBase[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    static const std::uint32_t kRefused[4] = {0x00FFFF, 0xFF8000, 0x8000FF, 0x008000};
    if (step < 0) return kRefused[q];
    return step % 2 == 0 ? kBase[q] : kBase[(q + 2) % 4] ^ 0x00FFFF;
}

void DrawQuarters(int step)
{
    for (int q = 0; q < 4; ++q) {
        const std::uint32_t c = QuarterColour(step, q);
        DrawCircleShape(kQuarters[q].x, kQuarters[q].y, 90, GetColorValue(c >> 16, (c >> 8) & 0xFF, c & 0xFF), 1);
    }
}

// The first quarter whose centre the screen does not show in its colour;
// 4 when the band above a letter-boxed picture is not black (a picture
// stretched over the screen puts the first circle there); -1 when all is right.
int WrongQuarter(Display* display, const Placement& at, int step)
{
    XSync(display, False);
    for (int q = 0; q < 4; ++q) {
        const int x = static_cast<int>(at.left + kQuarters[q].x * at.scale);
        const int y = static_cast<int>(at.top + kQuarters[q].y * at.scale);
        if (ScreenPixel(display, x, y) != QuarterColour(step, q)) return q;
    }
    if (at.fullScreen && at.top >= 2 && ScreenPixel(display, static_cast<int>(at.left + kQuarters[0].x * at.scale),
                                 static_cast<int>(at.top / 2)) != 0) {
        return 4;
    }
    return -1;
}

struct Step {
    int windowed;  // the mode switched to
    int target;    // chosen before the switch and kept through it
};

// Window to full screen and back, each way drawing on the back screen and on
// the front screen.
constexpr Step kSteps[] = {
    {ZV_WINDOW_MODE_FULL_SCREEN, ZV_SCREEN_BACK},
    {ZV_WINDOW_MODE_WINDOWED, ZV_SCREEN_FRONT},
    {ZV_WINDOW_MODE_FULL_SCREEN, ZV_SCREEN_FRONT},
    {ZV_WINDOW_MODE_WINDOWED, ZV_SCREEN_BACK},
};

const char* Describe(const Step& s)
{
    if (s.windowed == ZV_WINDOW_MODE_WINDOWED) {
        return s.target == ZV_SCREEN_BACK ? "to a window, drawing on the back screen"
                                          : "to a window, drawing on the front screen";
    }
    return s.target == ZV_SCREEN_BACK ? "to full screen, drawing on the back screen"
                                      : "to full screen, drawing on the front screen";
}

// The program, in the child on the X server.
void RunProgram(int direct3D)
{
    Display* own = XOpenDisplay(nullptr);
    ASSERT_NE(own, nullptr);
    const int desktopW = DisplayWidth(own, DefaultScreen(own));
    const int desktopH = DisplayHeight(own, DefaultScreen(own));
    // The library's clock is a manual one that every read moves on a
    // millisecond: a switch's throttle and its frame-time measure take no
    // real time, and what the test waits for is the X server alone.
    UseManualClock(100000, 1000);
    SetScreenMode(kWidth, kHeight, 32, 0);
    SelectWindowMode(ZV_WINDOW_MODE_WINDOWED);
    SelectDirect3D(direct3D);
    ASSERT_EQ(StartLibrary(), 0);

    ::Window window = 0;
    ASSERT_TRUE(WaitUntil([&] {
        PumpMessages();
        return (window = FindProgramWindow(own, DefaultRootWindow(own))) != 0;
    }, kDeadline, std::chrono::milliseconds(10))) << "the program's window never appeared";

    for (int i = 0; i < static_cast<int>(std::size(kSteps)); ++i) {
        const Step& step = kSteps[i];
        SCOPED_TRACE(Describe(step));
        const bool full = step.windowed == ZV_WINDOW_MODE_FULL_SCREEN;
        ASSERT_EQ(SelectDrawTarget(step.target), 0);

        // A frame as a program draws it; nothing else chooses the target again.
        const auto frame = [&](int colours) {
            DrawQuarters(colours);
            if (step.target == ZV_SCREEN_BACK) PresentScreen();
            return PumpMessages() == 0;
        };
        // Full screen covers the desktop, the picture scaled and centred;
        // a window shows it 1:1 in its client area (at `place` when given).
        const auto placed = [&](bool inFullScreen, Placement* at, const WindowGeometry* place = nullptr) {
            const WindowGeometry g = GeometryOf(own, window);
            if (inFullScreen) {
                const double scale = std::min(static_cast<double>(desktopW) / kWidth,
                                              static_cast<double>(desktopH) / kHeight);
                *at = Placement{(desktopW - kWidth * scale) / 2, (desktopH - kHeight * scale) / 2, scale, true};
                return g.x == 0 && g.y == 0 && g.w == desktopW && g.h == desktopH;
            }
            *at = Placement{static_cast<double>(g.x), static_cast<double>(g.y), 1.0, false};
            return g.w == kWidth && g.h == kHeight && (place == nullptr || (g.x == place->x && g.y == place->y));
        };
        Placement at{};
        int wrong = -1;

        // The same switch refused first, a surface of the new screen not
        // made (as when memory runs short): the window stays as it was and
        // shows what the program draws, on the target it chose.
        if (direct3D == 1) {
            // A window the user moved away from where the library put it,
            // seen showing the program's picture there: no placement of the
            // library's own is still on its way through a window manager.
            if (full) {
                const int x = 40 + 60 * i;
                const int y = 50 + 50 * i;
                XMoveWindow(own, window, x, y);
                XFlush(own);
                const bool moved = WaitUntil([&] {
                    int left = 0;
                    int top = 0;
                    FrameExtents(own, window, &left, &top);
                    const WindowGeometry target{x + left, y + top, kWidth, kHeight, true};
                    return frame(i == 0 ? 1 : i - 1) && placed(false, &at, &target) &&
                           WrongQuarter(own, at, i == 0 ? 1 : i - 1) == -1;
                }, kDeadline, std::chrono::milliseconds(10));
                const WindowGeometry g = GeometryOf(own, window);
                ASSERT_TRUE(moved) << "the window moved by the user is " << g.w << "x" << g.h << " at " << g.x << ","
                                   << g.y << ", not at " << x << "," << y << " showing the picture";
            }
            const WindowGeometry before = GeometryOf(own, window);
            FailNextDirectDrawSurfaces(1, DDSCAPS_PRIMARYSURFACE);
            EXPECT_EQ(SelectWindowMode(step.windowed), -1);
            FailNextDirectDrawSurfaces(0);
            const bool kept = WaitUntil([&] {
                return frame(-1) && placed(!full, &at, full ? &before : nullptr) &&
                       (wrong = WrongQuarter(own, at, -1)) == -1;
            }, kDeadline, std::chrono::milliseconds(10));
            const WindowGeometry g = GeometryOf(own, window);
            EXPECT_TRUE(kept) << "after the refused switch the window is " << g.w << "x" << g.h << " at " << g.x
                              << "," << g.y << "; the first part of the picture not shown as drawn: " << wrong;
        }

        ASSERT_EQ(SelectWindowMode(step.windowed), 0);
        const bool shown = WaitUntil([&] {
            return frame(i) && placed(full, &at) && (wrong = WrongQuarter(own, at, i)) == -1;
        }, kDeadline, std::chrono::milliseconds(10));
        const WindowGeometry g = GeometryOf(own, window);
        EXPECT_TRUE(shown) << "the window is " << g.w << "x" << g.h << " at " << g.x << "," << g.y
                           << "; the first part of the picture not shown as drawn: " << wrong;
        // and it stays shown frame after frame.
        for (int f = 0; f < 10 && shown && wrong == -1; ++f) {
            frame(i);
            placed(full, &at);
            wrong = WrongQuarter(own, at, i);
            EXPECT_EQ(wrong, -1) << "frame " << f << " after the picture was shown lost quarter " << wrong;
        }
        // On the back screen the next picture stays unseen until it is
        // presented: a while of message passes shows none of it.
        if (step.target == ZV_SCREEN_BACK && shown && wrong == -1) {
            DrawQuarters(i + 1);
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (wrong == -1 && std::chrono::steady_clock::now() < end) {
                PumpMessages();
                wrong = WrongQuarter(own, at, i);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(wrong, -1) << "a picture not yet presented reached the screen";
        }
    }
    EndLibrary();
    XCloseDisplay(own);
}

struct Case {
    const char* name;
    int direct3D;
    bool windowManager;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class WindowModeOnX11 : public testing::TestWithParam<Case> {};

} // namespace

TEST_P(WindowModeOnX11, TheScreenShowsWhatTheProgramDrawsAfterEachSwitch)
{
    const Case& c = GetParam();
    if (std::getenv(kChildVariable) != nullptr) {
        RunProgram(c.direct3D);
        return;
    }
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string manager = c.windowManager ? FindProgram("openbox") : "";
    if (c.windowManager && manager.empty()) GTEST_SKIP() << "openbox (Debian package openbox) is not installed";

    const XServer server = StartXServer(xvfb);
    ASSERT_FALSE(server.number.empty()) << "Xvfb did not start";
    const std::string display = ":" + server.number;
    pid_t wm = -1;
    if (c.windowManager) {
        wm = fork();
        if (wm == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            execl(manager.c_str(), "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        Display* probe = XOpenDisplay(display.c_str());
        const bool running = probe != nullptr && ManagesNewWindows(probe);
        if (probe != nullptr) XCloseDisplay(probe);
        if (!running) {
            EndChildProcess(wm);
            StopXServer(server);
            FAIL() << "the window manager did not start";
        }
    }

    // No session bus: libdbus would otherwise fork to start one.
    const int status =
        RunCurrentTestOnXServer(server, {{kChildVariable, "1"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
    EndChildProcess(wm);
    StopXServer(server);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program on the X server failed (status "
                                                                << status << ")";
}

INSTANTIATE_TEST_SUITE_P(, WindowModeOnX11,
                         testing::Values(Case{"Direct3DWithoutWindowManager", 1, false},
                                         Case{"SoftwareWithoutWindowManager", 0, false},
                                         Case{"Direct3DUnderWindowManager", 1, true},
                                         Case{"SoftwareUnderWindowManager", 0, true}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
