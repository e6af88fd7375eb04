// Owns the mask screen's surface buffer. Calls the screen layer and the mask
// screen's knock-out.
#include "graphics/masksurface.h"

#include "core/base/fatalexit.h"
#include "core/base/sysstate.h"
#include "graphics/drawstate.h"
#include "graphics/screen.h"

namespace {

// Only front-screen draws shown on the desktop need shifting by the window's client origin. Every
// other target is already in the buffer's own coordinates.
bool FrontOnPrimary(bool frontOnDesktop)
{
    return frontOnDesktop && GetCurrentDrawTarget() == DRAWTARGET_FRONT;
}

} // namespace

// Gives the current draw image only while IsMemImgAlive accepts it. The surface functions below do
// nothing whenever this returns non-null.
MEMIMG* MaskTargetImage()
{
    MEMIMG* image = ScreenState.DrawImage;
    return image != nullptr && IsMemImgAlive(image) != 0 ? image : nullptr;
}

int CreateMaskSurface(MASKSCREEN* m, int width, int height, DWORD caps)
{
    // The surface is made only once. A later call keeps the existing surface and its colour key,
    // even if the size or caps asked for differ.
    if (m->Surface != nullptr) return 0;
    m->Surface = CreatePlainSurface(width, height, caps);
    if (m->Surface == nullptr) ExitWithFatalError("マスク用サーフェスの作成に失敗しました");
    // Both ends of the key range are set to KeyColor, so only that exact value counts as
    // transparent in the keyed blit back to the target.
    DDCOLORKEY key{m->KeyColor, m->KeyColor};
    m->Surface->SetColorKey(DDCKEY_SRCBLT, &key);
    DDSCAPS2 surfaceCaps{};
    m->Surface->GetCaps(&surfaceCaps);
    // Records where the surface was actually placed, read back from its caps rather than assumed
    // from the caps requested.
    m->VideoMemory = (surfaceCaps.dwCaps & DDSCAPS_VIDEOMEMORY) != 0 ? 1 : 0;
    m->ImageMade = 0;
    return 0;
}

// A surface that cannot describe itself holds nothing.
int MaskSurfaceSize(const MASKSCREEN* m, int* width, int* height)
{
    *width = 0;
    *height = 0;
    // -1 means no buffer, which BufferExists reads as absent. A surface whose description fails
    // still returns 0, but with a 0x0 size, so clipping against it leaves nothing.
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
    if (MaskTargetImage() != nullptr || surface == nullptr) return 0;
    RECT r = rect;
    // For example, with a client origin of (100,50), the target rectangle (10,20,30,40) is read
    // from (110,70,130,90). It is still stored at (10,20) in the buffer.
    if (FrontOnPrimary(frontOnDesktop)) {
        r.left += SysState.WindowClientRect.left;
        r.right += SysState.WindowClientRect.left;
        r.top += SysState.WindowClientRect.top;
        r.bottom += SysState.WindowClientRect.top;
    }
    // Copied without a colour key, so target pixels that happen to equal the key colour are saved
    // as they are.
    m->Surface->BltFast(static_cast<DWORD>(rect.left), static_cast<DWORD>(rect.top), surface, &r, DDBLTFAST_NOCOLORKEY);
    return 0;
}

int RestoreRectFromMaskSurface(MASKSCREEN* m, const RECT& rect, bool frontOnDesktop)
{
    IDirectDrawSurface7* surface = GetCurrentDrawSurface();
    if (MaskTargetImage() != nullptr || surface == nullptr) return 0;
    int tx = rect.left;
    int ty = rect.top;
    if (FrontOnPrimary(frontOnDesktop)) {
        tx += SysState.WindowClientRect.left;
        ty += SysState.WindowClientRect.top;
    }
    RECT r = rect;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    // Locks only the rectangle, so lpSurface points at its first row, which KnockOutMaskedPixels
    // expects. The surface must be unlocked before the blit below.
    if (m->Surface->Lock(&r, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr) != DD_OK) return 0;
    const int bytes = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount / 8);
    KnockOutMaskedPixels(static_cast<BYTE*>(desc.lpSurface), static_cast<int>(desc.lPitch), bytes, r);
    m->Surface->Unlock(&r);
    // The keyed blit skips every knocked-out pixel, so the target keeps its own pixel wherever the
    // plane hides draws.
    surface->BltFast(static_cast<DWORD>(tx), static_cast<DWORD>(ty), m->Surface, &r, DDBLTFAST_SRCCOLORKEY);
    return 0;
}

void SendDrawsToMaskSurface(MASKSCREEN* m)
{
    // Later draws land in the buffer. EndMaskedDraw puts back the draw surface that
    // BeginMaskedDraw saved.
    ScreenState.DrawSurface = m->Surface;
}
