// Owns SCREENSTATE: the DirectDraw object and its report, the clipper, the
// screen's pixel format, cooperative level and display mode, and the
// accessors. Calls platform/ddraw, platform/gdi, platform/com, the window
// layer and the log; surfaces live in screen_surfaces.cpp.
#include "graphics/screen.h"

#include "core/base/log.h"
#include "core/base/fatalexit.h"
#include "core/base/sysstate.h"
#include "graphics/drawstate.h"
#include "platform/com/com.h"
#include "platform/gdi/gdi.h"
#include "platform/window/keyboard.h"

#include <cstdio>
#include <cstring>

// The single screen record that every function here reads and writes. GdiOnly == 1 selects the GDI
// path, where no DirectDraw object is used.
SCREENSTATE ScreenState;

namespace {

// The FPU-preserve setting of the system block; this system never sets it.
constexpr DWORD kFpuPreserveBit = 0;

// DDSCL_NORMAL combined with kFpuPreserveBit, which is 0. It is the level used for the window and
// for leaving exclusive mode.
DWORD NormalCooperativeFlags()
{
    return DDSCL_NORMAL | kFpuPreserveBit;
}

// The overlay candidates the start's probe tries, in order.
DDPIXELFORMAT MakeOverlayFormat(int index)
{
    // dwSize is filled as DirectDraw requires. Indices 0 and 1 give FOURCC formats, 2 gives a
    // 16-bit 5-5-5 RGB layout, and 3 or any other index gives 5-6-5.
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    switch (index) {
    case 0:
        pf.dwFlags = DDPF_FOURCC;
        pf.dwFourCC = 0x59565955;  // UYVY
        break;
    case 1:
        pf.dwFlags = DDPF_FOURCC;
        pf.dwFourCC = 0x32595559;  // YUY2
        break;
    case 2:
        pf.dwFlags = DDPF_RGB;
        pf.dwRGBBitCount = 16;
        pf.dwRBitMask = 0x7C00;
        pf.dwGBitMask = 0x3E0;
        pf.dwBBitMask = 0x1F;
        break;
    default:
        pf.dwFlags = DDPF_RGB;
        pf.dwRGBBitCount = 16;
        pf.dwRBitMask = 0xF800;
        pf.dwGBitMask = 0x7E0;
        pf.dwBBitMask = 0x1F;
        break;
    }
    return pf;
}

// Built once during static initialisation; GetOverlayPixelFormat hands out pointers into it.
DDPIXELFORMAT g_overlayFormats[4] = {MakeOverlayFormat(0), MakeOverlayFormat(1), MakeOverlayFormat(2),
                                     MakeOverlayFormat(3)};

} // namespace

int HasScreenLayer()
{
    // A screen layer exists once a DirectDraw object is held or the GDI path is chosen.
    return (ScreenState.GdiOnly == 1 || ScreenState.DirectDraw != nullptr) ? 1 : 0;
}

