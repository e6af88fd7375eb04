// Owns the Direct3D back-end's part of the mask screen: the device's render
// target and viewport follow the mask, and its scene ends before the target
// is copied. Calls the device, its draws and the shared mask surface.
#include "graphics/d3d/d3dmask.h"

#include "core/base/log.h"
#include "graphics/d3d/d3ddevice.h"
#include "graphics/d3d/d3ddraw.h"
#include "graphics/drawstate.h"
#include "graphics/masksurface.h"
#include "graphics/screen.h"

namespace {

// The device draws the front screen on the desktop itself.
constexpr bool kFrontOnDesktop = true;

// Renders into the mask surface while draws go through the mask, else into
// the draw target; the viewport follows.
int PointDeviceAtMask(const MASKSCREEN* m)
{
    D3DDEVREC* device = CurrentD3DDevice();
    if (device == nullptr) return 0;
    G_D3D_FlushCurrentVertexBatch();
    const int target = GetCurrentDrawTarget();
    const bool through = m->Active != 0 && m->Surface != nullptr;
    if (through) {
        G_D3D_SetRenderTarget(m->Surface, D3DState.CurrentDevice);
    } else if (target >= 0) {
        // A graph target may be a texture, which only the draw-target switch binds.
        G_D3D_SetDrawTarget(target, target);
    } else {
        G_D3D_SetRenderTarget(GetCurrentDrawSurface(), D3DState.CurrentDevice);
    }
    const RECT& area = DrawState.DrawArea;
    if (through && target == DRAWTARGET_FRONT) {
        D3DVIEWPORT7 viewport{};
        viewport.dwX = static_cast<DWORD>(area.left);
        viewport.dwY = static_cast<DWORD>(area.top);
        viewport.dwWidth = static_cast<DWORD>(area.right - area.left);
        viewport.dwHeight = static_cast<DWORD>(area.bottom - area.top);
        viewport.dvMinZ = 0.0f;
        viewport.dvMaxZ = 1.0f;
        if (device->Device->SetViewport(&viewport) != D3D_OK) {
            WriteLog("ビューポートのセットに失敗しました\n");
            return -1;
        }
        device->Viewport = viewport;
        return 0;
    }
    G_D3D_SetViewportFromDrawArea(&area);
    return 0;
}

} // namespace

int G_D3D_CreateMaskBuffer(MASKSCREEN* mask, int width, int height)
{
    return CreateMaskSurface(mask, width, height, MASK_SURFACE_CAPS_DEVICE);
}

int G_D3D_SaveRectToMaskBuffer(MASKSCREEN* mask, const RECT& rect)
{
    G_D3D_EndCurrentScene();
    return SaveRectToMaskSurface(mask, rect, kFrontOnDesktop);
}

int G_D3D_RestoreRectFromMaskBuffer(MASKSCREEN* mask, const RECT& rect)
{
    G_D3D_EndCurrentScene();
    return RestoreRectFromMaskSurface(mask, rect, kFrontOnDesktop);
}

int G_D3D_FollowMaskScreen(const MASKSCREEN* mask, int target)
{
    StoreMaskTargetScreenRect(mask, target, kFrontOnDesktop);
    return PointDeviceAtMask(mask);
}

// The device cannot copy a texture target into the buffer and back, so draws
// onto one go straight to it, unmasked.
int G_D3D_DrawsOntoGraphUnmasked(const GRAPHREC* target)
{
    return target->Format.Texture == 1 ? 1 : 0;
}
