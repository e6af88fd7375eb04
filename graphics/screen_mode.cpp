// Rebuilds the screen layer for a display mode: teardown, cooperative level
// and display mode with their fall-backs, output surfaces and graph manager,
// then the copy-method and frame-time measurements the presents rely on.
// Works on SCREENSTATE; calls platform/ddraw, platform/gdi, the window
// layer, the graph manager, the window-mode code and the clocks.
#include "graphics/screen.h"

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/fatalexit.h"
#include "core/base/inactivewait.h"
#include "core/base/sysstate.h"
#include "core/base/shortage.h"
#include "graphics/backend.h"
#include "graphics/debugconsole.h"
#include "graphics/drawstate.h"
#include "graphics/font/font.h"
#include "graphics/graph.h"
#include "graphics/screen_window.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/system.h"
#include "platform/window/window.h"
#include "platform/winmm/timer.h"

#include <new>

namespace {

// ORed into every SetCooperativeLevel call here; at 0 the calls carry only their listed flags.
constexpr DWORD kFpuPreserveBit = 0;  // the FPU-preserve setting is never set
// Logged both when a rebuild answers -1 after new heap refusals and when a shortage stops it.
constexpr const char* kShortageLine = "画面モード変更処理中にメモリの確保に失敗しました\n";

struct ModeValues {
    int width;
    int height;
    int bits;
    int refresh;
};

// Each fall-back stores its mode before trying it, so the surfaces made afterwards and later size
// reads see the mode actually in use.
void StoreMode(const ModeValues& m)
{
    ScreenState.Width = m.width;
    ScreenState.Height = m.height;
    ScreenState.ColorBits = m.bits;
    ScreenState.RefreshRate = m.refresh;
}

bool TrySetDisplayMode(const ModeValues& m, int refresh)
{
    return SUCCEEDED(ScreenState.DirectDraw->SetDisplayMode(m.width, m.height, m.bits, refresh, 0));
}

// The frequency field is filled only for a nonzero refresh, so 0 leaves the rate to the driver.
bool TryChangeDisplaySettings(const ModeValues& m, int refresh, DWORD flags)
{
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmBitsPerPel = m.bits;
    mode.dmPelsWidth = m.width;
    mode.dmPelsHeight = m.height;
    if (refresh != 0) {
        mode.dmFields |= DM_DISPLAYFREQUENCY;
        mode.dmDisplayFrequency = refresh;
    }
    // Clearing first keeps an earlier call's error from turning a plain refusal into a shortage.
    SetLastError(0);
    if (ChangeDisplaySettingsA(&mode, flags) == DISP_CHANGE_SUCCESSFUL) return true;
    // A mode the display refuses leads down the chain of fall-backs; memory
    // that ran short fails the rebuild as a shortage elsewhere in it does.
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) throw std::bad_alloc();
    return false;
}

// Returns 0 when the requested mode is taken, -1 when the old mode was restored, and -2 when the
// 640 x 480 x 16 fall-back was used; a failed fall-back is fatal. The refresh value is never
// passed to SwitchDisplayMode.
int SwitchFirstStart(const ModeValues& requested, const ModeValues& old)
{
    SCREENSTATE& s = ScreenState;
    const int windowed = SysState.WindowModeFlag;
    if (windowed == 0) ApplyModeWindowStyle();
    int dw = 0;
    int dh = 0;
    int db = 0;
    GetDesktopMetrics(&dw, &dh, &db);
    // An unknown desktop size counts as 640 x 480, the same default the size readers use.
    if (dw == 0) dw = 640;
    if (dh == 0) dh = 480;
    auto attempt = [&](const ModeValues& m) {
        return SwitchDisplayMode(s.DirectDraw, dw, dh, m.width, m.height, m.bits, &s.ColorBits, &s.CooperativeFlags,
                                 windowed, &s.DisplayModeChanged, s.Window);
    };
    if (attempt(requested) != -1) return 0;
    StoreMode(old);
    if (windowed == 0) ApplyModeWindowStyle();
    // Any nonzero old refresh counts as a difference. When old equals requested with refresh 0,
    // repeating the failed call is skipped and the fall-back follows at once.
    const bool oldDiffers = old.width != requested.width || old.height != requested.height ||
                            old.bits != requested.bits || old.refresh != 0;
    if (oldDiffers && attempt(old) != -1) return -1;
    const ModeValues fallback{640, 480, 16, 0};
    StoreMode(fallback);
    if (windowed == 1) ApplyModeWindowStyle();
    if (attempt(fallback) == -1) ExitWithFatalError("予期せぬ画面モード変更不能現象が起きました\n");
    return -2;
}

