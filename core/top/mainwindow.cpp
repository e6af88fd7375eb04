// Owns the main window's creation and end; works on SYSSTATE, calls the
// window procedure (core/top/winproc), the message loop and the window, GDI,
// IME and kernel layers.
#include "core/top/mainwindow.h"

#include "core/base/format.h"
#include "core/base/random.h"
#include "core/base/inactivewait.h"
#include "core/base/log.h"
#include "core/top/menu.h"
#include "core/base/number.h"
#include "core/base/sysstate.h"
#include "graphics/screen.h"
#include "core/base/text.h"
#include "core/top/textinput.h"
#include "core/top/windowmode.h"
#include "core/top/winproc.h"
#include "platform/gdi/gdi.h"
#include "platform/imm/imm.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/codepage.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/system.h"
#include "platform/window/window.h"
#include "platform/winmm/timer.h"

#include <algorithm>

namespace {


// Counts how often each clock shows a new value, pumping messages between reads, until either
// count reaches 60 or a second has passed. The clock that changed more often is kept. For example,
// 60 timer changes against 40 counter changes clears PerfCounterFlag.
void RunTimerTest()
{
    WriteLog("タイマーの精度を検査します\n");
    int timerUpdates = 0;
    int counterUpdates = 0;
    DWORD lastMs = timeGetTime();
    LARGE_INTEGER lastCount;
    QueryPerformanceCounter(&lastCount);
    const DWORD start = timeGetTime();
    // A nonzero return from the pump ends the test at once, and the counts gathered so far decide.
    int loop = PumpMessageLoop();
    while (loop == 0) {
        // The unsigned difference stays correct across a wrap of timeGetTime.
        if (timerUpdates >= 60 || counterUpdates >= 60 || timeGetTime() - start >= 1000) break;
        LARGE_INTEGER count;
        QueryPerformanceCounter(&count);
        if (count.QuadPart != lastCount.QuadPart) {
            ++counterUpdates;
            lastCount = count;
        }
        DWORD ms = timeGetTime();
        if (ms != lastMs) {
            ++timerUpdates;
            lastMs = ms;
        }
        loop = PumpMessageLoop();
    }
    WriteLogFormat("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", timerUpdates,
                   counterUpdates);
    WriteLog(" ");
    // Only a strictly larger count picks the multimedia timer, so a tie keeps the performance
    // counter.
    if (timerUpdates > counterUpdates) {
        TIMECAPS caps{};
        timeGetDevCaps(&caps, sizeof caps);
        WriteLogFormat("マルチメディアタイマーを使用します タイマー分解能 : %d.00 ms ", static_cast<int>(caps.wPeriodMin));
        SysState.PerfCounterFlag = 0;
    } else {
        WriteLogFormat("パフォーマンスカウンターを使用します タイマー分解能 : %lf KHz ",
                       static_cast<double>(SysState.PerfCounterFrequency) * 0.001);
    }
    WriteLog(" ");
}

// The window system ends the process when its connection is lost; the log
// keeps the reason.
void LogDisplayLost()
{
    WriteLog("ウインドウシステムとの接続が切れました、ソフトを終了します\n");
}

} // namespace

