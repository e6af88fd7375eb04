// Owns the window-mode switch and the per-mode window styles; reads and
// writes the mode fields of SYSSTATE, calls the window layer, the menu, the
// message loop, and the screen: its rebuild, size, front draw target and GDI
// surface.
#include "core/top/windowmode.h"

#include "core/base/fatalexit.h"
#include "core/base/inactivewait.h"
#include "core/base/log.h"
#include "core/base/shortage.h"
#include "core/top/menu.h"
#include "core/base/number.h"
#include "core/base/sysstate.h"
#include "graphics/drawstate.h"
#include "graphics/mask.h"
#include "graphics/screen.h"
#include "graphics/screen_keep.h"
#include "platform/window/window.h"
#include "platform/winmm/timer.h"

const WINDOWSTYLES WindowStyleTable[8] = {
    {0x80CA0000u, 0x300, 0x80000000u, 0x8}, {0x80080000u, 0x300, 0x80000000u, 0x8},
    {0x80080000u, 0x0, 0x80000000u, 0x8},   {0x80CA0000u, 0x80, 0x80000000u, 0x8},
    {0x80080000u, 0x80, 0x80000000u, 0x8},  {0x80C80000u, 0x100, 0x0, 0x0},
    {0x80CA0000u, 0x300, 0x0, 0x0},         {0x80CB0000u, 0x0, 0x0, 0x0},
};

namespace {

constexpr DWORD kDisplayChangeWaitMs = 3000;

// Where the client area goes when the window style is applied for a window,
// instead of the centre: set while a refused switch puts the window back.
const RECT* g_keptClientArea = nullptr;

// The window's style and the screen for the windowed flag as it stands: the
// rebuild's answer, or -1 when memory ran short on the way.
int RestyleAndRebuildScreen()
{
    int result = -1;
    if (!RanShortOfMemory([&] {
            ApplyWindowStyle();
            result = RebuildScreenForMode(-1, -1, -1, 1, -1);
        }))
        return result;
    return WriteLogFormat("メモリの確保に失敗しました in %s", "ChangeWindowMode");
}

// A front draw target follows the moved client area (screen coordinates)
// and takes the front draw area again.
void AimFrontAtClientRect(const RECT& client, const RECT& frontArea)
{
    if (GetCurrentDrawTarget() != DRAWTARGET_FRONT) return;
    if (ScreenState.FrontViaTempPrimary != 1) {
        const int masked = IsMaskScreenActive();
        if (masked != 0) EnableMaskScreen(0);
        StoreDrawTargetScreenRect(&client);
        if (masked != 0) EnableMaskScreen(1);
    }
    // Storing the area rewrites the front area it came from.
    const RECT area = frontArea;
    StoreDrawArea(area.left, area.top, area.right, area.bottom);
}

void SetWindowedFlag(int flag)
{
    SysState.WindowModeFlag = flag;
    WriteLog(flag == 1 ? "ウインドウモードフラグが立てられました\n" : "ウインドウモードフラグが倒されました\n");
    AttachMenuForMode(flag);
}

bool ReadClientRectOnScreen()
{
    RECT client{};
    POINT origin{0, 0};
    if (!GetClientRect(SysState.MainWindow, &client) || !ClientToScreen(SysState.MainWindow, &origin)) return false;
    SysState.WindowClientRect = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    return true;
}

void FinishStyleChange()
{
    SetForegroundWindow(SysState.MainWindow);
    PostMessageA(SysState.MainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(SysState.MainWindow), 0);
}

} // namespace

void ReshowGDISurfaceForMenu()
{
    ShowGDISurface(IsGDISurfaceShown());
}