// Drops and re-acquires the object, then sets the cooperative level for the window mode. In full
// screen it tries four modes in order: the requested mode at its refresh, the requested mode at
// the default refresh (RefreshRate stored as 0), the old mode at the default, then 640 x 480 x 16.
// Only the last returns -2.
int SwitchRestartDirectDraw(const ModeValues& requested, const ModeValues& old)
{
    SCREENSTATE& s = ScreenState;
    const DWORD multi = s.MultiThreadRequest == 1 ? DDSCL_MULTITHREADED : 0;
    int result = 0;
    WriteLog("ＤｉｒｅｃｔＤｒａｗオブジェクトを解放します\n");
    s.CooperativeFlags = DDSCL_NORMAL;
    if (s.DirectDraw != nullptr) {
        // The object goes back to normal cooperation before it is released.
        s.DirectDraw->SetCooperativeLevel(s.Window, DDSCL_NORMAL | kFpuPreserveBit);
        s.DirectDraw->Release();
        s.DirectDraw = nullptr;
    }
    WriteLog("ＤｉｒｅｃｔＤｒａｗオブジェクトを解放しました\n");
    // Everything below needs the object: a failed re-acquisition is fatal.
    if (AcquireDirectDrawObject(&s.DirectDraw) == -1) {
        s.DirectDraw = nullptr;
        ExitWithFatalError("DirectDraw オブジェクトの作成処理時にエラーが発生しました");
    }
    if (SysState.WindowModeFlag == 1) {
        s.CooperativeFlags = DDSCL_NORMAL | multi;
        if (FAILED(s.DirectDraw->SetCooperativeLevel(s.Window, s.CooperativeFlags | kFpuPreserveBit))) {
            ExitWithFatalError("DirectDrawの協調レベルの設定に失敗しました、ソフトを終了します");
        }
    } else {
        s.CooperativeFlags = DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | multi;
        const HRESULT hr = s.DirectDraw->SetCooperativeLevel(s.Window, s.CooperativeFlags | kFpuPreserveBit);
        // These three answers mean the window already holds the level and are accepted. Any other
        // failure ends the program.
        if (FAILED(hr) && hr != DDERR_EXCLUSIVEMODEALREADYSET && hr != DDERR_HWNDALREADYSET &&
            hr != DDERR_HWNDSUBCLASSED) {
            ExitWithFatalError("DirectDrawの協調レベルの設定に失敗しました、ソフトを終了します");
        }
    }
    // Reset here so a windowed rebuild leaves it 0. It becomes 1 only once a full-screen mode is
    // set.
    s.DisplayModeChanged = 0;
    if (SysState.WindowModeFlag == 0) {
        WriteLog("画面解像度を変更します... ");
        if (!TrySetDisplayMode(requested, requested.refresh)) {
            s.RefreshRate = 0;
            if (!TrySetDisplayMode(requested, 0)) {
                StoreMode(old);
                if (!TrySetDisplayMode(old, 0)) {
                    result = -2;
                    const ModeValues fallback{640, 480, 16, 0};
                    StoreMode(fallback);
                    if (!TrySetDisplayMode(fallback, 0)) {
                        ExitWithFatalError("予期せぬ画面モード変更不能現象が起きました2\n");
                    }
                }
            }
        }
        s.DisplayModeChanged = 1;
        WriteLog("成功しました\n");
    }
    return result;
}

// Same chain as the DirectDraw restart, but through ChangeDisplaySettingsA. Only the first attempt
// uses CDS_FULLSCREEN, and the old mode is retried at its own refresh. Windowed use just returns
// the display to its registry mode.
int SwitchRestartGdi(const ModeValues& requested, const ModeValues& old)
{
    SCREENSTATE& s = ScreenState;
    s.DisplayModeChanged = 0;
    if (SysState.WindowModeFlag == 1) {
        ChangeDisplaySettingsA(nullptr, 0);
        return 0;
    }
    int result = 0;
    if (!TryChangeDisplaySettings(requested, requested.refresh, CDS_FULLSCREEN)) {
        s.RefreshRate = 0;
        if (!TryChangeDisplaySettings(requested, 0, 0)) {
            StoreMode(old);
            if (!TryChangeDisplaySettings(old, old.refresh, 0)) {
                result = -2;
                const ModeValues fallback{640, 480, 16, 0};
                StoreMode(fallback);
                if (!TryChangeDisplaySettings(fallback, 0, 0)) {
                    ExitWithFatalError("予期せぬ画面モード変更不能現象が起きました2\n");
                }
            }
        }
    }
    s.DisplayModeChanged = 1;
    WriteLog("成功しました\n");
    return result;
}

