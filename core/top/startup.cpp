// Owns the start-up and shutdown sequences, the system report and COM
// start-up, and installs the shutdown in the fatal exit. Calls the log,
// allocator, main window, message loop, file layer, input, sound, screen,
// movies, network and the kernel's system facts, and installs the hooks
// through which a lower layer calls a higher one.
#include "core/top/startup.h"

#include <zarvo/api.h>
#include "core/base/apilock.h"
#include "core/base/fatalexit.h"
#include "core/file/filefuncs.h"
#include "core/file/packfile.h"
#include "core/file/stream.h"
#include "core/base/format.h"
#include "core/base/inactivewait.h"
#include "core/input/input.h"
#include "core/base/log.h"
#include "core/base/shortage.h"
#include "core/top/mainwindow.h"
#include "core/base/memory.h"
#include "core/top/msgloop.h"
#include "core/base/sysstate.h"
#include "core/top/textinput.h"
#include "core/top/windowmode.h"
#include "graphics/backend.h"
#include "graphics/debugconsole.h"
#include "core/base/text.h"
#include "core/base/version.h"
#include "graphics/drawstate.h"
#include "graphics/font/font.h"
#include "graphics/graph.h"
#include "graphics/graph_movie.h"
#include "graphics/screen.h"
#include "graphics/screen_window.h"
#include "movie/movie.h"
#include "movie/theora.h"
#include "network/network.h"
#include "platform/com/com.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/system.h"
#include "platform/winmm/timer.h"
#include "platform/winsock/winsock.h"
#include "sound/music.h"
#include "sound/soundsystem.h"

#include <cstring>

namespace {

// What a failing start-up had set up, so the failure can undo it (input
// devices join here when they start in the sequence, and are ended first).
struct StartupProgress {
    bool Com = false;
    bool Window = false;
    bool Input = false;
    bool Sound = false;
    bool Screen = false;
    // The allocations refused before the start: a start that failed after
    // more were refused failed for memory.
    unsigned long RefusedBefore = 0;
};

constexpr const char* kMemoryExitReason =
    "Memory ran out as the program started, so it ends; Log.txt in the folder it started in says where.\n";

// `reason` is the refusal's line for the user, or null when the step that
// failed wrote its own; a start that ran short of memory (`shortage`, or an
// allocation refused since it began) says so instead.
int FailStartup(const StartupProgress& progress, const char* reason = nullptr, bool shortage = false)
{
    if (shortage || HeapRefusalCount() != progress.RefusedBefore) {
        WriteLogFormat("メモリの確保に失敗しました in %s", "StartLibrary");
        reason = kMemoryExitReason;
    }
    if (reason != nullptr) WriteExitReason(reason);
    // The shutdown does nothing here (the library is not marked started).
    RunShutdownSequence();
    // Undo this start-up's own steps, newest first, so the next one can run.
    if (progress.Screen) EndScreenSystem();
    if (progress.Sound) ShutdownSoundSystem();
    if (progress.Input) TerminateInput();
    if (progress.Window) CloseMainWindow();
    if (progress.Com && SysState.ComInitFlag == 1) {
        CoUninitialize();
        SysState.ComInitFlag = 0;
    }
    SysState.StartupFlag = 0;
    return -1;
}

// A start that ran short of memory once the library was marked started: the
// shutdown undoes all of it.
int RefuseStartedStartup()
{
    WriteLogFormat("メモリの確保に失敗しました in %s", "StartLibrary");
    WriteExitReason(kMemoryExitReason);
    RunShutdownSequence();
    SysState.StartupFlag = 0;
    return -1;
}

bool IsDisplay24Bit()
{
    HDC dc = GetDC(nullptr);
    int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    ReleaseDC(nullptr, dc);
    return bits == 24;
}

void ReportOperatingSystem()
{
    WriteLog("ＯＳ  ");
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    GetVersionExA(&info);
    char name[64];
    CopyText(name, "Windows");
    if (info.dwPlatformId == VER_PLATFORM_WIN32s) {
        AppendText(name, "3.1");
        SysState.OSCode = 0;
    } else if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (info.dwMinorVersion == 0) {
            AppendText(name, "95");
            if (info.szCSDVersion[0] == 'C') AppendText(name, "OSR2");
            SysState.OSCode = 1;
        } else if (info.dwMinorVersion == 10) {
            AppendText(name, "98");
            if (info.szCSDVersion[0] == 'A') AppendText(name, "SE");
            SysState.OSCode = 2;
        } else if (info.dwMinorVersion == 90) {
            AppendText(name, "Me");
            SysState.OSCode = 3;
        }
    } else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (info.dwMajorVersion == 3) {
            AppendText(name, "NT 3.51");
            SysState.OSCode = 0x104;
        } else if (info.dwMajorVersion == 4) {
            AppendText(name, "4.0");
            SysState.OSCode = 0x105;
        } else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 0) {
            AppendText(name, "2000");
            SysState.OSCode = 0x106;
        } else if (info.dwMajorVersion == 5 && info.dwMinorVersion == 1) {
            AppendText(name, "XP");
            SysState.OSCode = 0x107;
        } else if (info.dwMajorVersion == 6) {
            AppendText(name, "Vista");
            SysState.OSCode = 0x108;
        }
    }
    FormatToBuffer(SysState.OSText, sizeof SysState.OSText, "%s ( Build %d %s )", name,
                   static_cast<int>(info.dwBuildNumber), info.szCSDVersion);
    char host[128];
    GetHostSystemName(host, sizeof host);
    if (host[0] != '\0') {
        WriteLogFormat("%s  [%s]", SysState.OSText, host);
    } else {
        WriteLogFormat("%s", SysState.OSText);
    }
}