int ChangeWindowMode(int windowed)
{
    SYSSTATE& s = SysState;
    const int flag = windowed != 0 ? 1 : 0;
    WriteLog("ChangeWindowMode実行 \n");
    if (flag == s.WindowModeFlag) return 0;
    const bool rebuilds = s.MainWindow != nullptr && s.UserWindowFlag != 1;
    const bool wasWindowed = s.WindowModeFlag == 1;
    if (rebuilds && wasWindowed) {
        ReadWindowPlacement(s.MainWindow);
        ReadClientRectOnScreen();
    }
    const RECT windowedClient = s.WindowClientRect;
    // The picture on the back screen outlives the switch. It is copied
    // before anything changes: a copy that memory cannot hold refuses the
    // switch with the window and the screen as they were.
    const KeptScreen kept = rebuilds ? SaveBackScreenPixels() : nullptr;
    s.WindowVisibleStyle = 1;
    s.DisplayChangeFlag = 0;
    SetWindowedFlag(flag);
    if (!rebuilds) return 0;
    s.ModeChangeInProgress = 1;
    // The rebuild starts the drawing state afresh on the front screen and
    // deletes a graph target; the screen the program draws on is kept.
    const int target = GetCurrentDrawTarget() == DRAWTARGET_FRONT ? DRAWTARGET_FRONT : DRAWTARGET_BACK;
    int result = RestyleAndRebuildScreen();
    if (result < 0) {
        // The screen is built again in the mode it had, so the program can go on.
        SetWindowedFlag(flag == 1 ? 0 : 1);
        // A window goes back where it stood, which the user or a window
        // manager may have chosen, not to the centre.
        g_keptClientArea = wasWindowed ? &windowedClient : nullptr;
        const int restored = RestyleAndRebuildScreen();
        g_keptClientArea = nullptr;
        if (restored < 0) ExitWithFatalError("出力画面用のサーフェスを作り直せませんでした");
        result = -1;
    }
    RestoreBackScreenPixels(kept.get());
    if (GetCurrentDrawTarget() != target) SwitchDrawTarget(target);
    // A switch that leaves the display as it was brings no display change;
    // the wait for one ends after a while instead of never.
    const DWORD start = timeGetTime();
    // The screen stands as answered; memory that ran out in a message only
    // ends the wait.
    if (RanShortOfMemory([&] {
            while (PumpMessageLoop() == 0 && s.DisplayChangeFlag == 0 &&
                   timeGetTime() - start < kDisplayChangeWaitMs) {
            }
        }))
        WriteLogFormat("メモリの確保に失敗しました in %s", "ChangeWindowMode");
    s.ModeChangeInProgress = 0;
    return result;
}