// Times two BltFast and two BitBlt copies of the top-left quarter of the front screen into
// WorkSurface1; for example, 320 x 240 of a 640 x 480 screen. The faster one becomes the surface
// copy method.
void MeasureCopyMethod()
{
    SCREENSTATE& s = ScreenState;
    IDirectDrawSurface7* source = s.FrontViaTempPrimary == 1 ? s.TempPrimarySurface : s.PrimarySurface;
    if (source == nullptr || s.WorkSurface1 == nullptr) return;
    int w = 0;
    int h = 0;
    GetScreenPixelSize(&w, &h);
    RECT rect{0, 0, w / 2, h / 2};
    ULONGLONG start = GetMicrosecondClock(0);
    for (int i = 0; i < 2; ++i) s.WorkSurface1->BltFast(0, 0, source, &rect, 0);
    const ULONGLONG bltFast = GetMicrosecondClock(0) - start;

    HDC workDc = nullptr;
    HDC sourceDc = nullptr;
    s.WorkSurface1->GetDC(&workDc);
    source->GetDC(&sourceDc);
    start = GetMicrosecondClock(0);
    for (int i = 0; i < 2; ++i) BitBlt(workDc, 0, 0, w / 2, h / 2, sourceDc, 0, 0, SRCCOPY);
    const ULONGLONG bitBlt = GetMicrosecondClock(0) - start;
    if (sourceDc != nullptr) source->ReleaseDC(sourceDc);
    if (workDc != nullptr) s.WorkSurface1->ReleaseDC(workDc);

    // A tie picks BitBlt.
    s.CopyMethod = bitBlt <= bltFast ? 1 : 0;
    WriteLogFormat("サーフェス間転送には %s を使用します", s.CopyMethod == 1 ? "BitBlt" : "BltFast");
    WriteLogFormat("BitBlt:%.0lfμs   BltFast:%.0lfμs", static_cast<double>(bitBlt), static_cast<double>(bltFast));
}

// A failed status call leaves in at FALSE, which counts as outside the blank.
bool InVerticalBlank()
{
    BOOL in = FALSE;
    ScreenState.DirectDraw->GetVerticalBlankStatus(&in);
    return in != FALSE;
}

// The beam's waits block in the object instead of polling it: outside the
// blank the beam reaches the blank before its line count wraps, so waiting
// for the blank's beginning ends both polls at the same time.
void WaitBlankBegin()
{
    if (!InVerticalBlank()) ScreenState.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
}

void WaitBlankEnd()
{
    if (InVerticalBlank()) ScreenState.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKEND, nullptr);
}

// Three begin/end cycles settle the beam, then the wait aligns to a blank's beginning. Each trial
// then spans from one blank's beginning to the next, one whole frame. A pass has 4 trials when the
// device already reported a refresh rate, and 20 otherwise; there are at most five passes.
// ScanLineCount comes from the screen height metric, not from the beam.
void MeasureFrameTime()
{
    SCREENSTATE& s = ScreenState;
    const int trialsPerPass = s.MeasuredRefresh != -1 ? 4 : 20;
    s.ScanLineCount = GetSystemMetrics(SM_CYSCREEN);
    WriteLogFormat("スキャンラインの数:%d\n", s.ScanLineCount);
    for (int i = 0; i < 3; ++i) {
        WaitBlankBegin();
        WaitBlankEnd();
    }
    WaitBlankBegin();
    int trials[20] = {};
    ULONGLONG totalMicroseconds = 0;
    int trialCount = 0;
    for (int pass = 1; pass <= 5; ++pass) {
        for (int i = 0; i < trialsPerPass; ++i) {
            const DWORD ms = timeGetTime();
            const ULONGLONG us = GetMicrosecondClock(0);
            WaitBlankEnd();
            WaitBlankBegin();
            // Whole milliseconds per frame: a 60 Hz display gives 16 or 17.
            trials[i] = static_cast<int>(timeGetTime() - ms);
            totalMicroseconds += GetMicrosecondClock(0) - us;
        }
        trialCount += trialsPerPass;
        // The fifth pass is not analysed, so FrameTime keeps what pass four found.
        if (pass == 5) break;
        s.FrameTime = FindRepeatedFrameTime(trials, trialsPerPass);
        // Uses the totals of all passes so far, and only when the device gave no usable rate.
        if (s.MeasuredRefresh == -1) s.MeasuredRefresh = EstimateRefreshRate(totalMicroseconds, trialCount);
        if (s.FrameTime != -1) break;
    }
    if (s.FrameTime != -1) {
        WriteLogFormat("１フレーム当たりの時間は %d msecです", s.FrameTime);
    } else {
        WriteLog("１フレームの時間を正常に取得できませんでした\n");
    }
    for (int i = 0; i < trialsPerPass; ++i) WriteLogFormat("\tTri%02d:%d msec", i, trials[i]);
    // The limit is two thirds of a frame less a margin. For example, 16 ms gives (32 - 4) / 3 = 9
    // ms, and 17 ms gives 10 ms.
    s.VSyncWaitLimit = s.FrameTime == -1 ? -1 : (2 * s.FrameTime - 4) / 3;
}

} // namespace