void ReportProcessor()
{
    SysState.MMXFlag = 0;
    int level = 0;
    char vendor[13] = {};
    char brand[49] = {};
    int tsc = 0;
    if (IsCpuidAvailable()) {
        DWORD r[4];
        ExecuteCpuid(0, r);
        std::memcpy(vendor, &r[1], 4);
        std::memcpy(vendor + 4, &r[3], 4);
        std::memcpy(vendor + 8, &r[2], 4);
        level = 1;
        ExecuteCpuid(1, r);
        const DWORD features = r[3];
        tsc = (features >> 4) & 1;
        ExecuteCpuid(0x80000000u, r);
        if (r[0] >= 0x80000004u) {
            for (DWORD f = 0; f < 3; ++f) {
                ExecuteCpuid(0x80000002u + f, r);
                std::memcpy(brand + f * 16, r, 16);
            }
        }
        if (features & (1u << 23)) {
            level = 3;
            if (features & (1u << 25)) {
                level = 4;
                if (features & (1u << 26)) level = 5;
            }
        }
    }

    SysState.TSCFlag = tsc;
    if (tsc == 1) {
        ULONGLONG before = ReadTimeStampCounter();
        // The counter runs on while the thread sleeps: the 100 ms need no spinning.
        const DWORD start = timeGetTime();
        for (DWORD elapsed = 0; elapsed < 100; elapsed = timeGetTime() - start) Sleep(100 - elapsed);
        ULONGLONG d = ReadTimeStampCounter() - before;
        SysState.TSCFrequency = d * 10;
        SysState.CPUSpeed = static_cast<DWORD>(static_cast<double>(d) * 0.00001);
        WriteLogFormat("ＣＰＵ動作速度：大体%.2fGHz", SysState.CPUSpeed * 0.001);
    }

    switch (level) {
    case 0:
        WriteLog("ＣＰＵＩＤ命令は使えません\n");
        return;
    case 1:
        WriteLog("ＭＭＸは使えません\n");
        break;
    case 3:
        WriteLog("ＭＭＸ命令を使用します\n");
        SysState.MMXFlag = 1;
        break;
    case 4:
        WriteLog("ＭＭＸ命令を使用します\n");
        WriteLog("ＳＳＥ命令が使用可能です\n");
        SysState.MMXFlag = 1;
        SysState.SSEFlag = 1;
        break;
    default:
        WriteLog("ＭＭＸ命令を使用します\n");
        WriteLog("ＳＳＥ命令が使用可能です\n");
        WriteLog("ＳＳＥ２命令が使用可能です\n");
        SysState.MMXFlag = 1;
        SysState.SSEFlag = 1;
        SysState.SSE2Flag = 1;
        break;
    }

    char line[64];
    FormatToBuffer(line, sizeof line, "ＣＰＵベンダ：%.4s%.4s%.4s\n", vendor, vendor + 4, vendor + 8);
    WriteLog(line);
    if (brand[0] != '\0') {
        WriteLogFormat("ＣＰＵ名：%s", brand);
        CopyText(SysState.CPUName, brand);
    }
}

} // namespace

