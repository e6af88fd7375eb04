// Owns the 2D back-end's entry of the back-end table: draws into software
// images or locked DirectDraw surfaces, and 2D surface graphs. Calls the 2D
// draw callers, shapes and surfaces.
#include "graphics/backend.h"

#include "graphics/screen.h"
#include "graphics/soft/backend2d.h"
#include "graphics/soft/draw2d.h"
#include "graphics/soft/maskbuffer2d.h"
#include "graphics/soft/surface2d.h"

namespace {

// Adapts the table's signature to the integer 2D draw: the two float arguments and the trailing
// int are dropped, so only the position, graph and transparency flag reach DrawGraph2DAt.
int DrawAt(int x, int y, float, float, GRAPHREC* g, int trans, int)
{
    return DrawGraph2DAt(x, y, g, trans);
}

// The four float arguments and the trailing int are ignored, and DrawGraph2DStretched always gets
// a fixed -1 as its last argument.
int DrawStretched(int x1, int y1, int x2, int y2, float, float, float, float, GRAPHREC* g, int trans, int)
{
    return DrawGraph2DStretched(x1, y1, x2, y2, g, trans, -1);
}

int DrawTriangles(TLVTXTEX* vertices, int triangles, GRAPHREC* g, int trans, int mode, int depth)
{
    return DrawTriangleList2D(vertices, triangles, g, trans, mode, depth);
}

// Only a flag of exactly 1 gives 1; any other value, such as 2, gives 0.
int SoftwareRenderer()
{
    return ScreenState.SoftwareRendering == 1 ? 1 : 0;
}

// The trailing int of the table's signature is ignored.
int ReadScreenIntoGraph(int x1, int y1, int x2, int y2, GRAPHREC* g, int)
{
    return ReadScreenIntoGraph2D(x1, y1, x2, y2, g);
}

// A piece outside 0 to SurfaceCount-1, or a surface handle that no longer finds a record, gives
// -1. For example, with SurfaceCount 1, piece 1 gives -1 without reading Surfaces[1].
int PieceImageSurface(const GRAPHREC* g, int piece)
{
    const SURF2DREC* s = piece >= 0 && piece < g->SurfaceCount ? GetSurface2DRecord(g->Surfaces[piece]) : nullptr;
    return s != nullptr ? s->ImageSurface : -1;
}

// The surfaces are deleted before the table is cleared, because DeleteAllSurface2D walks the
// table's slots to drop each image surface reference. Cleared first, no slot would be left to
// walk. The result is 0 even when the deletion answers -1.
int ResetSurfaces()
{
    DeleteAllSurface2D();
    ResetSurface2DTable();
    return 0;
}

// In system memory, at the colour depth asked for, bound to the font's flag.
int CreateFontDrawSurface(int width, int height, int alpha, int* deletedFlag)
{
    // Value-initialised, so every flag not set below is 0.
    IMGFLAGS flags{};
    flags.AlphaChFlag = static_cast<BYTE>(alpha);
    flags.SystemMemory = 1;
    flags.ColorBitDepth = static_cast<BYTE>(GetRequestedColorBits());
    // Owner 0xFFFFFFFF, no shared surface and offsets 0. The width and height are cut to WORD, so
    // a width of 70000 becomes 4464.
    const int surface =
        AddSurface2D(static_cast<WORD>(width), static_cast<WORD>(height), 0, 0, 0xFFFFFFFFu, nullptr, 0, 0, &flags);
    // The flag is bound only to a surface that was made; on failure the -1 is passed back and the
    // flag is left alone.
    if (surface >= 0) AttachSurface2DDeleteFlag(surface, deletedFlag);
    return surface;
}

// The software renderer's values are in its screen image's format; for a
// split only while that differs from the screen's depth.
const COLORFMT* ColourValueFormat(bool forSplit)
{
    // Example: a 16-bit screen with 16 requested bits answers null for a split, but the RGB565
    // format otherwise. A hardware renderer answers null in both cases.
    if (SoftwareRenderer() != 1 || (forSplit && GetRequestedColorBits() == ScreenState.ColorBits)) return nullptr;
    // A request of 16 bits picks RGB565; any other depth picks XRGB8888.
    return LookupMemImgColorFormat(GetRequestedColorBits() == 16 ? MEMIMG_FORMAT_RGB565 : MEMIMG_FORMAT_XRGB8888, 0,
                                   0);
}

} // namespace

