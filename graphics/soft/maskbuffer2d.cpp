// Owns the 2D back-end's part of the mask screen: the buffer as a MEMIMG
// while drawing into software images, else as an off-screen surface, filled
// from the draw target and copied back through the plane. Calls the MEMIMG
// layer, the screen layer and the mask screen's knock-out.
#include "graphics/soft/maskbuffer2d.h"

#include "core/fatalexit.h"
#include "core/sysstate.h"
#include "graphics/drawstate.h"
#include "graphics/image/graphimage.h"
#include "graphics/screen.h"
#include "graphics/soft/draw2d.h"

namespace {

bool InImages()
{
    return IsSoftwareDrawing() == 1;
}

// Not 1 while the software renderer draws on its own surfaces.
bool FrontOnDesktop2D()
{
    return ScreenState.SoftwareRendering != 1;
}

MEMIMG* TargetImage()
{
    MEMIMG* image = ScreenState.DrawImage;
    return image != nullptr && IsMemImgAlive(image) != 0 ? image : nullptr;
}

GraphImage DescribeMemImg(const MEMIMG* image)
{
    GraphImage g{};
    g.Format = *image->Body->ColorFormat;
    g.Width = image->Width;
    g.Height = image->Height;
    g.Pitch = image->Body->Pitch;
    g.Pixels = image->Pixels;
    return g;
}

bool FrontOnPrimary(bool frontOnDesktop)
{
    return frontOnDesktop && GetCurrentDrawTarget() == DRAWTARGET_FRONT;
}

} // namespace

int CreateMaskSurface(MASKSCREEN* m, int width, int height, DWORD caps)
{
    if (m->Surface != nullptr) return 0;
    IDirectDraw7* dd = GetDirectDrawInterface();
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    desc.dwWidth = static_cast<DWORD>(width);
    desc.dwHeight = static_cast<DWORD>(height);
    desc.ddsCaps.dwCaps = caps;
    if (dd == nullptr || dd->CreateSurface(&desc, &m->Surface, nullptr) != DD_OK || m->Surface == nullptr) {
        m->Surface = nullptr;
        ExitWithFatalError("マスク用サーフェスの作成に失敗しました");
    }
    DDCOLORKEY key{m->KeyColor, m->KeyColor};
    m->Surface->SetColorKey(DDCKEY_SRCBLT, &key);
    DDSCAPS2 surfaceCaps{};
    m->Surface->GetCaps(&surfaceCaps);
    m->VideoMemory = (surfaceCaps.dwCaps & DDSCAPS_VIDEOMEMORY) != 0 ? 1 : 0;
    m->ImageMade = 0;
    return 0;
}

// A surface that cannot describe itself holds nothing.
int MaskSurfaceSize(const MASKSCREEN* m, int* width, int* height)
{
    *width = 0;
    *height = 0;
    if (m->Surface == nullptr) return -1;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (m->Surface->GetSurfaceDesc(&desc) != DD_OK) return 0;
    *width = static_cast<int>(desc.dwWidth);
    *height = static_cast<int>(desc.dwHeight);
    return 0;
}

int SaveRectToMaskSurface(MASKSCREEN* m, const RECT& rect, bool frontOnDesktop)
{
    IDirectDrawSurface7* surface = GetCurrentDrawSurface();
    if (TargetImage() != nullptr || surface == nullptr) return 0;
    RECT r = rect;
    if (FrontOnPrimary(frontOnDesktop)) {
        r.left += SysState.WindowClientRect.left;
        r.right += SysState.WindowClientRect.left;
        r.top += SysState.WindowClientRect.top;
        r.bottom += SysState.WindowClientRect.top;
    }
    m->Surface->BltFast(static_cast<DWORD>(rect.left), static_cast<DWORD>(rect.top), surface, &r, DDBLTFAST_NOCOLORKEY);
    return 0;
}

int RestoreRectFromMaskSurface(MASKSCREEN* m, const RECT& rect, bool frontOnDesktop)
{
    IDirectDrawSurface7* surface = GetCurrentDrawSurface();
    if (TargetImage() != nullptr || surface == nullptr) return 0;
    int tx = rect.left;
    int ty = rect.top;
    if (FrontOnPrimary(frontOnDesktop)) {
        tx += SysState.WindowClientRect.left;
        ty += SysState.WindowClientRect.top;
    }
    RECT r = rect;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (m->Surface->Lock(&r, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr) != DD_OK) return 0;
    const int bytes = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount / 8);
    KnockOutMaskedPixels(static_cast<BYTE*>(desc.lpSurface), static_cast<int>(desc.lPitch), bytes, r);
    m->Surface->Unlock(&r);
    surface->BltFast(static_cast<DWORD>(tx), static_cast<DWORD>(ty), m->Surface, &r, DDBLTFAST_SRCCOLORKEY);
    return 0;
}

void SendDrawsToMaskSurface(MASKSCREEN* m)
{
    ScreenState.DrawSurface = m->Surface;
}

int CreateMaskBuffer2D(MASKSCREEN* m, int width, int height)
{
    if (!InImages()) {
        return CreateMaskSurface(m, width, height,
                                 FrontOnDesktop2D() ? MASK_SURFACE_CAPS_DEVICE : MASK_SURFACE_CAPS_SOFTWARE);
    }
    if (IsMemImgAlive(&m->Image) == 0) {
        if (AllocateMemImgForScreen(&m->Image, width, height, -1) < 0) {
            ExitWithFatalError("マスク用 MEMIMG の作成に失敗しました");
        }
        m->ImageMade = 1;
    }
    return 0;
}

int MaskBufferSize2D(const MASKSCREEN* m, int* width, int* height)
{
    if (!InImages()) return MaskSurfaceSize(m, width, height);
    *width = m->Image.Width;
    *height = m->Image.Height;
    return IsMemImgAlive(&m->Image) != 0 ? 0 : -1;
}

int SaveRectToMaskBuffer2D(MASKSCREEN* m, const RECT& rect)
{
    if (!InImages()) return SaveRectToMaskSurface(m, rect, FrontOnDesktop2D());
    MEMIMG* image = TargetImage();
    if (image != nullptr) CopyMemImgRect(&m->Image, image, &rect, rect.left, rect.top);
    return 0;
}

int RestoreRectFromMaskBuffer2D(MASKSCREEN* m, const RECT& rect)
{
    if (!InImages()) return RestoreRectFromMaskSurface(m, rect, FrontOnDesktop2D());
    MEMIMG* image = TargetImage();
    if (image == nullptr) return 0;
    MEMIMG& buffer = m->Image;
    const int bytes = MemImgBytesPerPixel(buffer.Body);
    BYTE* first = buffer.Pixels + static_cast<std::size_t>(rect.top) * buffer.Body->Pitch +
                  static_cast<std::size_t>(rect.left) * bytes;
    KnockOutMaskedPixels(first, buffer.Body->Pitch, bytes, rect);
    GraphImage target = DescribeMemImg(image);
    // Software images hold the front screen at its own origin.
    CopyMemImgRectToGraphImage(&target, &buffer, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                               rect.left, rect.top, m->KeyColor, 1);
    return 0;
}

void SendDrawsToMaskBuffer2D(MASKSCREEN* m)
{
    if (!InImages()) {
        SendDrawsToMaskSurface(m);
        return;
    }
    ScreenState.DrawImage = &m->Image;
}

int FollowMaskScreen2D(const MASKSCREEN* m, int target)
{
    return StoreMaskTargetScreenRect(m, target, FrontOnDesktop2D());
}