// Creates DirectDraw through COM and initialises it for the default device, logging each step. A
// creation failure returns WriteLog's result; an initialisation failure releases the object and
// returns -1. On success the object goes to *out, already set to the normal cooperative level on
// the main window; that call's result is not checked.
int AcquireDirectDrawObject(IDirectDraw7** out)
{
    SCREENSTATE& s = ScreenState;
    WriteLog("DirectDraw オブジェクトの取得を行います....  ");
    IDirectDraw7* dd = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DirectDraw7, nullptr, 7, IID_IDirectDraw7, reinterpret_cast<void**>(&dd))) ||
        dd == nullptr) {
        return WriteLog("オブジェクトの取得に失敗しました\n");
    }
    WriteLog("成功\n");
    WriteLog("引き続き初期化処理... ");
    if (FAILED(dd->Initialize(nullptr))) {
        WriteLog("DirectDrawオブジェクトの初期化に失敗しました\n");
        dd->Release();
        return -1;
    }
    WriteLog("初期化に成功しました\n");
    WriteLog("ビデオカードの情報\n");
    IncreaseLogIndent();
    // Asking the driver is slow on some systems, so only a start with Shift held does.
    if (GetKeyState(static_cast<int>(VK_SHIFT)) < 0) {
        DDDEVICEIDENTIFIER2 id{};
        dd->GetDeviceIdentifier(&id, 0);
        // The 64-bit driver version splits into four 16-bit parts, high word of the high half
        // first. Example: a high half of 0x00060014 prints as 6.20, followed by the low half's two
        // parts.
        const auto high = static_cast<DWORD>(static_cast<unsigned long long>(id.liDriverVersion.QuadPart) >> 32);
        const auto low = static_cast<DWORD>(id.liDriverVersion.QuadPart);
        WriteLogFormat("ビデオカードドライバ:%s バージョン:%u.%u.%u.%u ", id.szDriver, high >> 16, high & 0xFFFF,
                       low >> 16, low & 0xFFFF);
        WriteLogFormat("ドライバ記述:%s \n", id.szDescription);
        std::snprintf(s.VideoDriver, sizeof s.VideoDriver, "%s", id.szDriver);
        std::snprintf(s.VideoDescription, sizeof s.VideoDescription, "%s", id.szDescription);
        DDSCAPS2 caps{};
        caps.dwCaps = DDSCAPS_VIDEOMEMORY;
        DWORD total = 0, available = 0;
        dd->GetAvailableVidMem(&caps, &total, &available);
        WriteLogFormat("ビデオメモリ総量:%.2fMB ビデオメモリ空き容量:%.2fMB", total / 1048576.0, available / 1048576.0);
        s.VideoMemoryFree = available;
        s.VideoMemoryTotal = total;
    } else {
        // Without the query, the driver strings are emptied and video memory reads as 16777216
        // bytes total and 0 free.
        s.VideoDriver[0] = '\0';
        s.VideoDescription[0] = '\0';
        s.VideoMemoryFree = 0;
        s.VideoMemoryTotal = 16777216;
    }
    DecreaseLogIndent();
    dd->SetCooperativeLevel(SysState.MainWindow, NormalCooperativeFlags());
    *out = dd;
    return 0;
}

int CreateWindowClipper(IDirectDraw7* dd, IDirectDrawClipper** out, HWND window)
{
    *out = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    // *out was cleared first, so any failure leaves it null. A clipper created before SetHWnd
    // failed is released.
    if (dd == nullptr || FAILED(dd->CreateClipper(0, &clipper, nullptr)) || FAILED(clipper->SetHWnd(0, window))) {
        if (clipper != nullptr) clipper->Release();
        return WriteLog("ＤｉｒｅｃｔＤｒａｗＣｌｉｐｐｅｒオブジェクトの作成に失敗しました\n");
    }
    *out = clipper;
    return 0;
}

int CreateScreenClipper()
{
    SCREENSTATE& s = ScreenState;
    // Without DirectDraw, as on the GDI path, there is no clipper to make and 0 is returned. A
    // failed creation ends the program.
    if (s.DirectDraw == nullptr) return 0;
    if (CreateWindowClipper(s.DirectDraw, &s.Clipper, s.Window) == -1) {
        ExitWithFatalError("クリッパーオブジェクトの作成失敗しました");
    }
    return 0;
}

int ReleaseScreenClipper()
{
    if (ScreenState.Clipper != nullptr) {
        ScreenState.Clipper->Release();
        ScreenState.Clipper = nullptr;
    }
    return 0;
}