// A null entry is a service that this back-end has no function for, and TextureGraphs 0 marks its
// graphs as non-texture ones.
const GRAPHICSBACKEND SoftGraphicsBackend = {
    .Name = "2D",
    .DrawGraphAt = DrawAt,
    .DrawGraphStretched = DrawStretched,
    .DrawGraphRotated = DrawGraph2DRotated,
    .DrawGraphQuad = DrawGraph2DQuadFromFloats,
    .DrawTriangleList = DrawTriangles,
    .DrawFilledBox = FillRect2D,
    .DrawLine = DrawLine2D,
    .DrawCircle = DrawCircle2D,
    .DrawGraphSubRects = nullptr,
    .SetDrawTarget = SelectSurface2DDrawTarget,
    .ClearDrawTarget = ClearDrawTarget2D,
    .InvertsToSubtract = nullptr,
    .SoftwareRenderer = SoftwareRenderer,
    .DrawsInSoftwareImages = IsSoftwareDrawing,
    .SetBlendGraph = nullptr,
    .CreateGraphStorage = CreateGraphSurface2D,
    .CreateDerivedGraphStorage = CreateDerivedSurface2D,
    .DeleteGraphStorage = DeleteGraphSurfaces2D,
    .RestoreGraphStorage = RestoreGraphSurfaces2D,
    .FillGraph = FillGraphSurfaces2D,
    .TransferImageToGraph = TransferImageToGraph2D,
    .TransferImageRectToGraph = TransferImageRectToGraph2D,
    .ReadScreenIntoGraph = ReadScreenIntoGraph,
    .SetDeviceWanted = nullptr,
    .DeviceWanted = nullptr,
    .StartDevice = nullptr,
    .EndDevice = nullptr,
    .ReleaseDevice = nullptr,
    .RecreateDevice = nullptr,
    .DeviceExists = nullptr,
    .DeviceReady = nullptr,
    .EndScene = nullptr,
    .DeleteAllSurfaces = DeleteAllSurface2D,
    .ResetSurfaces = ResetSurfaces,
    .ReleaseSurfaceObjects = ReleaseSurface2DBuffers,
    .RecreateSurfaceObjects = RecreateSurface2DBuffers,
    .RestoreLostSurfaces = RestoreAllSurfaces2D,
    .PieceImageSurface = PieceImageSurface,
    .CreateTextureSurface = nullptr,
    .TextureColorFormat = nullptr,
    // The mask screen and text.
    .CreateMaskBuffer = CreateMaskBuffer2D,
    .MaskBufferSize = MaskBufferSize2D,
    .SaveRectToMaskBuffer = SaveRectToMaskBuffer2D,
    .RestoreRectFromMaskBuffer = RestoreRectFromMaskBuffer2D,
    .SendDrawsToMaskBuffer = SendDrawsToMaskBuffer2D,
    .FollowMaskScreen = FollowMaskScreen2D,
    .DrawsOntoGraphUnmasked = nullptr,
    .DrawFontString = DrawFontString2D,
    .GlyphTextureFormat = nullptr,
    .CreateFontDrawSurface = CreateFontDrawSurface,
    .DeleteFontDrawSurface = DeleteSurface2D,
    .TakeDrawColour = nullptr,
    .SetTextureFilter = nullptr,
    .SetViewport = nullptr,
    .Makes3DGraphs = nullptr,
    .ColourValueFormat = ColourValueFormat,
    .TextureGraphs = 0,
};