int InitializeCom()
{
    if (SysState.ComInitFlag == 1) return -1;
    WriteLog("ＣＯＭの初期化... ");
    if (FAILED(CoInitialize(nullptr))) {
        WriteLog("ＣＯＭの初期化に失敗しました\n");
        return -1;
    }
    WriteLog("成功しました\n");
    SysState.ComInitFlag = 1;
    return 0;
}

int WriteSystemReport()
{
    WriteLog("システムの情報を出力します\n");
    IncreaseLogIndent();
    WriteLogFormat("ＺＡＲＶＯ Ver%s", GetLibraryVersionText());
    ReportOperatingSystem();

    TIMECAPS caps{};
    timeGetDevCaps(&caps, sizeof caps);
    timeBeginPeriod(caps.wPeriodMin);

    ReportProcessor();
    DecreaseLogIndent();
    return 0;
}

void InstallUpwardHooks()
{
    // The wait runs in core's base, under the message loop, the GDI surface
    // and the graph surfaces it calls.
    InstallInactiveWaitHooks({ServiceMessageLoop, IsGDISurfaceShown, ReloadAllGraphSurfaces});
    // The window belongs to core's top, above the screen that restyles it.
    InstallScreenWindowHooks({ApplyWindowStyle});
    // Movies draw into graphs, so graphs reach movies only through the hook.
    InstallGraphMovieService({OpenMovie, DisposeMovieHandle, GetMovieRecord, GetMoviePicture, SetMovieFrameCallback,
                              RestoreMovieSurfaces, RefreshMovieFrame, ReopenAllMovieStreams});
}