// The order matters. State is cleared, then memory, desktop and timer facts are gathered. A
// NoWindow start returns 0 here, before the duplicate check. Otherwise the class is registered and
// the window made, unless the user supplies one. Finally the queue is pumped for 200 ms before the
// window is fitted to the screen.
int CreateMainWindow()
{
    ClearSysStateKeepingKept();
    SetDisplayLostHandler(LogDisplayLost);
    SYSSTATE& s = SysState;
    s.InactiveSince = 0xFFFFFFFFu;

    // The class name doubles as the single-instance key. It falls back to the title, or else to a
    // fixed name, so it is never empty for FindWindowA.
    if (s.ClassName[0] == '\0') CopyText(s.ClassName, s.WindowTitle[0] != '\0' ? s.WindowTitle : "D123987X");
    s.Instance = GetModuleHandleA(nullptr);
    s.WindowThreadId = GetCurrentThreadId();

    MEMORYSTATUS memory{};
    GlobalMemoryStatus(&memory);
    // Sizes are divided by 1048576 (2^20). For example, 536870912 bytes logs as 512.00MB.
    WriteLogFormat("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", static_cast<double>(memory.dwTotalPhys) / 1048576.0,
                   static_cast<double>(memory.dwAvailPhys) / 1048576.0);
    char available[64];
    FormatToBuffer(available, sizeof available, "%.2fMB\n", static_cast<double>(memory.dwAvailPhys) / 1048576.0);
    WriteDebugOutput(available);
    s.AvailPhysMemory = memory.dwAvailPhys;
    s.TotalPhysMemory = memory.dwTotalPhys;

    s.DesktopWidth = GetSystemMetrics(SM_CXSCREEN);
    s.DesktopHeight = GetSystemMetrics(SM_CYSCREEN);
    HDC dc = GetDC(nullptr);
    // Colour depth is bits per plane times planes, so 32 bits on 1 plane gives 32.
    s.DesktopColorBits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    ReleaseDC(nullptr, dc);

    int screenWidth;
    int screenHeight;
    GetScreenPixelSize(&screenWidth, &screenHeight);

    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    s.PerfCounterFrequency = static_cast<ULONGLONG>(frequency.QuadPart);
    // A frequency of 0 means there is no performance counter, and the flag stays 0.
    s.PerfCounterFlag = frequency.QuadPart != 0 ? 1 : 0;
    TIMECAPS caps{};
    timeGetDevCaps(&caps, sizeof caps);
    // This raises the timer resolution to the finest the device allows. CloseMainWindow ends the
    // same period with the same wPeriodMin.
    timeBeginPeriod(caps.wPeriodMin);

    if (s.PerfCounterFlag == 1) RunTimerTest();

    // The seed is taken from the millisecond clock, so each start draws a different sequence.
    SeedRandomGenerator(timeGetTime());

    // The screen saver is off while the program runs; CloseMainWindow turns it back on.
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);

    if (s.NoWindow == 1) return 0;

    WriteLog("ソフトの二重起動検査... ");
    // Any window of the same class counts as a running copy, including another program whose title
    // yields the same class name.
    if (FindWindowA(s.ClassName, nullptr) != nullptr) {
        if (s.DoubleStartAllowed == 0) {
            WriteLog("二重起動されています、ソフトを終了します\n");
            WriteExitReason("This program is already running, so this second copy ends; close the first one to "
                                "start it again.\n");
            s.QuitFlag = 1;
            return -1;
        }
        WriteLog("二重起動されていますが続行します\n");
    } else {
        WriteLog("二重起動はされていませんでした\n");
    }

    // The table is reset before collecting, so a second start does not append to the previous
    // menu's items.
    MenuState.ItemCount = 0;
    if (SysState.MenuUse == 1) CollectMenuItems(MenuState.Menu);

    if (s.UserWindowFlag != 1) {
        WNDCLASSA wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = MainWindowProc;
        wc.hInstance = s.Instance;
        // An IconId of 0 takes the standard application icon.
        wc.hIcon = LoadIconA(s.Instance, MakeIntResource(s.IconId != 0 ? static_cast<WORD>(s.IconId)
                                                                       : IDI_APPLICATION_ID));
        wc.hCursor = LoadCursorA(nullptr, MakeIntResource(IDC_ARROW_ID));
        // With a null background brush, the system does not erase the client area before painting.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        wc.lpszClassName = s.ClassName;
        // This flag is cleared only at the end, after the 200 ms pump.
        s.WindowCreatingFlag = 1;
        WriteLog("ウインドウクラスを登録します... ");
        if (RegisterClassA(&wc) == 0) {
            WriteLog("ウインドウクラスの登録に失敗しました\n");
            s.QuitFlag = 1;
            return -1;
        }
        WriteLog("登録に成功しました\n");

        if (s.WindowTitle[0] == '\0') CopyText(s.WindowTitle, "Zarvo");

        // Masking with 7 keeps the index in 0..7, so style 9 uses entry 1.
        const WINDOWSTYLES& styles = WindowStyleTable[s.WindowStyle & 7];
        HWND window = nullptr;
        if (s.WindowModeFlag == 1) {
            WriteLog("ウインドウモード起動用のウインドウを作成します\n");
            s.CursorRequestVisible = 1;
            DWORD style = styles.Windowed;
            DWORD exStyle = styles.WindowedEx;
            if (s.ModeChangeAllowed == 1) style += 0x10000;
            if (s.WindowVisibleStyle == 1) style += 0x10000000;
            if (s.Resizable == 1) style += 0x40000;
            if (s.HiddenWindow == 1) exStyle += 0x20;
            const double scale = GetWindowScale();
            // The client area is the screen size times the window scale, truncated. For example,
            // 640x480 at 1.5 gives 960x720.
            RECT r{0, 0, TruncDoubleToInt(screenWidth * scale), TruncDoubleToInt(screenHeight * scale)};
            if (s.UserSizeFlag == 1) r = RECT{0, 0, s.UserWidth, s.UserHeight};
            // The rectangle grows from client size to outer window size for this style. Its left
            // and top become negative by the frame's thickness.
            AdjustWindowRectEx(&r, style, FALSE, exStyle);
            const int width = r.right - r.left;
            const int height = r.bottom - r.top;
            // Half the spare desktop width is added to the adjusted edge. For example, left -8,
            // desktop 1920, width 976 gives -8 + 472 = 464.
            r.left += (s.DesktopWidth - width) / 2;
            r.top += (s.DesktopHeight - height) / 2;
            // A user position replaces the centred one outright; the size stays as computed.
            if (s.UserPosFlag == 1) {
                r.left = s.UserX;
                r.top = s.UserY;
            }
            window = CreateWindowExA(exStyle, s.ClassName, s.WindowTitle, style, r.left, r.top, width, height,
                                     nullptr, nullptr, s.Instance, nullptr);
        } else {
            WriteLog("フルスクリーンモード用のウインドウを作成します\n");
            s.CursorRequestVisible = 0;
            // The full-screen window covers the screen size from the desktop's origin, with no
            // frame adjustment.
            window = CreateWindowExA(styles.FullScreenEx, s.ClassName, s.WindowTitle, styles.FullScreen, 0, 0,
                                     screenWidth, screenHeight, nullptr, nullptr, s.Instance, nullptr);
        }
        if (window == nullptr) {
            WriteLog("ウインドウの作成に失敗しました\n");
            // A class left behind would make the next start-up's registration fail.
            UnregisterClassA(s.ClassName, s.Instance);
            s.QuitFlag = 1;
            return -1;
        }
        WriteLog("ウインドウの作成に成功しました\n");
        s.MainWindow = window;

        if (s.HiddenWindow != 1) {
            ShowWindow(window, SW_SHOW);
            UpdateWindow(window);
        } else {
            ShowWindow(window, SW_HIDE);
            WriteLog("ウインドウを表示します\n");
        }
    }
    // A window of the user's own keeps its procedure; the library never makes one.

    s.CloseRequestFlag = 0;
    // These flags are reset so a close or destroy seen in an earlier run does not carry over into
    // this one.
    s.WindowDestroyFlag = 0;
    // The message loop waits only while ActiveFlag is 0 (and AlwaysRun is 0), so the new window
    // starts out running.
    s.ActiveFlag = 1;

    if (s.WindowModeFlag == 0) {
        WriteLog("カーソルを不可視にしました\n");
        SetCursor(nullptr);
    }
    WriteLog("ＩＭＥを無効にしました\n");
    // CloseMainWindow re-enables the IME for the same window.
    WINNLSEnableIME(s.MainWindow, FALSE);

    if (s.WindowModeFlag == 1) {
        RECT client{};
        GetClientRect(s.MainWindow, &client);
        POINT origin{0, 0};
        ClientToScreen(s.MainWindow, &origin);
        // The client rectangle is stored in screen coordinates. For example, origin (100,50) with
        // a 640x480 client gives {100,50,740,530}.
        s.WindowClientRect = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    }
    // Code page 949 gives 2; any other gives 1.
    s.CodePageFlag = GetOEMCP() == 949 ? 2 : 1;
    // The system's cursor starts shown.
    s.CursorVisible = 1;
    SetMouseCursorVisible(s.CursorRequestVisible);
    s.EndingState = 0;

    if (s.UserWindowFlag != 1) {
        if (s.HiddenWindow != 1) BringWindowToTop(s.MainWindow);
        // Between passes the thread sleeps until the window system has news;
        // the slices stay short for messages and timers of the queue itself.
        const DWORD start = timeGetTime();
        for (;;) {
            PumpMessageLoop();
            const DWORD elapsed = timeGetTime() - start;
            // For example, at 195 ms elapsed the next wait is min(5,10) = 5 ms, and at 200 the
            // loop stops.
            if (elapsed >= 200) break;
            WaitForWindowEvents(std::min<DWORD>(200 - elapsed, 10));
        }
        // Fitting runs only after the window has handled its first messages.
        FitWindowToScreen();
        s.WindowCreatingFlag = 0;
    }
    return 0;
}