int ApplyWindowStyle()
{
    SYSSTATE& s = SysState;
    if (s.MainWindow == nullptr || s.UserWindowFlag == 1) return 0;
    const WINDOWSTYLES& styles = WindowStyleTable[s.WindowStyle & 7];
    int width = 0;
    int height = 0;
    GetScreenPixelSize(&width, &height);
    if (s.WindowModeFlag == 1) {
        WriteLog("ウインドウスタイルをウインドウモード用に変更します... ");
        DWORD style = styles.Windowed;
        if (s.ModeChangeAllowed == 1) style += 0x10000;
        if (s.WindowVisibleStyle == 1) style += 0x10000000;
        if (s.Resizable == 1) style += 0x40000;
        SetWindowLongA(s.MainWindow, GWL_EXSTYLE, static_cast<LONG>(styles.WindowedEx));
        SetWindowLongA(s.MainWindow, GWL_STYLE, static_cast<LONG>(style));
        const double scale = GetWindowScale();
        RECT r{0, 0, TruncDoubleToInt(width * scale), TruncDoubleToInt(height * scale) + GetToolbarHeight()};
        if (s.UserSizeFlag == 1) r = RECT{0, 0, s.UserWidth, s.UserHeight};
        AdjustWindowRectEx(&r, style, FALSE, styles.WindowedEx);
        const int w = r.right - r.left;
        const int h = r.bottom - r.top;
        int x = (s.DesktopWidth - w) / 2;
        int y = (s.DesktopHeight - h) / 2;
        if (g_keptClientArea != nullptr) {
            x = g_keptClientArea->left + r.left;
            y = g_keptClientArea->top + r.top;
        } else if (s.UserPosFlag == 1) {
            x = s.UserX;
            y = s.UserY;
        }
        SetWindowPos(s.MainWindow, nullptr, x, y, w, h, 0);
        ReadClientRectOnScreen();
        // The client area starts on the screen unless it was placed.
        if (s.UserPosFlag != 1 && g_keptClientArea == nullptr &&
            (s.WindowClientRect.left < 0 || s.WindowClientRect.top < 0)) {
            if (s.WindowClientRect.left < 0) x -= s.WindowClientRect.left;
            if (s.WindowClientRect.top < 0) y -= s.WindowClientRect.top;
            SetWindowPos(s.MainWindow, nullptr, x, y, w, h, 0);
            ReadClientRectOnScreen();
        }
        SetMouseCursorVisible(1);
        WriteLog("完了\n");
    } else {
        WriteLog("ウインドウスタイルをフルスクリーンモード用に変更します... ");
        SetWindowLongA(s.MainWindow, GWL_EXSTYLE, static_cast<LONG>(styles.FullScreenEx));
        SetWindowLongA(s.MainWindow, GWL_STYLE, static_cast<LONG>(styles.FullScreen));
        s.WindowClientRect = RECT{0, 0, width, height};
        ShowWindow(s.MainWindow, SW_SHOW);
        UpdateWindow(s.MainWindow);
        SetWindowPos(s.MainWindow, HWND_TOPMOST, 0, 0, width, height, SWP_NOREDRAW);
        SetMouseCursorVisible(0);
        WriteLog("完了\n");
    }
    FinishStyleChange();
    return 0;
}

int FitWindowToScreen()
{
    SYSSTATE& s = SysState;
    if (s.UserWindowFlag == 1 || s.MainWindow == nullptr) return 0;
    RECT windowRect{};
    RECT client{};
    if (!GetWindowRect(s.MainWindow, &windowRect) || !GetClientRect(s.MainWindow, &client)) return 0;
    int sw = 0;
    int sh = 0;
    GetScreenPixelSize(&sw, &sh);
    double scale = 1.0;
    if (s.WindowModeFlag == 1) {
        if (s.WindowScale <= 0.0) s.WindowScale = 1.0;
        scale = s.WindowScale;
    }
    const int limitW = TruncDoubleToInt(sw * scale);
    const int limitH = TruncDoubleToInt(sh * scale);
    int w = limitW;
    int h = limitH;
    if (s.UserSizeFlag == 1 || s.SizeByWindow == 1) {
        if (s.UserSizeFlag == 1) {
            w = s.UserWidth;
            h = s.UserHeight;
        } else {
            w = client.right;
            h = client.bottom - GetToolbarHeight();
        }
        if (w > limitW) w = limitW;
        if (h > limitH) h = limitH;
        if (s.UserSizeFlag == 1 && s.SizeByWindow == 1 && s.StartupFlag == 0) s.UserSizeFlag = 0;
    }
    const int frameW = (windowRect.right - windowRect.left) - client.right;
    const int frameH = (windowRect.bottom - windowRect.top) - client.bottom;
    int x = windowRect.left;
    int y = windowRect.top;
    if (s.UserPosFlag == 1) {
        x = s.UserX;
        y = s.UserY;
        if (s.StartupFlag == 0) s.UserPosFlag = 0;
    }
    MoveWindow(s.MainWindow, x, y, w + frameW, h + frameH + GetToolbarHeight(), TRUE);
    if (s.WindowModeFlag == 1) ReadClientRectOnScreen();
    if (s.WindowModeFlag == 1 && s.WindowVisibleStyle == 0) {
        s.WindowVisibleStyle = 1;
        ApplyWindowStyle();
    }
    return 0;
}

