// Owns the main window procedure; works on SYSSTATE and calls the log, the
// network, the window and GDI layers. Calls into subsystems that are not
// part of the library yet are marked where they belong.
#include "core/top/winproc.h"

#include "core/input/input.h"
#include "core/base/log.h"
#include "core/top/menu.h"
#include "core/base/sysstate.h"
#include "core/top/textinput.h"
#include "core/top/windowmode.h"
#include "graphics/backend.h"
#include "graphics/drawapi.h"
#include "graphics/drawstate.h"
#include "graphics/graph.h"
#include "graphics/screen.h"
#include "movie/movie.h"
#include "network/network.h"
#include "platform/gdi/gdi.h"
#include "platform/window/dragdrop.h"
#include "platform/window/window.h"
#include "sound/music.h"

// Zero-initialized. RedrawInactiveWindow builds s.InactiveImageGraph from it only while that
// handle is invalid, so editing this image later does not change a graph already made.
GraphImage InactiveImage{};

namespace {

// Private message numbers answered below. The socket event goes to the network layer, and each pad
// message sets its flag when wParam is 1 and clears it otherwise.
constexpr UINT WM_SOCKET_EVENT = 0x505;
constexpr UINT WM_PAD_FLAG_A = 0x46F;
constexpr UINT WM_PAD_FLAG_B = 0x470;

// Shared by WM_ACTIVATE and WM_ACTIVATEAPP. ActiveFlag is stored even while the window is being
// created, but all other work is skipped then. Activation restores surfaces, may rebuild a lost
// full screen, resumes movies and reacquires input. Deactivation releases display objects if the
// full-screen mode was changed under it, pauses movies and paints the inactive image.
void HandleActivation(HWND window, int active, WPARAM wParam)
{
    SYSSTATE& s = SysState;
    s.ActiveFlag = active;
    if (s.WindowCreatingFlag == 1) return;

    if (active) {
        if (TextInput.ImeEnabled == 1 && TextInput.ImeOpen == 1) TextInput.RefreshState = 1;
        RestoreLostBackendSurfaces();
        // Full screen counts here only once the library is initialized; before that there is no
        // screen to rebuild.
        const bool fullScreen = s.WindowModeFlag == 0 && s.InitializeFlag == 1;
        // The high word of WM_ACTIVATE's wParam is nonzero for a minimized window, so a minimized
        // activation does not rebuild the screen yet.
        if (fullScreen && HiWord(wParam) == 0) RecreateLostScreen();
        // A window with AlwaysRun set had its movies left running on deactivation, so only full
        // screen or a non-always-run window resumes them.
        if (fullScreen || s.AlwaysRun != 1) ResumeSystemPausedMovies();
        ReacquireInputDevices();
    } else {
        // When full-screen and the display mode was changed elsewhere, IsDirectDrawInUse picks
        // what is released; one branch also minimizes the window.
        if (s.WindowModeFlag == 0 && IsDisplayModeChanged() == 1) {
            if (IsDirectDrawInUse() == 0) {
                ReleaseDirectDrawObject();
                ShowWindow(window, SW_MINIMIZE);
            } else {
                ReleaseGraphicsDevice();
            }
        }
        // A restore callback is
        // always installed, so a lost full screen never closes the window
        // here: its movies are paused.
        if ((s.WindowModeFlag == 0 && IsDisplayModeChanged() == 1) || s.AlwaysRun != 1) PauseAllMoviesBySystem();
        ReacquireInputDevices();
        HDC dc = GetDC(window);
        if (dc != nullptr) {
            // The DC is not used by RedrawInactiveWindow; it is only obtained and released around
            // the call.
            RedrawInactiveWindow(dc);
            ReleaseDC(window, dc);
        }
    }
    // Runs in both directions, after ActiveFlag is stored. The callback then receives that same 1
    // or 0 and its own data pointer.
    ApplyPadVibration();
    if (s.ActivateCallback != nullptr) s.ActivateCallback(s.ActiveFlag, s.ActivateCallbackData);
    // Blocking system keys is a setting the library never turns on.
}

// false when the library closes because it cannot follow the change.
bool HandleDisplayChange(int bits, int width, int height)
{
    SYSSTATE& s = SysState;
    // Only a windowed library that is not switching modes itself reacts; otherwise the change is
    // accepted at once.
    if (s.WindowModeFlag != 1 || s.ModeChangeInProgress != 0) return true;
    int screenWidth = 0;
    int screenHeight = 0;
    int screenBits = 0;
    ReadScreenModeInfo(&screenWidth, &screenHeight, &screenBits);
    // A reported mode equal to the known one needs no work.
    if (screenBits == bits && screenWidth == width && screenHeight == height) return true;
    // Closing is chosen without a restore callback, for a 24-bit display, for a drop to 8 bits
    // from another depth, or when either side becomes smaller than the screen. For example, a 640
    // x 480 screen survives a change to 800 x 600 at 16 bits but closes at 600 x 600.
    if (HasRestoreCallback() == 0 || bits == 24 || (bits != screenBits && bits == 8) || screenWidth > width ||
        screenHeight > height) {
        WriteLog("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
        WriteLog("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
        // CloseRequestFlag keeps repeated display changes from posting more than one WM_CLOSE.
        if (s.CloseRequestFlag == 0) {
            s.CloseRequestFlag = 1;
            PostMessageA(s.MainWindow, WM_CLOSE, 0, 0);
        }
        return false;
    }
    // Movie streams are dropped before the screen is rebuilt for the new colour format, and paused
    // movies resume after it.
    ReleaseAllMovieStreams();
    ReadScreenColorInfo();
    RecreateLostScreen();
    ResumeSystemPausedMovies();
    return true;
}

void HandlePaint(HWND window)
{
    SYSSTATE& s = SysState;
    PAINTSTRUCT ps{};
    if (BeginPaint(window, &ps) == nullptr) return;
    // In full screen nothing is drawn, but BeginPaint and EndPaint still run so the update region
    // is validated.
    if (s.WindowModeFlag == 1) {
        s.PaintingFlag = 1;
        // Cases in order. An inactive window with an inactive image and no always-run shows that
        // image. At startup without a window region the damaged area is filled with the background
        // colour or black. Otherwise, when drawing goes to the back screen, that buffer is shown
        // for the damaged rectangle.
        if (s.ActiveFlag == 0 && s.InactiveImageFlag == 1 && s.AlwaysRun == 0) {
            RedrawInactiveWindow(ps.hdc);
        } else if (s.StartupFlag == 1 && s.WindowRegion == nullptr) {
            HBRUSH brush = nullptr;
            // If the brush cannot be made, the stock black brush is used; being a stock object, it
            // is not deleted.
            if (s.BackgroundColorFlag == 1) brush = CreateSolidBrush(RGB(s.BackgroundRed, s.BackgroundGreen, s.BackgroundBlue));
            if (brush != nullptr) {
                FillRect(ps.hdc, &ps.rcPaint, brush);
                DeleteObject(reinterpret_cast<HGDIOBJ>(brush));
            } else {
                FillRect(ps.hdc, &ps.rcPaint, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            }
        } else if (GetCurrentDrawTarget() == DRAWTARGET_BACK) {
            // The v-sync wait is turned off only for this present and then restored.
            const int vsync = GetFlipVSyncWait();
            SetFlipVSyncWait(0);
            PresentBackScreen(&ps.rcPaint);
            SetFlipVSyncWait(vsync);
        }
        s.PaintingFlag = 0;
    }
    EndPaint(window, &ps);
}

// Editing keys reach the character queue as its codes.
void QueueEditKey(WPARAM key)
{
    // Keys other than these five return without queuing; typed characters come through WM_CHAR
    // instead.
    BYTE code = 0;
    switch (key) {
    case VK_DELETE: code = CTRL_CODE_DEL; break;
    case VK_LEFT: code = CTRL_CODE_LEFT; break;
    case VK_RIGHT: code = CTRL_CODE_RIGHT; break;
    case VK_UP: code = CTRL_CODE_UP; break;
    case VK_DOWN: code = CTRL_CODE_DOWN; break;
    default: return;
    }
    PushInputChar(code);
}

void QueueTypedChar(WPARAM wParam)
{
    // Only the low byte of wParam is kept and queued.
    const BYTE c = static_cast<BYTE>(wParam);
    if (c == 0x0A) {
        PushInputChar(CTRL_CODE_CR);
        return;
    }
    // Bytes below 0x20 are dropped unless they are one of the listed control codes; for example,
    // 0x01 is dropped.
    if (c >= 0x20 || c == CTRL_CODE_BS || c == CTRL_CODE_TAB || c == CTRL_CODE_CR || c == CTRL_CODE_DEL ||
        c == CTRL_CODE_ESC) {
        PushInputChar(c);
    }
}

} // namespace

// When a user procedure is installed it sees every message first, and its result replaces
// DefWindowProcA's at the end; the hook is only notified. Cases that return early bypass both
// results.
LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    SYSSTATE& s = SysState;
    LRESULT userResult = 0;
    if (s.UserWindowFlag == 1 && s.UserWindowProc != nullptr) userResult = s.UserWindowProc(window, message, wParam, lParam);
    if (s.MessageHook != nullptr) s.MessageHook(window, message, wParam, lParam);

    switch (message) {
    case WM_CREATE:
        // Window regions are never set by the library.
        break;
    case WM_DESTROY:
        // With a user window, destruction is left to the user; otherwise the quit flag is set and
        // WM_QUIT is posted unless NoQuitMessage is 1.
        if (s.UserWindowFlag != 1) {
            WriteLog("ウインドウが破棄されようとしています\n");
            s.WindowDestroyFlag = 1;
            WriteLog("ソフトを終了する準備が整いました\n");
            if (s.NoQuitMessage != 1) PostQuitMessage(0);
            s.QuitFlag = 1;
        }
        break;
    case WM_MOVE:
        if (s.WindowModeFlag == 1 && s.ModeChangeInProgress == 0) HandleWindowMove(lParam);
        break;
    case WM_SIZE:
        // Maximizing becomes a mode-switch request, taken up elsewhere, when it is allowed and no
        // switch or creation is under way; other size changes refit the window.
        if (wParam == SIZE_MAXIMIZED) {
            if (s.ModeChangeAllowed == 1 && s.ModeChangeInProgress == 0 && s.WindowCreatingFlag == 0 &&
                s.WindowModeFlag == 1) {
                s.ModeChangeRequest = 1;
            }
        } else {
            FitWindowToScreen();
        }
        if (s.ToolbarUse == 1 && MenuState.Toolbar != nullptr) SendMessageA(MenuState.Toolbar, message, wParam, lParam);
        break;
    case WM_ACTIVATE:
        // The low word is 0 for WA_INACTIVE and nonzero for either active state, folded to 1 or 0.
        HandleActivation(window, LoWord(wParam) != 0 ? 1 : 0, wParam);
        break;
    case WM_ACTIVATEAPP:
        // Losing application activation deactivates as well; wParam 0 is passed so no minimized
        // bit is read.
        if (wParam == 0) HandleActivation(window, 0, 0);
        break;
    case WM_PAINT:
        HandlePaint(window);
        break;
    case WM_CLOSE:
        if (s.UserWindowFlag != 1) {
            WriteLog("ウインドウを閉じようとしています\n");
            // With KeepWindowOnClose set, the window survives unless the ending state is already
            // 1. A state of 0 becomes 4, and returning 0 keeps DefWindowProcA from destroying the
            // window.
            const int ending = s.EndingState;
            if (s.KeepWindowOnClose == 0 || ending == 1) DestroyWindow(window);
            if (ending == 0) s.EndingState = 4;
            return 0;
        }
        break;
    case WM_SETCURSOR:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        // ShowCursor keeps a counter, so it is called until the count is negative, clearing the
        // shape on each cursor or mouse message while hidden.
        if (s.CursorVisible == 0) {
            SetCursor(nullptr);
            while (ShowCursor(FALSE) >= 0) {
            }
        }
        break;
    case WM_DISPLAYCHANGE:
        // wParam is the new bits per pixel; lParam holds the width in its low word and the height
        // in its high word.
        if (!HandleDisplayChange(static_cast<int>(wParam), LoWord(static_cast<std::uintptr_t>(lParam)),
                                 HiWord(static_cast<std::uintptr_t>(lParam)))) {
            break;
        }
        // Set only when the library keeps running after the change.
        s.DisplayChangeFlag = 1;
        break;
    case WM_KEYDOWN:
        QueueEditKey(wParam);
        break;
    case WM_CHAR:
        QueueTypedChar(wParam);
        break;
    case WM_SYSCHAR:
        // Alt+Enter arrives as WM_SYSCHAR with a carriage return; when switching is allowed it
        // requests a mode change and returns before DefWindowProcA sees it.
        if ((wParam & 0xFF) == 0x0D && s.ModeChangeAllowed != 0) {
            s.ModeChangeRequest = 1;
            return 0;
        }
        break;
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
        // The text-input layer's answer is returned directly, so neither the user's result nor
        // DefWindowProcA's is used.
        return HandleImeMessage(window, message, wParam, lParam);
    case WM_COMMAND:
        HandleMenuCommand(LoWord(wParam));
        break;
    case WM_SYSCOMMAND:
        // The low four bits of wParam are masked off. Returning 1 keeps DefWindowProcA from
        // starting the screensaver or power-saving; the key menu is swallowed only when
        // SysKeyBlock is 1.
        if ((wParam & 0xFFF0) == SC_SCREENSAVE || (wParam & 0xFFF0) == SC_MONITORPOWER) return 1;
        if ((wParam & 0xFFF0) == SC_KEYMENU && s.SysKeyBlock == 1) return 0;
        break;
    case WM_MOUSEWHEEL:
        // Each wheel message counts one step by sign alone; a delta of 240 still adds only 1.
        s.WheelCount += static_cast<short>(HiWord(wParam)) > 0 ? 1 : -1;
        break;
    case WM_SIZING:
        // lParam points at the proposed window rectangle, which is edited in place.
        if (s.WindowModeFlag == 1 && s.UserWindowFlag == 0 && lParam != 0) {
            ConstrainWindowSizing(wParam, reinterpret_cast<RECT*>(lParam));
        }
        break;
    case WM_MOVING:
        // A full-screen window stays where it is.
        if (s.WindowModeFlag == 0 && lParam != 0) GetWindowRect(window, reinterpret_cast<RECT*>(lParam));
        break;
    case WM_DROPFILES:
        StoreDroppedFiles(reinterpret_cast<HDROP>(wParam));
        break;
    case MM_MCINOTIFY:
        HandleMidiMciNotify();
        break;
    case WM_PAD_FLAG_A:
        if (wParam == 1) SetPadMessageFlagA();
        else ClearPadMessageFlagA();
        break;
    case WM_PAD_FLAG_B:
        if (wParam == 1) SetPadMessageFlagB();
        else ClearPadMessageFlagB();
        break;
    case WM_SOCKET_EVENT:
        // Returned directly, bypassing the user's result and DefWindowProcA.
        return HandleNetWorkSocketEvent(static_cast<std::uintptr_t>(wParam), static_cast<DWORD>(lParam));
    default:
        break;
    }

    if (s.UserWindowFlag == 1) return userResult;
    return DefWindowProcA(window, message, wParam, lParam);
}

// The DC is unused. The image is drawn on the back screen and shown with PresentBackScreen, after
// which the back screen's earlier contents are drawn back.
int RedrawInactiveWindow(HDC)
{
    SYSSTATE& s = SysState;
    if (s.EndingState == 1) return 0;
    if (s.InactiveImageFlag == 0) return -1;
    // The draws below must not wait for the window to come back.
    const int alwaysRun = s.AlwaysRun;
    s.AlwaysRun = 1;
    // On failure AlwaysRun is restored before returning -1, so the caller's setting survives.
    if (IsGraphHandleValid(s.InactiveImageGraph) == 0) {
        s.InactiveImageGraph = NewGraphFromGraphImage(&InactiveImage, nullptr, 1, 0, 0);
        if (s.InactiveImageGraph == -1) {
            s.AlwaysRun = alwaysRun;
            return -1;
        }
    }
    // Draw target, filter mode and v-sync wait are saved here and all restored before returning.
    const int target = GetCurrentDrawTarget();
    const int filter = GetTextureFilterMode();
    const int vsync = GetFlipVSyncWait();
    SwitchDrawTarget(DRAWTARGET_BACK);
    StoreTextureFilterMode(1);
    SetFlipVSyncWait(0);

    int width = 0;
    int height = 0;
    GetScreenPixelSize(&width, &height);
    // If the screen-sized copy cannot be made, the image is still shown, but the back screen keeps
    // the image afterwards.
    const int saved = CreateBlankGraph(width, height, 0);
    if (saved != -1) CaptureDrawScreenToGraph(0, 0, width, height, saved, 0);
    int imageWidth = 0;
    int imageHeight = 0;
    GetGraphDimensions(s.InactiveImageGraph, &imageWidth, &imageHeight);
    // The image is drawn unscaled when its size matches exactly and stretched otherwise; a 320 x
    // 240 image on a 640 x 480 screen is doubled.
    if (imageWidth == width && imageHeight == height) {
        RenderGraphAt(0, 0, s.InactiveImageGraph, 0);
    } else {
        DrawGraphStretched(0, 0, width, height, s.InactiveImageGraph, 0);
    }
    PresentBackScreen(nullptr);
    if (saved != -1) {
        RenderGraphAt(0, 0, saved, 0);
        DestroyGraphHandle(saved, 0);
    }
    SwitchDrawTarget(target);
    StoreTextureFilterMode(filter);
    SetFlipVSyncWait(vsync);
    s.AlwaysRun = alwaysRun;
    return 0;
}