int ReadScreenColorInfo()
{
    SCREENSTATE& s = ScreenState;
    // The GDI path has no display mode to read. ColorBits is forced to 16 or 32, and the records
    // come from the memory-image singletons, with FormatKind 0 for RGB565 and 2 for XRGB8888.
    if (s.GdiOnly == 1) {
        if (s.ColorBits != 16 && s.ColorBits != 32) s.ColorBits = 16;
        const int format = s.ColorBits == 16 ? MEMIMG_FORMAT_RGB565 : MEMIMG_FORMAT_XRGB8888;
        s.ColorFormat = *LookupMemImgColorFormat(format, 0, 0);
        s.PixelFormat = *LookupMemImgDDPixelFormat(format, 0, 0);
        s.FormatKind = s.ColorBits == 16 ? 0 : 2;
        return 0;
    }
    if (s.DirectDraw == nullptr) return 0;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    // Otherwise the current display mode's pixel format is copied and converted into ColorFormat.
    // FormatKind is then chosen from the RGB masks: 0 for 5-6-5, 1 for 5-5-5, 2 for 8-8-8, and 3
    // for any other layout.
    s.DirectDraw->GetDisplayMode(&desc);
    s.PixelFormat = desc.ddpfPixelFormat;
    SetColorFormatFromDDPixelFormat(&s.PixelFormat, &s.ColorFormat);
    WriteLog("カラー情報\n");
    IncreaseLogIndent();
    WriteLogFormat("ALPHA:%08x RED:%08x GREEN:%08x BLUE:%08x", s.ColorFormat.AlphaMask, s.ColorFormat.RedMask,
                   s.ColorFormat.GreenMask, s.ColorFormat.BlueMask);
    DecreaseLogIndent();
    s.ColorBits = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount);
    const DWORD r = s.ColorFormat.RedMask;
    const DWORD g = s.ColorFormat.GreenMask;
    const DWORD b = s.ColorFormat.BlueMask;
    if (r == 0xF800 && g == 0x7E0 && b == 0x1F) {
        s.FormatKind = 0;
    } else if (r == 0x7C00 && g == 0x3E0 && b == 0x1F) {
        s.FormatKind = 1;
    } else if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF) {
        s.FormatKind = 2;
    } else {
        s.FormatKind = 3;
    }
    return 0;
}

int SwitchDisplayMode(IDirectDraw7* dd, int desktopWidth, int desktopHeight, int width, int height, int bits,
                      int* outBits, DWORD* outCooperativeFlags, int windowed, int* modeChanged, HWND window)
{
    SCREENSTATE& s = ScreenState;
    // Multithreaded cooperation is added, only when requested, to both the windowed and the
    // full-screen level.
    const DWORD multi = s.MultiThreadRequest == 1 ? DDSCL_MULTITHREADED : 0;
    WriteLogFormat("画面モードの変更処理を開始します %u x %u  %u bit ", static_cast<unsigned>(width),
                   static_cast<unsigned>(height), static_cast<unsigned>(bits));
    IncreaseLogIndent();
    if (s.MultiThreadRequest == 1) WriteLog("協調レベルはマルチスレッド対応にします\n");

    if (windowed == 1) {
        WriteLog("ウインドウモードにします\n");
        // A window larger than the desktop ends the program. A full-screen mode set earlier is
        // then undone through GDI or DirectDraw.
        if (width > desktopWidth || height > desktopHeight) {
            ExitWithFatalError("デスクトップ画面のサイズが足りません、ソフトを終了します");
        }
        if (*modeChanged == 1) {
            WriteLog("フルスクリーンモードから抜けます\n");
            if (s.GdiOnly == 1) {
                ChangeDisplaySettingsA(nullptr, 0);
            } else if (dd != nullptr) {
                dd->RestoreDisplayMode();
            }
            *modeChanged = 0;
        }
        // Desktop depth is bits per pixel times planes. A 24-bit desktop returns -1; any other
        // depth is reported through outBits.
        HDC dc = GetDC(nullptr);
        const int desktopBits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
        ReleaseDC(nullptr, dc);
        if (desktopBits == 24) {
            DecreaseLogIndent();
            return -1;
        }
        if (outBits != nullptr) *outBits = desktopBits;
        if (s.GdiOnly != 1) {
            if (dd == nullptr || FAILED(dd->SetCooperativeLevel(window, NormalCooperativeFlags() | multi))) {
                ExitWithFatalError("DirectDrawの協調レベルの設定に失敗しました、ソフトを終了します");
            }
        }
        // outCooperativeFlags records the level chosen, which EndFullScreenDisplayMode later tests
        // for DDSCL_EXCLUSIVE.
        if (outCooperativeFlags != nullptr) *outCooperativeFlags = DDSCL_NORMAL | multi;
        WriteLog("画面モードの変更は正常に終了しました \n");
        DecreaseLogIndent();
        return 0;
    }

    // Full screen refuses 24 bits, restoring the log indent before returning -1.
    if (bits == 24) {
        DecreaseLogIndent();
        return -1;
    }
    WriteLog("画面解像度を変更します... ");
    if (s.GdiOnly != 1) {
        HRESULT hr = dd != nullptr ? dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN |
                                                                          kFpuPreserveBit | multi)
                                   : DDERR_INVALIDOBJECT;
        // Failing to get exclusive full-screen cooperation ends the program, unless DirectDraw
        // reports the exclusive mode or window as already set or the window as subclassed. A null
        // dd also ends it here, so dd is non-null once the mode is set below.
        if (FAILED(hr) && hr != DDERR_EXCLUSIVEMODEALREADYSET && hr != DDERR_HWNDALREADYSET &&
            hr != DDERR_HWNDSUBCLASSED) {
            ExitWithFatalError("DirectDrawの協調レベルの設定に失敗しました、ソフトを終了します");
        }
        if (outCooperativeFlags != nullptr) *outCooperativeFlags = DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | multi;
    }
    bool ok;
    if (s.GdiOnly != 1) {
        // The mode is first tried at RefreshRate. On failure RefreshRate is reset to 0 and the
        // mode retried at the default rate, so later calls also use the default.
        ok = SUCCEEDED(dd->SetDisplayMode(width, height, bits, s.RefreshRate, 0));
        if (!ok) {
            s.RefreshRate = 0;
            ok = SUCCEEDED(dd->SetDisplayMode(width, height, bits, 0, 0));
        }
    } else {
        // The GDI path requests a full-screen change with the same rate fallback, retrying with
        // flags 0 and no frequency field.
        DEVMODEA mode{};
        mode.dmSize = sizeof mode;
        mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
        mode.dmBitsPerPel = bits;
        mode.dmPelsWidth = width;
        mode.dmPelsHeight = height;
        if (s.RefreshRate != 0) {
            mode.dmFields |= DM_DISPLAYFREQUENCY;
            mode.dmDisplayFrequency = s.RefreshRate;
        }
        ok = ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL;
        if (!ok) {
            s.RefreshRate = 0;
            mode.dmFields &= ~DM_DISPLAYFREQUENCY;
            mode.dmDisplayFrequency = 0;
            ok = ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL;
        }
    }
    // Every return path restores the log indent. On success modeChanged is set to 1, so later
    // windowed or restore calls know to undo the change.
    if (!ok) {
        WriteLog("画面モードの変更に失敗しました\n");
        DecreaseLogIndent();
        return -1;
    }
    if (outBits != nullptr) *outBits = bits;
    *modeChanged = 1;
    WriteLog("成功しました\n");
    WriteLog("画面モードの変更は正常に終了しました \n");
    DecreaseLogIndent();
    return 0;
}

