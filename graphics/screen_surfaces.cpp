// Owns the output surfaces of SCREENSTATE and their software images: their
// creation, release and restore, the 8-bit palette, surface copies, the
// front-screen copy timer and the transfers between the displayed front
// screen and its image. Calls platform/ddraw, platform/gdi, the window layer,
// the MEMIMG layer and the drawing state.
#include "graphics/screen.h"
#include "graphics/screen_dib.h"

#include "core/base/log.h"
#include "core/base/fatalexit.h"
#include "core/base/sysstate.h"
#include "graphics/drawstate.h"
#include "graphics/image/convert.h"
#include "graphics/imagesurface.h"
#include "platform/gdi/gdi.h"
#include "platform/window/window.h"

#include <cstring>
#include <initializer_list>

namespace {

// Wraps the fatal exit so the palette code calls one short name; the text passed in becomes the
// fatal message.
void Fatal(const char* text)
{
    ExitWithFatalError(text);
}

DWORD BackgroundScreenColor()
{
    // Converts the system background colour to the value the screen surfaces store, so a colour
    // fill paints it directly.
    return static_cast<DWORD>(
        ConvertRGBToScreenColor(SysState.BackgroundRed, SysState.BackgroundGreen, SysState.BackgroundBlue));
}

void FillSurfaceWithBackground(IDirectDrawSurface7* surface)
{
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = BackgroundScreenColor();
    // With no rectangles the fill covers the whole surface, and DDBLT_WAIT makes the call wait for
    // the blitter instead of failing while it is busy.
    surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
}

void ReleaseSurface(IDirectDrawSurface7*& surface)
{
    // Releases the surface and clears the caller's pointer, so a second call on the same field
    // does nothing; ReleaseOutputSurfaces relies on this when it releases the back surface twice.
    if (surface != nullptr) {
        surface->Release();
        surface = nullptr;
    }
}

int SoftwareImageFormat()
{
    // A requested depth of 16 gives RGB565, and any other depth, 24 or 32 for example, gives
    // XRGB8888; every software image of the screen is made in this format.
    return GetRequestedColorBits() == 16 ? MEMIMG_FORMAT_RGB565 : MEMIMG_FORMAT_XRGB8888;
}

// The back image lives in the locked back surface when the surface already
// has the image's exact layout.
bool BackImageOverLockedSurface()
{
    const SCREENSTATE& s = ScreenState;
    // GDI-only mode has no back surface to lock, and a depth other than the requested one would
    // give the image a different pixel size from the surface.
    if (s.GdiOnly == 1 || GetRequestedColorBits() != s.ColorBits) return false;
    const COLORFMT& f = s.ColorFormat;
    // These masks are the XRGB8888 and RGB565 layouts that SoftwareImageFormat picks for 32 and 16
    // bits, so the locked pixels can be used without conversion; 8 and 24 bits always answer
    // false.
    if (s.ColorBits == 32) return f.RedMask == 0xFF0000 && f.GreenMask == 0xFF00 && f.BlueMask == 0xFF;
    if (s.ColorBits == 16) return f.RedMask == 0xF800 && f.GreenMask == 0x7E0 && f.BlueMask == 0x1F;
    return false;
}

void FillImageWithBackground(MEMIMG* image)
{
    // The colour is encoded in the image's own format, with full alpha, so the raw fill writes the
    // right pixel value for either software format.
    const DWORD value = GetColorValueInFormat(image->Body->ColorFormat, SysState.BackgroundRed,
                                              SysState.BackgroundGreen, SysState.BackgroundBlue, 255);
    RECT whole{0, 0, image->Width, image->Height};
    FillMemImgRectRaw(image, &whole, value);
}

const char* MemoryKind(IDirectDrawSurface7* surface)
{
    DDSCAPS2 caps{};
    // With a null surface the caps stay zero and the answer is SYSTEMMEMORY.
    if (surface != nullptr) surface->GetCaps(&caps);
    return (caps.dwCaps & DDSCAPS_VIDEOMEMORY) ? "VIDEOMEMORY" : "SYSTEMMEMORY";
}

HRESULT SetPaletteOnAttached(IDirectDrawSurface7* surface, DDSURFACEDESC2*, void* context)
{
    // The enumeration context carries the palette; returning DDENUMRET_OK lets the enumeration go
    // on to the next attached surface.
    surface->SetPalette(static_cast<IDirectDrawPalette*>(context));
    return DDENUMRET_OK;
}

// The fixed 256-colour palette, darkest first. Rows fixed by the system's
// earlier output are set explicitly; the rest is a brightness-ordered ramp.
void BuildFixedPalette(PALETTEENTRY* entries)
{
    for (int i = 0; i < 256; ++i) {
        // A walk through red, green and blue levels that keeps away from greys.
        const int r = (i * 7) % 256;
        // For example, index 1 gives (7, 43, 85) and index 40 gives (24, 160, 24); every component
        // stays within 0 to 255 through the modulo.
        const int g = (i * 3 + 40) % 256;
        const int b = (i * 5 + 80) % 256;
        entries[i] = PALETTEENTRY{static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b), 0};
    }
    const struct {
        int index;
        BYTE r, g, b;
    } fixed[] = {{0, 0, 0, 0},       {1, 14, 0, 0},      {16, 0, 0, 139},     {82, 250, 1, 0},
                 {255, 255, 255, 255}, {46, 48, 48, 48},  {62, 63, 63, 63},    {85, 79, 79, 79},
                 {160, 128, 128, 128}, {191, 159, 159, 159}};
    // Each listed entry overwrites the ramp value at its index, and the flags byte of every entry
    // is 0.
    for (const auto& f : fixed) entries[f.index] = PALETTEENTRY{f.r, f.g, f.b, 0};
}

