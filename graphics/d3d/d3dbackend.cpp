// Owns the Direct3D back-end's entry of the back-end table: the device draws
// and texture graphs, with the 2D surfaces' part of a draw-target switch and
// clear. Calls the Direct3D draws, textures and read-back, and the 2D
// back-end's table entry.
#include "graphics/backend.h"

#include "graphics/d3d/d3ddevice.h"
#include "graphics/d3d/d3ddraw.h"
#include "graphics/d3d/d3dmask.h"
#include "graphics/d3d/d3dreadback.h"
#include "graphics/d3d/d3dtexture.h"
#include "graphics/drawcoord.h"
#include "graphics/drawstate.h"
#include "graphics/masksurface.h"

namespace {

int DrawRotated(float x, float y, double rate, double angle, GRAPHREC* g, int trans, int turn)
{
    // Unturned and unscaled, the graph takes the exact placement of a plain draw.
    if (angle == 0.0 && rate == 1.0 && turn == 0) {
        const int ix = ClampToDrawable(x) - g->Width / 2, iy = ClampToDrawable(y) - g->Height / 2;
        return G_D3D_DrawGraphAt(ix, iy, static_cast<float>(ix), static_cast<float>(iy), g, trans, 0);
    }
    return G_D3D_DrawGraphRotated(x, y, rate, angle, g, trans, turn);
}

// The screen state's current-target fields come from the 2D surfaces; the
// device's render target follows when they are set.
int SetDrawTarget(int target, int previous)
{
    if (SoftGraphicsBackend.SetDrawTarget(target, previous) != 0) return -1;
    return G_D3D_SetDrawTarget(target, previous) != 0 ? -1 : 0;
}

// A texture target is cleared by the device, any other by the 2D back-end.
int ClearDrawTarget()
{
    G_D3D_ClearDrawTarget();
    return SoftGraphicsBackend.ClearDrawTarget();
}

int InvertsToSubtract()
{
    return CurrentD3DDevice() != nullptr && D3DState.DeviceUnusable == 0 ? 1 : 0;
}

int TransferImage(const COLORFMT*, HBITMAP, HBITMAP, int sourceX, int sourceY, GRAPHREC* g, int, GraphImage* image,
                  GraphImage* alpha)
{
    return G_D3D_TransferImageToGraphTextures(sourceX, sourceY, g, image, alpha);
}

int TransferImageRect(const COLORFMT*, HBITMAP, HBITMAP, const RECT* sourceRect, int destX, int destY, GRAPHREC* g,
                      int, GraphImage* image, GraphImage* alpha)
{
    return G_D3D_TransferImageRectToGraphTextures(sourceRect, destX, destY, g, image, alpha);
}

int PieceImageSurface(const GRAPHREC* g, int piece)
{
    const SURF3DREC* p = piece >= 0 && piece < g->SurfaceCount ? G_D3D_GetSurface3DData(g->Surfaces[piece]) : nullptr;
    return p != nullptr ? p->ImageSurface : -1;
}

// 4:4:4:4 for grey levels, 1:5:5:5 for alpha-tested plain glyphs.
const COLORFMT* GlyphTextureFormat(int antialias)
{
    return antialias != 0 ? G_D3D_SelectGlyphTextureFormat(1, 0, 0, 0) : G_D3D_SelectGlyphTextureFormat(0, 1, 0, 0);
}

// A render device made on the object: it takes draws and makes 3D graphs.
int DeviceReady()
{
    return CurrentD3DDevice() != nullptr ? 1 : 0;
}

// Without the library's wish for Direct3D the object answers no Direct3D at all.
int StartDevice()
{
    if (GetDirect3DWanted() == 1) {
        InstallSoftwareDirect3D(1);
    } else {
        RemoveSoftwareDirect3D();
    }
    return G_D3D_Initialize();
}

} // namespace

const GRAPHICSBACKEND Direct3DGraphicsBackend = {
    .Name = "Direct3D",
    .DrawGraphAt = G_D3D_DrawGraphAt,
    .DrawGraphStretched = G_D3D_DrawGraphStretched,
    .DrawGraphRotated = DrawRotated,
    .DrawGraphQuad = G_D3D_DrawGraphQuad,
    .DrawTriangleList = G_D3D_DrawTriangleList,
    .DrawFilledBox = G_D3D_DrawFilledBox,
    .DrawLine = G_D3D_DrawLineSegment,
    .DrawCircle = G_D3D_DrawCircle,
    .DrawGraphSubRects = G_D3D_DrawGraphSubRects,
    .SetDrawTarget = SetDrawTarget,
    .ClearDrawTarget = ClearDrawTarget,
    .InvertsToSubtract = InvertsToSubtract,
    .SoftwareRenderer = nullptr,
    .DrawsInSoftwareImages = nullptr,
    .SetBlendGraph = G_D3D_SetBlendGraphTexture,
    .CreateGraphStorage = G_D3D_CreateGraphTextures,
    .CreateDerivedGraphStorage = G_D3D_CreateDerivedGraphTextures,
    .DeleteGraphStorage = G_D3D_DeleteGraphTextures,
    .RestoreGraphStorage = G_D3D_RestoreGraphTextures,
    .FillGraph = G_D3D_FillGraphTextures,
    .TransferImageToGraph = TransferImage,
    .TransferImageRectToGraph = TransferImageRect,
    .ReadScreenIntoGraph = G_D3D_ReadScreenIntoGraph,
    .SetDeviceWanted = SetDirect3DWanted,
    .DeviceWanted = GetDirect3DWanted,
    .StartDevice = StartDevice,
    .EndDevice = G_D3D_Terminate,
    .ReleaseDevice = G_D3D_ReleaseDirect3DObject,
    .RecreateDevice = G_D3D_RecreateDirect3D,
    .DeviceExists = IsDirect3DActive,
    .DeviceReady = DeviceReady,
    .EndScene = G_D3D_EndCurrentScene,
    .DeleteAllSurfaces = nullptr,
    .ResetSurfaces = nullptr,
    .ReleaseSurfaceObjects = nullptr,
    .RecreateSurfaceObjects = nullptr,
    .RestoreLostSurfaces = G_D3D_RestoreAllSurface3DData,
    .PieceImageSurface = PieceImageSurface,
    .CreateTextureSurface = G_D3D_CreateTextureSurface,
    .TextureColorFormat = G_D3D_GetTextureColorFormat,
    // The mask screen and text.
    .CreateMaskBuffer = G_D3D_CreateMaskBuffer,
    .MaskBufferSize = MaskSurfaceSize,
    .SaveRectToMaskBuffer = G_D3D_SaveRectToMaskBuffer,
    .RestoreRectFromMaskBuffer = G_D3D_RestoreRectFromMaskBuffer,
    .SendDrawsToMaskBuffer = SendDrawsToMaskSurface,
    .FollowMaskScreen = G_D3D_FollowMaskScreen,
    .DrawsOntoGraphUnmasked = G_D3D_DrawsOntoGraphUnmasked,
    .DrawFontString = G_D3D_DrawFontString,
    .GlyphTextureFormat = GlyphTextureFormat,
    .CreateFontDrawSurface = nullptr,
    .DeleteFontDrawSurface = nullptr,
    .TakeDrawColour = G_D3D_UpdateDiffuseColor,
    .SetTextureFilter = G_D3D_SetDrawFilterMode,
    .SetViewport = G_D3D_SetViewportFromDrawArea,
    .Makes3DGraphs = DeviceReady,
    .ColourValueFormat = nullptr,
    .TextureGraphs = 1,
};