int EndFullScreenDisplayMode()
{
    SCREENSTATE& s = ScreenState;
    // GDI resets to the registry mode. DirectDraw restores only when the last recorded cooperative
    // flags were exclusive, and returns -1 without an object.
    if (s.GdiOnly == 1) {
        ChangeDisplaySettingsA(nullptr, 0);
    } else {
        if (s.DirectDraw == nullptr) return -1;
        if (s.CooperativeFlags & DDSCL_EXCLUSIVE) {
            s.DirectDraw->SetCooperativeLevel(s.Window, NormalCooperativeFlags());
            s.DirectDraw->RestoreDisplayMode();
        }
        s.DisplayModeChanged = 0;
    }
    WriteLog("画面モードを元に戻す処理は正常に終了しました\n");
    return 0;
}

int RestoreDesktopDisplayMode()
{
    SCREENSTATE& s = ScreenState;
    // Nothing is done in window mode or when no mode change is recorded.
    if (SysState.WindowModeFlag == 1 || s.DisplayModeChanged != 1) return 0;
    if (s.GdiOnly == 1) {
        ChangeDisplaySettingsA(nullptr, 0);
    } else if (s.DirectDraw != nullptr) {
        s.DirectDraw->SetCooperativeLevel(s.Window, NormalCooperativeFlags());
        s.DirectDraw->RestoreDisplayMode();
        s.DisplayModeChanged = 0;
    }
    return 0;
}

int ReapplyDisplayMode()
{
    SCREENSTATE& s = ScreenState;
    int dw = 0;
    int dh = 0;
    int db = 0;
    // Re-runs SwitchDisplayMode with the current desktop metrics, screen size and colour bits,
    // writing the flags and change state back into ScreenState. Its result is ignored.
    GetDesktopMetrics(&dw, &dh, &db);
    int w = 0;
    int h = 0;
    GetScreenPixelSize(&w, &h);
    SwitchDisplayMode(s.DirectDraw, dw, dh, w, h, s.ColorBits, nullptr, &s.CooperativeFlags, SysState.WindowModeFlag,
                      &s.DisplayModeChanged, s.Window);
    return 0;
}