// Ends an output-surface creation that could not make a surface or an
// image, memory running short included: the back surface left locked for an
// image that was never made is unlocked, and whatever was made is released.
// The rebuild that asked answers the failure, and its caller builds the old
// screen again.
int ReleaseUnfinishedOutputSurfaces(bool backLocked)
{
    // The unlock must come before the release, because the back surface is locked only when its
    // pixels were to back the image.
    if (backLocked) ScreenState.BackSurface->Unlock(nullptr);
    ReleaseOutputSurfaces();
    // Balances the log indent raised when creation started, so a failed creation leaves the log at
    // its earlier depth.
    DecreaseLogIndent();
    return -1;
}

// An image's failure, its log line ended by its text.
int FailOutputSurfaces(const char* line, bool backLocked = false)
{
    WriteLog(line);
    return ReleaseUnfinishedOutputSurfaces(backLocked);
}

// A surface's failure, its text without a line feed of its own.
int FailSurface(const char* text)
{
    WriteLogFormat("%s", text);
    return ReleaseUnfinishedOutputSurfaces(false);
}

} // namespace

IDirectDrawSurface7* CreatePlainSurface(int width, int height, DWORD caps)
{
    // Returns null without a DirectDraw object or when creation fails; the caps decide the kind of
    // surface and the memory it lives in.
    if (ScreenState.DirectDraw == nullptr) return nullptr;
    IDirectDrawSurface7* surface = nullptr;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    desc.dwWidth = static_cast<DWORD>(width);
    desc.dwHeight = static_cast<DWORD>(height);
    desc.ddsCaps.dwCaps = caps;
    if (FAILED(ScreenState.DirectDraw->CreateSurface(&desc, &surface, nullptr))) return nullptr;
    return surface;
}