// Returns the earliest trial whose value appears again later. For example, {17, 16, 17, 16} gives
// 17, while fewer than two trials or all different values give -1.
int FindRepeatedFrameTime(const int* trials, int count)
{
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            if (trials[i] == trials[j]) return trials[i];
        }
    }
    return -1;
}

int EstimateRefreshRate(ULONGLONG totalMicroseconds, int trialCount)
{
    if (trialCount <= 0) return -1;
    const ULONGLONG average = totalMicroseconds / static_cast<ULONGLONG>(trialCount);
    // A beam that answers within a microsecond gives no usable rate.
    if (average == 0) return -1;
    // x is the rate in tenths of a hertz. An average of 16667 us gives 599, then 59 plus 1 for the
    // remainder 9, so 60. A remainder of exactly 5 rounds down.
    const ULONGLONG x = 10000000ull / average;
    return static_cast<int>(x / 10 + (x % 10 > 5 ? 1 : 0));
}

DWORD ModeChangeThrottleSleep(DWORD previous, DWORD now)
{
    // The unsigned difference survives timeGetTime's wrap. Only a previous time ahead of now comes
    // out negative.
    const int elapsed = static_cast<int>(now - previous);
    // Changes are spaced at least 2060 ms apart. For example, 500 ms after the last one the sleep
    // is 1560 ms, and from 2000 ms on it stays at 60 ms.
    if (elapsed >= 2000) return 60;
    // A clock that went backwards counts as a change just made.
    if (elapsed < 0) return 2060;
    return static_cast<DWORD>(2060 - elapsed);
}