// This undoes CreateMainWindow's changes: screen saver, IME, cursor, menu, the window and its
// class, then the timer period. It returns 0 in every case.
int CloseMainWindow()
{
    SYSSTATE& s = SysState;
    // With no window it returns at once, leaving the timer period and screen saver as they are.
    if (s.MainWindow == nullptr) return 0;
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE);

    if (s.NoWindow != 1) {
        WINNLSEnableIME(s.MainWindow, TRUE);
        SetMouseCursorVisible(1);
        ReleaseMenuAndDrops();
        // No keyboard hook, message hook or window region is ever made by
        // the library, so none is released here.
        if (s.UserWindowFlag == 1) {
            s.QuitFlag = 1;
        } else {
            // This flag keeps a second WM_CLOSE from being posted when a close was already
            // requested.
            if (s.CloseRequestFlag == 0) {
                s.CloseRequestFlag = 1;
                PostMessageA(s.MainWindow, WM_CLOSE, 0, 0);
            }
            // The queue is pumped until the loop reports a nonzero result.
            while (PumpMessageLoop() == 0) {
            }
            // A loop that had already seen a quit message ends before the
            // close request is handled; the window and its single-instance
            // lock would outlive the library.
            if (IsWindow(s.MainWindow)) DestroyWindow(s.MainWindow);
            // A quit message the loop stopped short of would end the next
            // start-up's window at once.
            MSG stale;
            // An HWND of -1 makes PeekMessage take only thread messages, so a leftover WM_QUIT is
            // removed here.
            while (PeekMessageA(&stale, reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)), 0, 0, PM_REMOVE)) {
            }
            // The class is unregistered last, because the system refuses to unregister a class
            // while a window of it still exists.
            UnregisterClassA(s.ClassName, s.Instance);
        }
        // Text-input handles are released whether the window was the library's own or the user's.
        ReleaseTextInputHandles();
    } else {
        s.QuitFlag = 1;
    }

    TIMECAPS caps{};
    timeGetDevCaps(&caps, sizeof caps);
    timeEndPeriod(caps.wPeriodMin);
    // Clearing the handle makes any later call return at the first check.
    s.MainWindow = nullptr;
    return 0;
}

// Only a topmost of exactly 1 adds the topmost step. That step always acts on SysState.MainWindow,
// whichever window was brought forward.
void ForceWindowForeground(HWND window, int topmost)
{
    SetForegroundWindow(window);
    if (topmost == 1) {
        SetWindowPos(SysState.MainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
    }
}