int CreateOutputSurfaces()
{
    SCREENSTATE& s = ScreenState;
    // Without a window no surfaces are made, and the call still counts as a success.
    if (SysState.NoWindow == 1) return 0;
    // A DirectDraw screen needs its object, and an existing primary surface means the output
    // surfaces were already built, so both cases are refused.
    if (s.GdiOnly != 1 && (s.DirectDraw == nullptr || s.PrimarySurface != nullptr)) return -1;
    WriteLog("出力画面用の DirectDrawSurface を作成します\n");
    IncreaseLogIndent();
    int w = 0;
    int h = 0;
    GetScreenPixelSize(&w, &h);

    if ((s.SoftwareRendering == 1 || s.GdiOnly == 1) && s.ColorBits != 8) {
        // From here on the software images are counted as owned, so any failure below has
        // ReleaseOutputSurfaces drop them.
        s.SoftwareSurfaces = 1;
        s.WorkSurface1 = nullptr;
        s.WorkSurface2 = nullptr;
        s.DepthSurface = nullptr;
        // GDI-only mode draws to the window through GDI, so it makes no DirectDraw surfaces and
        // keeps only the software images.
        if (s.GdiOnly != 1) {
            IDirectDrawSurface7* primary = nullptr;
            DDSURFACEDESC2 desc{};
            desc.dwSize = sizeof desc;
            desc.dwFlags = DDSD_CAPS;
            desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY;
            if (FAILED(s.DirectDraw->CreateSurface(&desc, &primary, nullptr))) {
                return FailSurface("プライマリサーフェスの作成に失敗しました");
            }
            s.PrimarySurface = primary;
            s.BackSurface = CreatePlainSurface(w, h, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
            if (s.BackSurface == nullptr) return FailSurface("バックサーフェスの作成に失敗しました");
            FillSurfaceWithBackground(s.BackSurface);
        }
        // The back and depth images are cleared before allocation, so one that fails or is never
        // reached holds no old contents.
        std::memset(&s.BackImage, 0, sizeof s.BackImage);
        std::memset(&s.DepthImage, 0, sizeof s.DepthImage);
        if (AllocateMemImgForScreen(&s.FrontImage, w, h, SoftwareImageFormat()) != 0) {
            return FailOutputSurfaces("プライマリサーフェス用の MEMIMG のメモリの確保に失敗しました\n", false);
        }
        // When the layouts match, the back surface is locked here and left locked; its pixels
        // become the back image, and PresentBackScreen unlocks it only around its blit.
        if (BackImageOverLockedSurface()) {
            DDSURFACEDESC2 lock{};
            lock.dwSize = sizeof lock;
            if (FAILED(s.BackSurface->Lock(nullptr, &lock, DDLOCK_WAIT, nullptr))) {
                return FailSurface("バックサーフェスのロックに失敗しました");
            }
            if (AllocateMemImg(&s.BackImage, w, h, lock.lPitch, 0, SoftwareImageFormat(), 0, 0, 0, lock.lpSurface) != 0) {
                // The lock at the call above succeeded, so the failure path must unlock the
                // surface before releasing it.
                return FailOutputSurfaces("バックサーフェス用の MEMIMG のメモリの確保に失敗しました\n", true);
            }
        } else if (AllocateMemImgForScreen(&s.BackImage, w, h, SoftwareImageFormat()) != 0) {
            return FailOutputSurfaces("バックサーフェス用の MEMIMG のメモリの確保に失敗しました\n", false);
        }
        if (AllocateDepthMemImg(&s.DepthImage, w, h) != 0) {
            return FailOutputSurfaces("Ｚバッファサーフェス用の MEMIMG のメモリの確保に失敗しました\n", false);
        }
        // Both visible images start as the background colour, not as uninitialised memory.
        FillImageWithBackground(&s.FrontImage);
        FillImageWithBackground(&s.BackImage);
    } else {
        s.SoftwareSurfaces = 0;
        // With hardware surfaces the requested depth always follows the screen depth.
        s.RequestedColorBits = s.ColorBits;
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        if (SysState.WindowModeFlag == 1) {
            desc.dwFlags = DDSD_CAPS;
            desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE;
            if (FAILED(s.DirectDraw->CreateSurface(&desc, &s.PrimarySurface, nullptr))) {
                return FailSurface("プライマリサーフェスの作成に失敗しました");
            }
            s.BackSurface = CreatePlainSurface(w, h, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
            if (s.BackSurface == nullptr) return FailSurface("バックサーフェスの作成に失敗しました");
            FillSurfaceWithBackground(s.BackSurface);
        } else {
            desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
            desc.dwBackBufferCount = 1;
            desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
            if (FAILED(s.DirectDraw->CreateSurface(&desc, &s.PrimarySurface, nullptr))) {
                return FailSurface("プライマリサーフェスの作成に失敗しました");
            }
            DDSCAPS2 caps{};
            caps.dwCaps = DDSCAPS_BACKBUFFER;
            if (FAILED(s.PrimarySurface->GetAttachedSurface(&caps, &s.BackSurface))) {
                return FailSurface("バックバッファのポインタ取得に失敗しました");
            }
            // Each pass fills the current back buffer and flips it forward without waiting for a
            // blank, so every buffer of the chain ends up showing the background.
            for (int i = 0; i < 3; ++i) {
                FillSurfaceWithBackground(s.BackSurface);
                s.PrimarySurface->Flip(nullptr, DDFLIP_NOVSYNC);
            }
        }
        if (s.FrontViaTempPrimary == 1) {
            s.TempPrimarySurface = CreatePlainSurface(w, h, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
            if (s.TempPrimarySurface == nullptr) {
                return FailSurface("テンポラリプライマリサーフェスの作成に失敗しました");
            }
            FillSurfaceWithBackground(s.TempPrimarySurface);
        }
        if (SysState.OSCode == 0x108) {
            s.Temp320Surface = CreatePlainSurface(320, 240, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
            if (s.Temp320Surface == nullptr) {
                return FailSurface("320x240用テンポラリプライマリサーフェスの作成に失敗しました");
            }
            FillSurfaceWithBackground(s.Temp320Surface);
        }
        // A source colour key of 0 to 0 makes pixels of value 0 transparent when either work
        // surface is the source of a keyed blit.
        DDCOLORKEY key{0, 0};
        s.WorkSurface1 = CreatePlainSurface(w, h, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
        if (s.WorkSurface1 == nullptr) return FailSurface("作業用サーフェスの作成に失敗しました");
        s.WorkSurface1->SetColorKey(DDCKEY_SRCBLT, &key);
        s.WorkSurface2 = CreatePlainSurface(w, h, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
        if (s.WorkSurface2 == nullptr) return FailSurface("作業用サーフェス２の作成に失敗しました");
        s.WorkSurface2->SetColorKey(DDCKEY_SRCBLT, &key);

        DDSURFACEDESC2 zdesc{};
        zdesc.dwSize = sizeof zdesc;
        zdesc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
        zdesc.dwWidth = static_cast<DWORD>(w);
        zdesc.dwHeight = static_cast<DWORD>(h);
        zdesc.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY;
        zdesc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        zdesc.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
        zdesc.ddpfPixelFormat.dwZBufferBitDepth = 16;
        zdesc.ddpfPixelFormat.dwZBitMask = 0xFFFF;
        // The depth buffer is 16-bit and in video memory, and is attached to the back surface that
        // 3D drawing targets; failure is only logged and leaves DepthSurface null.
        if (SUCCEEDED(s.DirectDraw->CreateSurface(&zdesc, &s.DepthSurface, nullptr))) {
            s.BackSurface->AddAttachedSurface(s.DepthSurface);
        } else {
            s.DepthSurface = nullptr;
            WriteLog("Ｚバッファの作成に失敗しました\n");
        }
    }

    WriteLog("各スクリーンメモリの配置位置\n");
    // The two raised indents are undone by the two decreases below, one for this block and one for
    // the whole creation.
    IncreaseLogIndent();
    if (s.SoftwareSurfaces == 1) {
        WriteLogFormat("%s", "PrimaryBuffer : SYSTEMMEMORY( MEMIMG ) ");
        WriteLogFormat("%s", "BaskBuffer : SYSTEMMEMORY( MEMIMG ) ");
    } else {
        WriteLogFormat("PrimaryBuffer : %s  ", MemoryKind(s.PrimarySurface));
        WriteLogFormat("BaskBuffer : %s  ", MemoryKind(s.BackSurface));
    }
    DecreaseLogIndent();
    WriteLog("出力画面用の DirectDrawSurface の作成は正常に終了しました\n");
    DecreaseLogIndent();
    return 0;
}

int ReleaseOutputSurfaces()
{
    SCREENSTATE& s = ScreenState;
    if (HasScreenLayer() == 0) return -1;
    // Matches the case in which creation locked the back surface for the back image, so the
    // surface is unlocked before it is released.
    if (s.SoftwareRendering == 1 && s.ColorBits != 8 && s.BackSurface != nullptr &&
        GetRequestedColorBits() == s.ColorBits && s.BackImage.Tag == MEMIMG_TAG && s.BackImage.Body != nullptr &&
        s.BackImage.Body->ExternalPixels == 1) {
        s.BackSurface->Unlock(nullptr);
    }
    if (s.DepthSurface != nullptr) {
        // The depth buffer is detached from the back surface before either is released.
        if (s.BackSurface != nullptr) s.BackSurface->DeleteAttachedSurface(0, s.DepthSurface);
        ReleaseSurface(s.DepthSurface);
    }
    if (s.PrimarySurface != nullptr) {
        WriteLog("メインサーフェスを破棄をします... 完了しました\n");
        // Detaches any clipper from the primary before the primary is released.
        s.PrimarySurface->SetClipper(nullptr);
        // A flip chain's back buffer is released with its primary.
        ReleaseSurface(s.BackSurface);
        ReleaseSurface(s.PrimarySurface);
    }
    ReleaseSurface(s.BackSurface);
    ReleaseSurface(s.TempPrimarySurface);
    ReleaseSurface(s.Temp320Surface);
    ReleaseSurface(s.WorkSurface1);
    ReleaseSurface(s.WorkSurface2);
    if (s.SoftwareSurfaces == 1) {
        DropMemImgReference(&s.FrontImage);
        DropMemImgReference(&s.BackImage);
        DropMemImgReference(&s.DepthImage);
        std::memset(&s.FrontImage, 0, sizeof s.FrontImage);
        std::memset(&s.BackImage, 0, sizeof s.BackImage);
        std::memset(&s.DepthImage, 0, sizeof s.DepthImage);
        s.SoftwareSurfaces = 0;
    }
    // The drawing pointers are reset together with the surfaces and images they are used with.
    s.DrawSurface = nullptr;
    s.DrawImage = nullptr;
    s.DrawDepthImage = nullptr;
    return 0;
}

int RestoreLostOutputSurfaces()
{
    SCREENSTATE& s = ScreenState;
    if (s.DirectDraw == nullptr) return -1;
    // The pointers are read once into the list; restoring gives a lost surface its memory back but
    // not its pixels, so contents must be redrawn afterwards.
    for (IDirectDrawSurface7* surface :
         {s.PrimarySurface, s.TempPrimarySurface, s.Temp320Surface, s.BackSurface, s.DepthSurface}) {
        if (surface != nullptr && surface->IsLost() == DDERR_SURFACELOST) surface->Restore();
    }
    return 0;
}

int CreateScreenPalette()
{
    SCREENSTATE& s = ScreenState;
    // A palette is made only once, only with a DirectDraw object and only on an 8-bit screen;
    // every other case returns 0 with nothing done.
    if (s.DirectDraw == nullptr || s.Palette != nullptr || s.ColorBits != 8) return 0;
    BuildFixedPalette(s.PaletteEntries);
    if (FAILED(s.DirectDraw->CreatePalette(DDPCAPS_8BIT, s.PaletteEntries, &s.Palette, nullptr))) {
        Fatal("パレットの作成に失敗しました");
    }
    // Without a primary the palette is kept but attached to nothing.
    if (s.PrimarySurface == nullptr) return 0;
    if (SysState.WindowModeFlag == 1) {
        s.PrimarySurface->SetPalette(s.Palette);
        if (s.BackSurface != nullptr) s.BackSurface->SetPalette(s.Palette);
    } else {
        s.PrimarySurface->SetPalette(s.Palette);
        // In full screen the back buffer is attached to the primary, so enumerating the
        // attachments gives it the same palette.
        s.PrimarySurface->EnumAttachedSurfaces(s.Palette, SetPaletteOnAttached);
    }
    return 0;
}

int CopySurfaceRect(IDirectDrawSurface7* dst, IDirectDrawSurface7* src, int x, int y, const RECT* srcRect, int method)
{
    if (dst == nullptr || src == nullptr || srcRect == nullptr) return -1;
    // A method of -1 uses the screen's configured copy method; a method other than 0 or 1 copies
    // nothing and still returns 0.
    if (method == -1) method = ScreenState.CopyMethod;
    RECT r = *srcRect;
    if (method == 1) {
        HDC dstDc = nullptr;
        HDC srcDc = nullptr;
        if (FAILED(dst->GetDC(&dstDc))) return -1;
        if (FAILED(src->GetDC(&srcDc))) {
            dst->ReleaseDC(dstDc);
            return -1;
        }
        // For a source rectangle of (10, 20, 110, 70), a 100 by 50 block is copied to (x, y) of
        // the destination.
        const BOOL ok = BitBlt(dstDc, x, y, r.right - r.left, r.bottom - r.top, srcDc, r.left, r.top, SRCCOPY);
        // GDI work is flushed before the device contexts are given back, so the copy has finished
        // before the surfaces can be used again.
        GdiFlush();
        src->ReleaseDC(srcDc);
        dst->ReleaseDC(dstDc);
        // The source context is released before the destination one, and both are released
        // whatever BitBlt returned.
        return ok ? 0 : -1;
    }
    if (method == 0) {
        // With flags 0 the fast blit ignores colour keys and does not wait, so it fails while the
        // blitter is busy.
        return FAILED(dst->BltFast(static_cast<DWORD>(x), static_cast<DWORD>(y), src, &r, 0)) ? -1 : 0;
    }
    return 0;
}

namespace {

// Copies between the window's client area of the primary and the same-sized
// rectangle at (0, 0) of the temporary primary, in either direction.
int CopyBetweenPrimaries(bool toTemporary)
{
    SCREENSTATE& s = ScreenState;
    // Missing surfaces are not an error here; the call answers 0 and copies nothing.
    if (s.PrimarySurface == nullptr || s.TempPrimarySurface == nullptr) return 0;
    int w = 0;
    int h = 0;
    GetScreenPixelSize(&w, &h);
    const RECT& c = SysState.WindowClientRect;
    // With a client area at (100, 50) and a 640 by 480 screen, the client rectangle is (100, 50,
    // 740, 530), matched to (0, 0, 640, 480) of the temporary primary.
    RECT client{c.left, c.top, c.left + w, c.top + h};
    RECT origin{0, 0, w, h};
    if (toTemporary)
        s.TempPrimarySurface->Blt(&origin, s.PrimarySurface, &client, DDBLT_WAIT, nullptr);
    else
        s.PrimarySurface->Blt(&client, s.TempPrimarySurface, &origin, DDBLT_WAIT, nullptr);
    return 0;
}

} // namespace

int CopyPrimaryToTempPrimary()
{
    return CopyBetweenPrimaries(true);
}

int CopyTempPrimaryToPrimary()
{
    return CopyBetweenPrimaries(false);
}

void FrontCopyTimerProc(HWND window, UINT, std::uintptr_t, DWORD)
{
    // The timer is killed first and re-armed only while a primary exists, so releasing the primary
    // ends the 17-millisecond copy loop.
    KillTimer(window, FRONT_COPY_TIMER_ID);
    if (ScreenState.PrimarySurface != nullptr) {
        CopyTempPrimaryToPrimary();
        SetTimer(window, FRONT_COPY_TIMER_ID, 17, FrontCopyTimerProc);
    }
}

namespace {

// Describes locked surface memory as a drawable image in the screen's colour format; width and
// height may be those of a locked part rather than the whole surface.
GraphImage LockedGraphImage(const DDSURFACEDESC2& lock, int width, int height)
{
    GraphImage image{};
    image.Format = ScreenState.ColorFormat;
    image.Width = width;
    image.Height = height;
    image.Pitch = lock.lPitch;
    image.Pixels = lock.lpSurface;
    return image;
}

} // namespace

int FlushFrontMemImgRect(const RECT* rect)
{
    SCREENSTATE& s = ScreenState;
    if (rect == nullptr || s.FrontImage.Tag != MEMIMG_TAG) return -1;
    int w = 0;
    int h = 0;
    GetScreenPixelSize(&w, &h);
    RECT r = *rect;
    // With a 640 by 480 screen, (-10, 5, 700, 100) clamps to (0, 5, 640, 100), giving a 640 by 95
    // copy; an empty result returns 0.
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > w) r.right = w;
    if (r.bottom > h) r.bottom = h;
    if (r.right <= r.left || r.bottom <= r.top) return 0;
    const int rw = r.right - r.left;
    const int rh = r.bottom - r.top;

    // GDI-only mode writes the front image's pixels straight into the window, since it has no
    // surface to lock.
    if (s.GdiOnly == 1) {
        HDC dc = GetDC(SysState.MainWindow);
        if (dc == nullptr) return -1;
        BitFieldHeader header = MakeBitFieldHeader(&s.FrontImage, w, h);
        // The source row is given from the bottom of the picture.
        StretchDIBits(dc, r.left, r.top, rw, rh, r.left, h - rh - r.top, rw, rh, s.FrontImage.Pixels,
                      reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, SRCCOPY);
        ReleaseDC(SysState.MainWindow, dc);
        return 0;
    }
    // When the front screen goes through the temporary primary, that surface is written at screen
    // coordinates; a windowed primary needs the client offset added.
    IDirectDrawSurface7* surface = s.FrontViaTempPrimary == 1 ? s.TempPrimarySurface : s.PrimarySurface;
    if (surface == nullptr) return -1;
    RECT dst = r;
    if (SysState.WindowModeFlag == 1 && s.FrontViaTempPrimary != 1) {
        const RECT& c = SysState.WindowClientRect;
        dst = RECT{r.left + c.left, r.top + c.top, r.right + c.left, r.bottom + c.top};
    }
    DDSURFACEDESC2 lock{};
    lock.dwSize = sizeof lock;
    // Only the destination rectangle is locked, so the locked pointer is its top-left; the target
    // is therefore placed at (0, 0) while the source is read from (r.left, r.top).
    if (FAILED(surface->Lock(&dst, &lock, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr))) return -1;
    GraphImage target = LockedGraphImage(lock, rw, rh);
    CopyMemImgRectToGraphImage(&target, &s.FrontImage, r.left, r.top, rw, rh, 0, 0, 0, 0);
    surface->Unlock(&dst);
    return 0;
}

int RefreshFrontMemImg()
{
    SCREENSTATE& s = ScreenState;
    const bool software = s.GdiOnly == 1 || (s.SoftwareRendering == 1 && s.ColorBits != 8);
    // Works only in the software modes and only after a present has marked the front image stale,
    // so repeated calls between presents copy nothing.
    if (!software || s.FrontImageStale != 1 || s.FrontImage.Tag != MEMIMG_TAG) return 0;
    int w = 0;
    int h = 0;
    GetScreenPixelSize(&w, &h);
    if (s.GdiOnly == 1) {
        HDC windowDc = GetDC(SysState.MainWindow);
        if (windowDc != nullptr) {
            HDC memDc = CreateCompatibleDC(windowDc);
            HBITMAP bitmap = CreateCompatibleBitmap(windowDc, w, h);
            // The window's pixels are first copied into a compatible bitmap, which is selected out
            // again before GetDIBits reads it into the front image's format.
            HGDIOBJ old = SelectObject(memDc, bitmap);
            BitBlt(memDc, 0, 0, w, h, windowDc, 0, 0, SRCCOPY);
            SelectObject(memDc, old);
            BitFieldHeader header = MakeBitFieldHeader(&s.FrontImage, w, h);
            GetDIBits(memDc, bitmap, 0, static_cast<UINT>(h), s.FrontImage.Pixels,
                      reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
            DeleteObject(bitmap);
            DeleteDC(memDc);
            ReleaseDC(SysState.MainWindow, windowDc);
        }
    } else {
        IDirectDrawSurface7* surface = GetFrontScreenSurface();
        if (surface == nullptr) return -1;
        RECT rect{};
        GetFrontScreenRect(&rect);
        DDSURFACEDESC2 lock{};
        lock.dwSize = sizeof lock;
        // A failed lock returns -1 with the stale mark still set, so a later call tries again.
        if (FAILED(surface->Lock(&rect, &lock, DDLOCK_WAIT | DDLOCK_READONLY, nullptr))) return -1;
        RECT whole{0, 0, w, h};
        // The pixels are converted from the screen surface's colour format to the software image
        // format while being copied.
        CopyPixelsConvertingFormat(s.FrontImage.Pixels, s.FrontImage.Body->Pitch,
                                   LookupMemImgColorFormat(SoftwareImageFormat(), 0, 0), lock.lpSurface, lock.lPitch,
                                   &s.ColorFormat, nullptr, 0, nullptr, 0, 0, &whole, 0, 0, 0, 0, 0, 0, 0, 0);
        surface->Unlock(&rect);
    }
    s.FrontImageStale = 0;
    return 0;
}

int ShowGDISurface(int flag)
{
    SCREENSTATE& s = ScreenState;
    // The menu being in use forces the GDI surface shown, whatever the flag asks; an unchanged
    // state returns at once.
    const int wanted = (flag == 1 || SysState.MenuUse == 1) ? 1 : 0;
    if (wanted == s.GdiSurfaceState) return 0;
    s.GdiSurfaceRequest = flag;
    if (s.DirectDraw == nullptr) return 0;
    // The switch to the GDI surface is made only when showing it; hiding it is left to the target
    // switches below.
    if (wanted == 1) s.DirectDraw->FlipToGDISurface();
    // Recorded before the switches: their waits run message passes, whose
    // menu step asks for this same state and must find it taken.
    s.GdiSurfaceState = wanted;
    // The draw area is read before the switches and stored again after them, and the caller's
    // target is restored last.
    int area[4];
    ReadDrawArea(area);
    const int target = DrawState.DrawTarget;
    SwitchDrawTarget(DRAWTARGET_BACK);
    SwitchDrawTarget(DRAWTARGET_FRONT);
    SwitchDrawTarget(target);
    StoreDrawArea(area[0], area[1], area[2], area[3]);
    return 0;
}

BitFieldHeader MakeBitFieldHeader(const MEMIMG* image, int width, int height)
{
    const COLORFMT* f = image->Body->ColorFormat;
    BitFieldHeader h{};
    h.header.biSize = sizeof(BITMAPINFOHEADER);
    h.header.biWidth = width;
    // A negative height gives a top-down bitmap, so the first row in memory is the top of the
    // picture.
    h.header.biHeight = -height;
    h.header.biPlanes = 1;
    h.header.biBitCount = f->BitsPerPixel;
    // BI_BITFIELDS takes the three channel masks from the image's format; for RGB565 that is 16
    // bits with F800, 7E0 and 1F.
    h.header.biCompression = BI_BITFIELDS;
    h.masks[0] = f->RedMask;
    h.masks[1] = f->GreenMask;
    h.masks[2] = f->BlueMask;
    return h;
}