namespace {

// A -1 argument keeps the current value. It returns 0 when nothing changes and force is 0, and 0
// before the screen exists. Otherwise it returns the switch's 0, -1 or -2, or -1 when surfaces,
// device or graph manager cannot be made.
int RebuildScreen(int width, int height, int bits, int force, int refresh)
{
    SCREENSTATE& s = ScreenState;
    int cw = 0;
    int ch = 0;
    GetScreenPixelSize(&cw, &ch);
    // Size comes through the reader, which defaults to 640 x 480, but the bits and refresh are
    // taken as stored.
    const ModeValues old{cw, ch, s.ColorBits, s.RefreshRate};
    ModeValues requested{width == -1 ? cw : width, height == -1 ? ch : height, bits == -1 ? s.ColorBits : bits,
                         refresh == -1 ? s.RefreshRate : refresh};
    if (force == 0 && requested.width == old.width && requested.height == old.height && requested.bits == old.bits &&
        requested.refresh == old.refresh) {
        return 0;
    }
    WriteLog("画面モード変更処理を開始します\n");
    IncreaseLogIndent();
    // The default font's face, size and thickness are read before the graph manager goes, so they
    // can be set again once it restarts. This happens only when the read succeeded.
    char defaultFace[FONT_FACE_SIZE] = {};
    int defaultSize = -1;
    int defaultThickness = -1;
    const bool defaultLive = GetFontFaceSizeThick(defaultFace, &defaultSize, &defaultThickness,
                                                  QueryDefaultFontHandle()) == 0;
    // Stored even when the early return follows, so a mode set before the start is what the start
    // builds.
    StoreMode(requested);
    // A started screen whose rebuild stopped part way may have lost its
    // object: the restart below makes it again.
    if ((SysState.InitializeFlag == 0 && SysState.StartupFlag == 0) ||
        (HasScreenLayer() == 0 && s.DirectDrawStarted != 1)) {
        DecreaseLogIndent();
        return 0;
    }
    s.GdiSurfaceState = -1;
    const bool restart = s.DirectDrawStarted == 1;
    const DWORD transColor = DrawState.TransColor;

    const DWORD now = timeGetTime();
    Sleep(ModeChangeThrottleSleep(s.LastModeChangeTime, now));
    s.LastModeChangeTime = timeGetTime();

    // Graphs go before their manager and the device, and the output surfaces go last because the
    // rest is built on them.
    DeleteAllGraphHandles(0);
    EndGraphManager();
    EndGraphicsDevice();
    if (s.Palette != nullptr) {
        s.Palette->Release();
        s.Palette = nullptr;
    }
    ReleaseOutputSurfaces();

    int result = 0;
    if (!restart) {
        result = SwitchFirstStart(requested, old);
    } else {
        DeleteAllBackendSurfaces();
        result = s.GdiOnly == 1 ? SwitchRestartGdi(requested, old) : SwitchRestartDirectDraw(requested, old);
    }

    ReadScreenColorInfo();
    if (SysState.WindowModeFlag == 1 || s.GdiOnly == 1) ApplyModeWindowStyle();
    if (CreateOutputSurfaces() < 0) {
        WriteLog("DirectDrawSurface の初期化に失敗しました\n");
        DecreaseLogIndent();
        return -1;
    }
    // The hardware device is started only when neither GDI-only use nor software rendering is
    // requested or active.
    if (s.GdiOnly != 1 && s.SoftwareStartRequest != 1 && s.SoftwareRendering != 1) {
        if (StartGraphicsDevice() != 0) {
            ReleaseOutputSurfaces();
            DecreaseLogIndent();
            return -1;
        }
    }
    // A failure undoes manager, device and surfaces in reverse order of their creation.
    if (StartGraphManager() != 0) {
        EndGraphManager();
        EndGraphicsDevice();
        ReleaseOutputSurfaces();
        DecreaseLogIndent();
        return -1;
    }
    if (defaultLive) SetDefaultFontSizeThick(defaultFace, defaultSize, defaultThickness);
    SetupDebugConsole();
    CreateScreenPalette();

    // Not measured for software rendering above 8 bits or for GDI-only use.
    if (!(s.SoftwareRendering == 1 && s.ColorBits > 8) && s.GdiOnly != 1) MeasureCopyMethod();

    s.MeasuredRefresh = -1;
    if (SysState.OSCode >= 0x104) {
        HDC dc = GetDC(SysState.MainWindow);
        s.MeasuredRefresh = GetDeviceCaps(dc, VREFRESH);
        ReleaseDC(SysState.MainWindow, dc);
        // A reported rate under 60 counts as unknown, which gives the frame measurement its longer
        // passes.
        if (s.MeasuredRefresh < 60) s.MeasuredRefresh = -1;
    }
    s.FrameTime = -1;
    if (s.GdiOnly != 1 && s.DirectDraw != nullptr) {
        MeasureFrameTime();
    } else {
        // Without a DirectDraw measurement, 60 Hz is assumed and the blank wait has no limit.
        s.MeasuredRefresh = 60;
        s.VSyncWaitLimit = -1;
        s.FrameTime = -1;
    }

    // The transparent color survives only a rebuild of a started screen.
    if (restart) DrawState.TransColor = transColor;
    WriteLog("画面モード変更処理は正常に終了しました\n");
    DecreaseLogIndent();
    PumpMessageLoop();
    // Flip counting starts again from zero in the new mode.
    ResetFlipCounter();
    return result;
}

} // namespace

int RebuildScreenForMode(int width, int height, int bits, int force, int refresh)
{
    const unsigned long refusedBefore = HeapRefusalCount();
    // A rebuild that failed where memory was refused (a surface or an image
    // that could not be made) says so, as one a shortage stopped does.
    auto answer = [&](int result) {
        if (result == -1 && HeapRefusalCount() != refusedBefore) WriteLog(kShortageLine);
        return result;
    };
    // A start-up that runs short is refused by the start itself, which
    // undoes everything it set up.
    if (SysState.StartupFlag == 1) return answer(RebuildScreen(width, height, bits, force, refresh));
    // A shortage leaves the rebuild's log indents unmatched. The saved level lets them be unwound
    // below.
    const int indent = SysState.LogIndent;
    int result = -1;
    if (!RanShortOfMemory([&] { result = answer(RebuildScreen(width, height, bits, force, refresh)); })) return result;
    // The old screen is gone by now; answering -1 lets the caller build it
    // again instead of leaving the program without one.
    while (SysState.LogIndent > indent) DecreaseLogIndent();
    return WriteLog(kShortageLine);
}
