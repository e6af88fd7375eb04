// Owns SYSSTATE and its accessors; reads the desktop through platform/window
// and platform/gdi when the library is not running.
#include "core/base/sysstate.h"

#include "core/base/log.h"
#include "platform/gdi/gdi.h"
#include "platform/window/window.h"

#include <cstring>

// The single instance that every accessor reads; its fields start at the defaults written in
// SYSSTATE.
SYSSTATE SysState;

namespace {

void ClearKeepingKept()
{
    // A full snapshot, so the kept fields can be restored after the block is reset.
    const SYSSTATE kept = SysState;
    // Resetting through the default member initializers gives each cleared field its declared
    // start value, such as -1 for InactiveImageGraph and ConsoleFontHandle, not plain zero.
    SysState = SYSSTATE{};
    SYSSTATE& s = SysState;

    // The arrays are copied whole by their size, so each text keeps its terminator and any bytes
    // after it.
    std::memcpy(s.OSText, kept.OSText, sizeof s.OSText);
    std::memcpy(s.CPUName, kept.CPUName, sizeof s.CPUName);
    s.CPUSpeed = kept.CPUSpeed;
    s.AvailPhysMemory = kept.AvailPhysMemory;
    s.TotalPhysMemory = kept.TotalPhysMemory;

    // Any field not restored in this list returns to its default; a new SYSSTATE field that must
    // survive the clear has to be added here too.
    s.MainWindow = kept.MainWindow;
    s.WindowRegion = kept.WindowRegion;
    s.WindowStyle = kept.WindowStyle;
    s.UserWindowFlag = kept.UserWindowFlag;

    s.WindowModeFlag = kept.WindowModeFlag;
    s.ModeChangeAllowed = kept.ModeChangeAllowed;
    s.ModeChangeCallback = kept.ModeChangeCallback;
    s.ModeChangeCallbackData = kept.ModeChangeCallbackData;

    s.KeepWindowOnClose = kept.KeepWindowOnClose;
    s.NoQuitMessage = kept.NoQuitMessage;
    s.ScreenOption = kept.ScreenOption;
    s.ComInitFlag = kept.ComInitFlag;
    s.DoubleStartAllowed = kept.DoubleStartAllowed;
    s.ThreadFileMode = kept.ThreadFileMode;
    s.LogNoTimeStamp = kept.LogNoTimeStamp;

    s.BackgroundColorFlag = kept.BackgroundColorFlag;
    s.BackgroundRed = kept.BackgroundRed;
    s.BackgroundGreen = kept.BackgroundGreen;
    s.BackgroundBlue = kept.BackgroundBlue;

    s.StartupFlag = kept.StartupFlag;
    std::memcpy(s.StartDirectory, kept.StartDirectory, sizeof s.StartDirectory);
    std::memcpy(s.WindowTitle, kept.WindowTitle, sizeof s.WindowTitle);
    std::memcpy(s.ClassName, kept.ClassName, sizeof s.ClassName);
    std::memcpy(s.LogFileName, kept.LogFileName, sizeof s.LogFileName);
    s.LogOff = kept.LogOff;
    s.LogDatedName = kept.LogDatedName;

    s.AlwaysRun = kept.AlwaysRun;
    s.IconId = kept.IconId;
    s.MenuAlwaysShow = kept.MenuAlwaysShow;

    s.Resizable = kept.Resizable;
    s.WindowScale = kept.WindowScale;
    s.SizeByWindow = kept.SizeByWindow;
    s.UserSizeFlag = kept.UserSizeFlag;
    s.UserWidth = kept.UserWidth;
    s.UserHeight = kept.UserHeight;
    s.UserPosFlag = kept.UserPosFlag;
    s.UserX = kept.UserX;
    s.UserY = kept.UserY;
    s.HiddenWindow = kept.HiddenWindow;

    s.DirectXVersion = kept.DirectXVersion;
    s.OSCode = kept.OSCode;
    s.MMXFlag = kept.MMXFlag;
    s.SSEFlag = kept.SSEFlag;
    s.SSE2Flag = kept.SSE2Flag;
    s.TSCFlag = kept.TSCFlag;
    s.TSCFrequency = kept.TSCFrequency;
    s.MessageHook = kept.MessageHook;
    s.LogStartTime = kept.LogStartTime;

    s.NoWindow = kept.NoWindow;
    s.SkipGraphics = kept.SkipGraphics;
    s.SkipSound = kept.SkipSound;
    s.SkipInput = kept.SkipInput;
    s.ServiceSpare = kept.ServiceSpare;
}

} // namespace

void ClearSysStateKeepingKept()
{
    // The log's fields are written too, and a thread the entries refuse may
    // be writing its line as the owner's start makes the window.
    RunUnderLogLock(ClearKeepingKept);
}

int IsQuitRequested()
{
    return SysState.QuitFlag;
}

HWND GetMainWindowHandle()
{
    return SysState.MainWindow;
}

int IsWindowedMode()
{
    return SysState.WindowModeFlag;
}

int GetDesktopMetrics(int* width, int* height, int* bits)
{
    int w = SysState.DesktopWidth;
    int h = SysState.DesktopHeight;
    int b = SysState.DesktopColorBits;
    // Before the library is initialized the stored desktop fields are unset, so the live screen
    // values are read instead.
    if (SysState.InitializeFlag == 0) {
        w = GetSystemMetrics(SM_CXSCREEN);
        h = GetSystemMetrics(SM_CYSCREEN);
        HDC dc = GetDC(nullptr);
        // Colour depth is bits per pixel times planes; for example, 32 bits in 1 plane gives 32.
        b = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
        ReleaseDC(nullptr, dc);
    }
    // Each output is optional: a null pointer is skipped, and the answer is always 0.
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    if (bits != nullptr) *bits = b;
    return 0;
}

int IsWindowActive()
{
    return SysState.ActiveFlag;
}

int IsMmxAvailable()
{
    return SysState.MMXFlag;
}

int IsCloseRequested()
{
    return SysState.CloseRequestFlag;
}

int HasWindowRegion()
{
    return SysState.WindowRegion != nullptr ? 1 : 0;
}

double GetWindowScale()
{
    // Outside windowed mode the scale is always 1.0, whatever is stored.
    if (SysState.WindowModeFlag == 0) return 1.0;
    // A zero or negative stored scale is written back as 1.0, so later reads also see a usable
    // factor.
    if (SysState.WindowScale <= 0.0) SysState.WindowScale = 1.0;
    return SysState.WindowScale;
}