int HandleWindowMove(LPARAM lParam)
{
    SYSSTATE& s = SysState;
    if (s.UserWindowFlag == 1) return 0;
    RECT client{};
    if (!GetClientRect(s.MainWindow, &client)) return 0;
    const int x = static_cast<short>(LoWord(static_cast<std::uintptr_t>(lParam)));
    const int y = static_cast<short>(HiWord(static_cast<std::uintptr_t>(lParam)));
    s.WindowClientRect = RECT{x, y, x + client.right, y + client.bottom};
    AimFrontAtClientRect(s.WindowClientRect, s.FrontDrawArea);
    return 0;
}

int GetClientAreaRect(RECT* rect)
{
    *rect = SysState.WindowClientRect;
    const int toolbar = GetToolbarHeight();
    rect->top += toolbar;
    rect->bottom += toolbar;
    return 0;
}

int SetMouseCursorVisible(int flag)
{
    SYSSTATE& s = SysState;
    s.CursorRequestVisible = flag;
    int visible = flag == 1 ? 1 : 0;
    if (visible == 0 && s.MainWindow != nullptr && s.MenuUse == 1 && MenuState.Hidden == 0 &&
        (s.MenuAlwaysShow == 1 || s.WindowModeFlag == 1 || MenuState.ShownByCursor == 1)) {
        visible = 1;
    }
    if (visible == s.CursorVisible) return 0;
    if (visible == 0) {
        while (ShowCursor(FALSE) >= 0) {
        }
    } else {
        while (ShowCursor(TRUE) < 0) {
        }
    }
    if (s.MainWindow != nullptr) PostMessageA(s.MainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(s.MainWindow), 0);
    s.CursorVisible = visible;
    return 0;
}

int ReadCursorClientPos(int* x, int* y)
{
    const SYSSTATE& s = SysState;
    POINT p{0, 0};
    GetCursorPos(&p);
    if (s.WindowModeFlag == 1) {
        const double scale = GetWindowScale();
        p.x = TruncDoubleToInt((p.x - s.WindowClientRect.left) / scale);
        p.y = TruncDoubleToInt((p.y - (s.WindowClientRect.top + GetToolbarHeight())) / scale);
    }
    if (x != nullptr) *x = p.x;
    if (y != nullptr) *y = p.y;
    return 0;
}

int ConstrainWindowSizing(WPARAM edge, RECT* proposed)
{
    SYSSTATE& s = SysState;
    RECT windowRect{};
    RECT client{};
    GetWindowRect(s.MainWindow, &windowRect);
    GetClientRect(s.MainWindow, &client);
    const int frameW = (windowRect.right - windowRect.left) - client.right;
    const int frameH = (windowRect.bottom - windowRect.top) - client.bottom;
    const int w = (proposed->right - proposed->left) - frameW;
    const int h = (proposed->bottom - proposed->top) - frameH;
    int sw = 0;
    int sh = 0;
    GetScreenPixelSize(&sw, &sh);
    if (sw <= 0 || sh <= 0) return 0;
    if (s.SizeByWindow == 0 && s.UserSizeFlag == 0) {
        // w / sw > h / sh, compared without division.
        const bool wider = static_cast<long long>(w) * sh > static_cast<long long>(h) * sw;
        const bool sideEdge = edge == 1 || edge == 2;
        const bool topOrBottom = edge == 3 || edge == 6;
        int finalW = w;
        if (sideEdge || (!topOrBottom && wider)) {
            proposed->bottom = proposed->top + static_cast<int>(static_cast<long long>(w) * sh / sw) + frameH;
        } else {
            finalW = static_cast<int>(static_cast<long long>(h) * sw / sh);
            proposed->right = proposed->left + finalW + frameW;
        }
        s.WindowScale = static_cast<double>(finalW) / sw;
    } else {
        const double scale = GetWindowScale();
        const int limitW = TruncDoubleToInt(sw * scale);
        const int limitH = TruncDoubleToInt(sh * scale);
        if (w > limitW) proposed->right = proposed->left + limitW + frameW;
        if (h > limitH) proposed->bottom = proposed->top + limitH + frameH;
    }
    return 0;
}