namespace {

int RunStartupSteps(StartupProgress& progress)
{
    // The software renderer asked for starts as itself: trying Direct3D first
    // would fail, fall back and wait out the gap between two mode changes.
    if (GetSoftwareStartRequest() == 1 || IsGraphicsDeviceWanted() == 0) SwitchRenderingBackend(0);
    InitTheoraColorTables();
    ResetArchiveTables();
    SelectFileFunctionTable(nullptr);
    CreateLogFileIn(GetFileFunctionTable()->GetDir);

    if (SysState.NoWindow != 1) {
        if ((IsDisplay24Bit() && SysState.WindowModeFlag == 1) || GetRequestedColorBits() == 24) {
            WriteLog("ＺＡＲＶＯは２４ビットカラーモードに対応していません\n");
            WriteExitReason("The screen cannot be 24 bits per pixel, so the program ends; set the display (or the "
                                "program's screen mode) to 16 or 32 bits.\n");
            SysState.StartupFlag = 0;
            return -1;
        }
    }

    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    SysState.PerfCounterFrequency = static_cast<ULONGLONG>(frequency.QuadPart);
    SysState.PerfCounterFlag = frequency.QuadPart != 0 ? 1 : 0;

    WriteSystemReport();

    if (SysState.OSCode == 0x108) SetFrontViaTempPrimary(1);
    FillStreamFunctionTables();
    SetGraphRestoreFunction(nullptr);

    if (InitializeCom() == -1) return FailStartup(progress);
    progress.Com = true;
    if (CreateMainWindow() == -1) return FailStartup(progress);
    progress.Window = true;

    ClearHttpRequestTable();

    if (SysState.SkipInput != 1) {
        if (InitializeInput() == -1) return FailStartup(progress);
        progress.Input = true;
    }
    if (SysState.SkipSound != 1) progress.Sound = StartupSoundSystem() == 0;
    if (SysState.SkipGraphics != 1) {
        progress.Screen = true;
        if (StartScreenSystem(SysState.MainWindow) < 0) {
            return FailStartup(progress, "The screen could not be set up, so the program ends; Log.txt in the folder "
                                         "it started in says why.\n");
        }
    }
    InitTextInput();

    SysState.InitializeFlag = 1;

    SetFlipVSyncWait(1);
    if (SysState.WindowModeFlag == 0 && SysState.UserWindowFlag == 0) {
        ForceWindowForeground(SysState.MainWindow, 1);
    }
    SetupDebugConsole();
    SwitchDrawTarget(DRAWTARGET_BACK);
    SwitchDrawTarget(DRAWTARGET_FRONT);
    if (SysState.SkipGraphics != 1) WarmUpGraphs();

    // A start that ran short of memory is refused even where its steps went
    // on without what they could not make: the program starts whole or not
    // at all.
    if (HeapRefusalCount() != progress.RefusedBefore) return RefuseStartedStartup();
    SysState.StartupFlag = 0;
    return 0;
}

} // namespace

int RunStartupSequence()
{
    InstallUpwardHooks();
    if (SysState.InitializeFlag == 1) return 0;
    SetFatalExitShutdown(RunShutdownSequence);
    SysState.StartupFlag = 1;
    StartupProgress progress;
    progress.RefusedBefore = HeapRefusalCount();
    const int indent = SysState.LogIndent;
    int result = -1;
    if (!RanShortOfMemory([&] { result = RunStartupSteps(progress); })) return result;
    // Memory that ran out where a container below throws refuses the start
    // as any other failure does: what it set up goes, and the process goes on.
    while (SysState.LogIndent > indent) DecreaseLogIndent();
    if (SysState.InitializeFlag == 1) return RefuseStartedStartup();
    return FailStartup(progress, nullptr, true);
}

int RunShutdownSequence()
{
    if (SysState.InitializeFlag == 0) return 0;
    SysState.EndingState = 1;
    // The steps below go on past a refused allocation, so the end completes;
    // the log still has to say that memory ran short.
    const unsigned long refusedBefore = HeapRefusalCount();

    if (SysState.ConsoleFontCreated == 1) {
        if (SysState.ConsoleFontDeleted != 1) DestroyFontHandle(SysState.ConsoleFontHandle);
        SysState.ConsoleFontDeleted = 1;
        SysState.ConsoleFontHandle = -1;
        SysState.ConsoleFontCreated = 0;
    }

    CloseAllHttpHandles();
    ShutdownNetWork();

    EndBackgroundMusic();
    EndScreenSystem();
    TerminateInput();
    ShutdownSoundSystem();

    CloseMainWindow();

    if (SysState.ComInitFlag == 1) {
        CoUninitialize();
        WriteLog("ＣＯＭを終了... 完了\n");
        SysState.ComInitFlag = 0;
    }

    DropAllGraphImageHandles();

    SysState.InitializeFlag = 0;

    if (SysState.NoWindow != 1) {
        while (ServiceMessageLoop() == 0 && SysState.QuitFlag == 0) {
        }
    }

    SetLastError(0);
    GetFileFunctionTable()->SetDir(SysState.StartDirectory);
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) WriteLog("起動時のフォルダに戻るためのメモリの確保に失敗しました\n");
    ShutdownArchiveLayer();

    if (HeapRefusalCount() != refusedBefore) WriteLog("終了処理中にメモリの確保に失敗しました\n");
    DumpMemoryBlocks();
    return 0;
}
