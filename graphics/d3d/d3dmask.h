// The Direct3D back-end's part of the mask screen: the buffer is an
// off-screen surface the device renders into while draws go through the mask.
#pragma once

#include "graphics/graph.h"
#include "graphics/mask.h"

int G_D3D_CreateMaskBuffer(MASKSCREEN* mask, int width, int height);
int G_D3D_SaveRectToMaskBuffer(MASKSCREEN* mask, const RECT& rect);
int G_D3D_RestoreRectFromMaskBuffer(MASKSCREEN* mask, const RECT& rect);
int G_D3D_FollowMaskScreen(const MASKSCREEN* mask, int target);
int G_D3D_DrawsOntoGraphUnmasked(const GRAPHREC* target);
