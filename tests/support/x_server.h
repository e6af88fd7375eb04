// Tests on a real X server: an Xvfb of the test's own, the current test run
// again in a child on it with SDL's X11 driver, and what the screen shows.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Xlib's own names, declared here so that its macros (None, Bool, ...) stay
// out of the files that include this one before gtest.
typedef struct _XDisplay Display;
using XWindowId = unsigned long;

// The number stays empty when the server did not start.
struct XServer {
    pid_t pid = -1;
    std::string number;
};

// Starts the program `xvfb` with one 1024x768 24-bit screen and no TCP, on a
// display it picks free itself.
XServer StartXServer(const std::string& xvfb);
// Ended as EndChildProcess ends a child.
void StopXServer(const XServer& server);

// Runs the current test again in a child of this program on `server`, with
// SDL's X11 driver and `variables` set as well; answers its wait status, or
// -1 when it had to be killed.
int RunCurrentTestOnXServer(const XServer& server, const std::vector<std::pair<std::string, std::string>>& variables);

// The colour (0xRRGGBB) of the screen at (x, y); 0xFFFFFFFF when unreadable.
std::uint32_t ScreenPixel(Display* display, int x, int y);

// A window's client area on the screen.
struct WindowGeometry {
    int x, y, w, h;
    bool viewable;
};

WindowGeometry GeometryOf(Display* display, XWindowId window);
