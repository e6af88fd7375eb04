// The 2D back-end's mask buffer: a MEMIMG while drawing into software images,
// else the off-screen surface both back-ends use (graphics/masksurface.h).
#pragma once

#include "graphics/mask.h"

// The 2D back-end's table entries.
int CreateMaskBuffer2D(MASKSCREEN* mask, int width, int height);
int MaskBufferSize2D(const MASKSCREEN* mask, int* width, int* height);
int SaveRectToMaskBuffer2D(MASKSCREEN* mask, const RECT& rect);
int RestoreRectFromMaskBuffer2D(MASKSCREEN* mask, const RECT& rect);
void SendDrawsToMaskBuffer2D(MASKSCREEN* mask);
int FollowMaskScreen2D(const MASKSCREEN* mask, int target);
