// The mask screen's buffer as an off-screen DirectDraw surface, filled from
// the draw target and copied back through the plane: the Direct3D back-end's
// buffer, and the 2D back-end's while it does not draw into software images.
#pragma once

#include "graphics/mask.h"
#include "softrender/image/memimg.h"
#include "platform/ddraw/ddraw.h"

// Where the buffer surface lives: in system memory for the software
// renderer, else where the device can render into it.
constexpr DWORD MASK_SURFACE_CAPS_SOFTWARE = DDSCAPS_SYSTEMMEMORY | DDSCAPS_OFFSCREENPLAIN;
constexpr DWORD MASK_SURFACE_CAPS_DEVICE = DDSCAPS_3DDEVICE | DDSCAPS_OFFSCREENPLAIN;

// The surface buffer. frontOnDesktop: a rectangle of the front screen lies
// at the window's client area on the desktop.
int CreateMaskSurface(MASKSCREEN* mask, int width, int height, DWORD caps);
int MaskSurfaceSize(const MASKSCREEN* mask, int* width, int* height);
int SaveRectToMaskSurface(MASKSCREEN* mask, const RECT& rect, bool frontOnDesktop);
int RestoreRectFromMaskSurface(MASKSCREEN* mask, const RECT& rect, bool frontOnDesktop);
void SendDrawsToMaskSurface(MASKSCREEN* mask);

// The software image draws land in now, null when they land on a surface.
MEMIMG* MaskTargetImage();
