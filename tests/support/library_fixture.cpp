// Owns the core tests' fixture: the process's library state reset, manual
// clock, captured debugger output and log reading.
#include "library_fixture.h"

#include <zarvo/api.h>
#include "core/input/input.h"
#include "core/base/sysstate.h"
#include "graphics/d3d/d3ddevice.h"
#include "graphics/screen.h"
#include "platform/display/display.h"
#include "platform/dinput/input_hook.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"
#include "platform/window/window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string g_debugOutput;

void CaptureDebug(const char* text)
{
    g_debugOutput += text;
}

} // namespace

void ResetLibraryProcessState()
{
    // What an earlier test posted but never read: a close still on its way
    // is delivered (its window goes), a quit is dropped.
    MSG m;
    // Win32 PeekMessage with an HWND of -1 takes only messages posted to the thread itself rather
    // than to one of its windows. The loop tries any message first, then those, and stops when
    // neither call finds anything.
    const HWND threadMessages = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) || PeekMessageA(&m, threadMessages, 0, 0, PM_REMOVE)) {
        // WM_QUIT is dropped instead of dispatched, so a quit posted during an earlier test cannot
        // end the next test's message pump.
        if (m.message != WM_QUIT) DispatchMessageA(&m);
    }
    // A shutdown that found the quit flag set leaves the main window and its
    // class to the process's exit; the next start-up here needs them gone.
    if (SysState.InitializeFlag == 0) {
        // IsWindow keeps a handle whose window is already gone from being destroyed a second time.
        if (SysState.MainWindow != nullptr && IsWindow(SysState.MainWindow)) DestroyWindow(SysState.MainWindow);
        // An empty class name means no class was recorded, so nothing is unregistered.
        if (SysState.ClassName[0] != '\0') UnregisterClassA(SysState.ClassName, nullptr);
    }
    // The block is cleared only after the window and class are removed, because those two steps
    // still read the old handle and name.
    SysState = SYSSTATE{};
    // The screen's settings and its fall-back to software rendering outlive a
    // shutdown; a test starts from the first start-up of a process.
    if (ScreenState.DirectDraw == nullptr) {
        ScreenState = SCREENSTATE{};
        ResetVirtualDisplay();
    }
    // Input is reset after the system block, so both start from defaults together.
    ResetInputState();
    ResetInputHooks();
}

void LibraryTest::SetUp()
{
    // The reset comes before the clock switch and before capture starts, so nothing from the reset
    // lands in this test's output.
    ResetLibraryProcessState();
    UseManualClock(1000, 1000);
    // Cleared before the sink is set, so the captured text begins with this test.
    g_debugOutput.clear();
    SetDebugOutputSink(CaptureDebug);
    // Set after the reset, which would otherwise clear it back to the default.
    SysState.WindowModeFlag = 1;
}

void LibraryTest::TearDown()
{
    // Removed so that output after the test no longer lands in g_debugOutput.
    SetDebugOutputSink(nullptr);
    UseRealClock();
}

HWND StandInMainWindow(const char* className, WNDPROC proc)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    // The registration result is not checked; only the window creation below decides success.
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, className, "stand-in", 0, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    // On failure the system block is left untouched.
    if (window == nullptr) return nullptr;
    SysState.MainWindow = window;
    SysState.WindowThreadId = GetCurrentThreadId();
    SysState.ActiveFlag = 1;
    return window;
}

int StartDrawingLibrary(int width, int height, int bits)
{
    ResetLibraryProcessState();
    UseManualClock(100000, 20);
    // Set after the reset, which would clear it.
    SysState.DoubleStartAllowed = 1;
    SetScreenMode(width, height, bits, 60);
    // For example, 32 bits selects 1 (windowed) and 16 bits selects 0 (full screen).
    SelectWindowMode(bits == 32 ? 1 : 0);
    const int result = StartLibrary();
    // Set whatever StartLibrary answered; the result is only passed back to the caller.
    SysState.ActiveFlag = 1;
    SelectDrawTarget(-2);
    return result;
}

void EndDrawingLibrary()
{
    // Shutdown runs under the manual clock; the real clock comes back only afterward.
    EndLibrary();
    UseRealClock();
}