int StoreSoftwareStartRequest(int flag)
{
    // The GDI path always forces a software start, whatever flag is passed.
    ScreenState.SoftwareStartRequest = ScreenState.GdiOnly == 1 ? 1 : flag;
    return 0;
}

void RequestSoftwareStartBeforeScreen(int software)
{
    // Takes effect only before a DirectDraw object exists; afterwards the stored request stays as
    // it was.
    if (ScreenState.DirectDraw == nullptr) ScreenState.SoftwareStartRequest = software;
}

int SetFrontViaTempPrimary(int flag)
{
    // Ignored once DirectDraw exists. When set, GetFrontScreenSurface returns the temporary
    // primary and GetFrontScreenRect skips the client offset.
    if (ScreenState.DirectDraw == nullptr) ScreenState.FrontViaTempPrimary = flag;
    return 0;
}

int GetScreenPixelSize(int* width, int* height)
{
    // A size of 0 means unset and reads as 640 by 480.
    if (width != nullptr) *width = ScreenState.Width == 0 ? 640 : ScreenState.Width;
    if (height != nullptr) *height = ScreenState.Height == 0 ? 480 : ScreenState.Height;
    return 0;
}

IDirectDrawSurface7* GetCurrentDrawSurface()
{
    return ScreenState.DrawSurface;
}

IDirectDrawSurface7* GetFrontScreenSurface()
{
    return ScreenState.FrontViaTempPrimary == 1 ? ScreenState.TempPrimarySurface : ScreenState.PrimarySurface;
}

IDirectDrawSurface7* GetBackScreenSurface()
{
    return ScreenState.BackSurface;
}

IDirectDrawSurface7* GetWorkSurface()
{
    return ScreenState.WorkSurface1;
}

int GetFrontScreenRect(RECT* out)
{
    int w = 0;
    int h = 0;
    GetScreenPixelSize(&w, &h);
    *out = RECT{0, 0, w, h};
    // For the real primary, the rect is shifted by the origin of SysState.WindowClientRect.
    // Example: a 640 by 480 screen with client origin (100, 50) gives {100, 50, 740, 530}.
    if (ScreenState.FrontViaTempPrimary != 1) {
        const RECT& c = SysState.WindowClientRect;
        out->left += c.left;
        out->right += c.left;
        out->top += c.top;
        out->bottom += c.top;
    }
    return 0;
}

int IsDrawingToWindowPrimary()
{
    // 1 only in window mode when drawing goes straight to the primary surface.
    return (SysState.WindowModeFlag == 1 && ScreenState.DrawSurface != nullptr &&
            ScreenState.DrawSurface == ScreenState.PrimarySurface)
               ? 1
               : 0;
}

IDirectDraw7* GetDirectDrawInterface()
{
    return ScreenState.DirectDraw;
}

int IsDirectDrawInUse()
{
    return ScreenState.GdiOnly == 1 ? 0 : 1;
}

int GetRequestedColorBits()
{
    // 0 means unset and reads as 16.
    return ScreenState.RequestedColorBits == 0 ? 16 : ScreenState.RequestedColorBits;
}

int IsDisplayModeChanged()
{
    return ScreenState.DisplayModeChanged;
}

const COLORFMT* GetScreenColorFormatRecord()
{
    return &ScreenState.ColorFormat;
}

const DDPIXELFORMAT* GetScreenDDPixelFormat()
{
    return &ScreenState.PixelFormat;
}

const DDPIXELFORMAT* GetOverlayPixelFormat()
{
    int w = 0;
    int h = 0;
    GetScreenPixelSize(&w, &h);
    const int index = ScreenState.OverlayFormat;
    // Overlay formats are offered only for screens at least 640 by 400 and for an index within the
    // four-entry table.
    if (w < 640 || h < 400 || index < 0 || index > 3) return nullptr;
    return &g_overlayFormats[index];
}

int IsGDISurfaceShown()
{
    return ScreenState.GdiSurfaceRequest;
}

int GetSoftwareStartRequest()
{
    return ScreenState.SoftwareStartRequest;
}
