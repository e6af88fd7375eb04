// The 2D back-end's mask buffer: a MEMIMG while drawing into software images,
// else an off-screen DirectDraw surface, which the Direct3D back-end's
// entries share.
#pragma once

#include "graphics/mask.h"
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

// The 2D back-end's table entries.
int CreateMaskBuffer2D(MASKSCREEN* mask, int width, int height);
int MaskBufferSize2D(const MASKSCREEN* mask, int* width, int* height);
int SaveRectToMaskBuffer2D(MASKSCREEN* mask, const RECT& rect);
int RestoreRectFromMaskBuffer2D(MASKSCREEN* mask, const RECT& rect);
void SendDrawsToMaskBuffer2D(MASKSCREEN* mask);
int FollowMaskScreen2D(const MASKSCREEN* mask, int target);
