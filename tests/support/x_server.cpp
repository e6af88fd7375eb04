// Owns nothing past a call: the servers and children it starts belong to the
// test that asked for them.
#include "support/x_server.h"
#include "support/child_process.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

namespace {

// Each of a child's own waits has its deadline; this one only ends a hung child.
constexpr auto kChildDeadline = std::chrono::minutes(10);
constexpr int kServerStartMs = 120 * 1000;

static_assert(std::is_same_v<XWindowId, ::Window>);

} // namespace

XServer StartXServer(const std::string& xvfb)
{
    XServer server;
    int fds[2];
    if (pipe(fds) != 0) return server;
    server.pid = fork();
    if (server.pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // The server writes the display's number when it is ready.
    pollfd p{fds[0], POLLIN, 0};
    while (server.pid > 0 && poll(&p, 1, kServerStartMs) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        server.number.push_back(c);
    }
    close(fds[0]);
    return server;
}

void StopXServer(const XServer& server)
{
    EndChildProcess(server.pid);
}

int RunCurrentTestOnXServer(const XServer& server, const std::vector<std::pair<std::string, std::string>>& variables)
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = "--gtest_filter=" + std::string(test->test_suite_name()) + "." + test->name();
    const pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", (":" + server.number).c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
        // The whole run's check that this program ended is the parent's: a
        // child that ran its one test to the end would clear it.
        unsetenv("TEST_PREMATURE_EXIT_FILE");
        execl("/proc/self/exe", program_invocation_short_name, filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    WaitUntil([&] { return waitpid(child, &status, WNOHANG) != 0; }, kChildDeadline, std::chrono::milliseconds(100));
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return status;
}

std::uint32_t ScreenPixel(Display* display, int x, int y)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFFFFFFFFu;
    const auto v = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return v;
}

WindowGeometry GeometryOf(Display* display, XWindowId window)
{
    XWindowAttributes a{};
    XGetWindowAttributes(display, window, &a);
    int x = 0;
    int y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return WindowGeometry{x, y, a.width, a.height, a.map_state == IsViewable};
}