int StartDirect3DLibrary(int width, int height, int bits, int windowed)
{
    ResetLibraryProcessState();
    UseManualClock(100000, 20);
    SysState.DoubleStartAllowed = 1;
    // These three are cleared explicitly because the reset keeps the screen block whenever a
    // DirectDraw object is still held.
    ScreenState.GdiOnly = 0;
    ScreenState.SoftwareRendering = 0;
    ScreenState.SoftwareStartRequest = 0;
    // Set before the screen mode and the start, after the reset.
    SetDirect3DWanted(1);
    SetScreenMode(width, height, bits, 60);
    SelectWindowMode(windowed);
    return StartLibrary();
}

void EndDirect3DLibrary()
{
    EndLibrary();
    // Cleared after EndLibrary, so the next start in this process begins with the choice off.
    SetDirect3DWanted(0);
    UseRealClock();
}

namespace {

void QueueWindowEvent(HWND window, std::uint8_t event)
{
    SDL_Window* sdl = GetSdlWindowOfHandle(window);
    // A fatal gtest assertion in a void helper returns from this helper only; the calling test
    // goes on unless it checks for a fatal failure.
    ASSERT_NE(sdl, nullptr);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(sdl);
    e.window.event = event;
    // SDL_PushEvent answers 1 when the event was queued and 0 when an event filter dropped it.
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

} // namespace

void QueueFocusChange(HWND window, bool active)
{
    QueueWindowEvent(window, active ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
}

void QueueWindowClose(HWND window)
{
    QueueWindowEvent(window, SDL_WINDOWEVENT_CLOSE);
}

std::string ReadLogFile(const char* name)
{
    // Opened in binary mode so CR LF stays as written. A missing file leaves the stream empty and
    // the result "".
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> LogLinesWithoutStamps(const char* name)
{
    std::vector<std::string> lines;
    std::string all = ReadLogFile(name);
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find("\r\n", pos);
        // Example: "123:Open\r\n\tsize:40\r\n" gives "Open" and "\tsize:40". The final CR LF ends
        // the loop without adding an empty line.
        std::string line = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        std::size_t colon = line.find(':');
        // A stamp is one or more digits before the first colon, so "a1:x" and ":x" are kept whole.
        bool stamped = colon != std::string::npos && colon > 0;
        for (std::size_t i = 0; stamped && i < colon; ++i)
            if (line[i] < '0' || line[i] > '9') stamped = false;
        lines.push_back(stamped ? line.substr(colon + 1) : line);
        if (end == std::string::npos) break;
        // Skips the two bytes of CR LF.
        pos = end + 2;
    }
    return lines;
}

namespace {

bool LogLineIs(const std::string& line, const std::string& text)
{
    // Only leading tabs are skipped. A line made only of tabs never matches, not even an empty
    // text.
    const std::size_t start = line.find_first_not_of('\t');
    // The comparison gives 0 only when the rest of the line is exactly text, so "Opened" does not
    // match "Open".
    return start != std::string::npos && line.compare(start, std::string::npos, text) == 0;
}

} // namespace

bool LogHasLine(const std::string& text, const char* name)
{
    for (const std::string& line : LogLinesWithoutStamps(name)) {
        if (LogLineIs(line, text)) return true;
    }
    return false;
}

bool LogHasLinesInARow(const std::vector<std::string>& texts, const char* name)
{
    const std::vector<std::string> lines = LogLinesWithoutStamps(name);
    // Each start position that leaves room for every text is tried. An empty texts list matches at
    // position 0 and answers true.
    for (std::size_t at = 0; at + texts.size() <= lines.size(); ++at) {
        std::size_t i = 0;
        while (i < texts.size() && LogLineIs(lines[at + i], texts[i])) ++i;
        if (i == texts.size()) return true;
    }
    return false;
}

long long LargestTracedBlock(const char* name)
{
    const std::string log = ReadLogFile(name);
    long long largest = 0;
    // Each "\tsize:" is found in turn. atoll reads the number after the six-character tag and
    // gives 0 when no digits follow.
    for (std::size_t at = log.find("\tsize:"); at != std::string::npos; at = log.find("\tsize:", at + 1))
        largest = std::max(largest, std::atoll(log.c_str() + at + 6));
    // Stays 0 when the log has no such entry.
    return largest;
}

bool Contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

const std::string& CapturedDebugOutput()
{
    // This is a reference to the live string, so later output changes what the caller holds.
    return g_debugOutput;
}
