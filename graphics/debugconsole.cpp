// Owns CONSOLESTATE and the console's font (its handle and deleted flag live
// in SYSSTATE, which the shutdown reads); draws through the font system.
#include "graphics/debugconsole.h"

#include "core/base/sysstate.h"
#include "graphics/drawstate.h"
#include "graphics/font/font.h"
#include "graphics/screen.h"

#include <cstring>

// Zero-initialised at start-up, so Enabled is 0 and every line is empty until SetupDebugConsole
// runs.
CONSOLESTATE ConsoleState{};

int IsDebugConsoleEnabled()
{
    return ConsoleState.Enabled;
}

// Answers -1 while there is no DirectDraw interface or no main window; after the first successful
// call, later calls return 0 at once.
int SetupDebugConsole()
{
    SYSSTATE& s = SysState;
    if (GetDirectDrawInterface() == nullptr || s.MainWindow == nullptr) return -1;
    if (s.ConsoleFontCreated == 1) return 0;
    // Set before RefreshConsoleFont below, which calls back into this function while the flag is
    // 0; without it the two would recurse.
    s.ConsoleFontCreated = 1;
    ConsoleState.FontSize = 16;
    s.ConsoleFontHandle = -1;
    // Marking the font deleted makes the refresh below create it.
    s.ConsoleFontDeleted = 1;
    RefreshConsoleFont();
    ConsoleState.Enabled = 0;
    ConsoleState.FontThickness = 4;
    std::memset(ConsoleState.Lines, 0, sizeof ConsoleState.Lines);
    return 0;
}

int RefreshConsoleFont()
{
    SYSSTATE& s = SysState;
    // If setup fails (no device or window), this still answers 0, with no font made.
    if (s.ConsoleFontCreated == 0 && SetupDebugConsole() != 0) return 0;
    // The font is remade whenever the flag reads 1; the flag's address is bound to the new font
    // handle.
    if (s.ConsoleFontDeleted == 1) {
        s.ConsoleFontHandle = CreateFontToHandle(nullptr, 16, 4, 1, -1, -1, 0, -1, 0);
        s.ConsoleFontDeleted = 0;
        BindFontDeletedFlag(s.ConsoleFontHandle, &s.ConsoleFontDeleted);
    }
    return 0;
}

int DrawDebugConsole()
{
    SetupDebugConsole();
    RefreshConsoleFont();
    // A size of 0 or less falls back to 16, so the division below never divides by zero.
    const int size = ConsoleState.FontSize > 0 ? ConsoleState.FontSize : 16;
    int width = 0;
    int height = 0;
    GetScreenPixelSize(&width, &height);
    // A 480-pixel-high screen at size 16 gives 30 lines, then capped at CONSOLE_LINE_MAX.
    int lines = height / size;
    if (lines > CONSOLE_LINE_MAX) lines = CONSOLE_LINE_MAX;
    const DWORD white = ConvertRGBToScreenColor(255, 255, 255);
    const DWORD black = ConvertRGBToScreenColor(0, 0, 0);
    for (int i = 0; i < lines; ++i) {
        if (ConsoleState.Lines[i][0] == '\0') continue;
        DrawTextWithFontHandle(0, i * size, ConsoleState.Lines[i], white, SysState.ConsoleFontHandle, black, 0);
    }
    return 0;
}
