// The drawing back-end table: what the Direct3D back-end (graphics/d3d/) and
// the 2D back-end (graphics/soft/) each provide, the one the screen picked
// at its start, fall-back or rebuild, and the one that holds a graph.
#pragma once

#include "graphics/graph.h"
#include "softrender/image/colorfmt.h"
#include "softrender/image/graphimage.h"
#include "softrender/image/vertex.h"
#include "platform/kernel/types.h"

struct MASKSCREEN;

struct GRAPHICSBACKEND {
    const char* Name;

    // Graphs at a point, stretched, rotated about their centre and on a free
    // quad. The integer corners are the draw's; the float ones are what a
    // device hands on exactly. keepAlphaTest keeps a keyed graph's alpha test.
    int (*DrawGraphAt)(int x, int y, float fx, float fy, GRAPHREC* graph, int trans, int keepAlphaTest);
    int (*DrawGraphStretched)(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                              GRAPHREC* graph, int trans, int keepAlphaTest);
    int (*DrawGraphRotated)(float x, float y, double rate, double angle, GRAPHREC* graph, int trans, int turn);
    // Corners top-left, top-right, bottom-left, bottom-right.
    int (*DrawGraphQuad)(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                         GRAPHREC* graph, int trans);
    // A null graph draws the vertices' colours alone.
    int (*DrawTriangleList)(TLVTXTEX* vertices, int triangles, GRAPHREC* graph, int trans, int mode, int depth);
    int (*DrawFilledBox)(int x1, int y1, int x2, int y2, DWORD colour);
    int (*DrawLine)(int x1, int y1, int x2, int y2, DWORD colour);
    int (*DrawCircle)(int x, int y, int r, DWORD colour, int fill);
    // Null when the back-end draws a run of parts one DrawGraphAt at a time;
    // else draws each part clipped to its own rectangle within the draw area,
    // exactly as those draws would, with what they share done once.
    int (*DrawGraphSubRects)(const GRAPHSUBRECT* parts, int count, GRAPHREC* graph, int trans);

    // Points the back-end at a new draw target (the screen state's fields
    // included): 0, or -1 when the target cannot be drawn to.
    int (*SetDrawTarget)(int target, int previous);
    // Fills the draw target with the background colour.
    int (*ClearDrawTarget)();

    // Null when the back-end subtracts by itself; else 1 while it subtracts
    // by inverting the destination around an add, 0 while it cannot draw.
    int (*InvertsToSubtract)();
    // Null when the back-end never renders in software; else 1 while the
    // software renderer draws (on system-memory surfaces at 8 bits).
    int (*SoftwareRenderer)();
    // Null when the back-end never draws into software images; else 1 while
    // the screen and 2D graphs are such images (the front screen's is read
    // back before a draw and shown after).
    int (*DrawsInSoftwareImages)();
    // Null when the back-end reads the blend graph from the drawing state at
    // each draw; else binds it (-1 for none) with its border.
    int (*SetBlendGraph)(int graph, int borderParam, int borderRange);

    // A graph's storage: made, derived from a parent's, deleted, restored
    // after a lost screen, filled, loaded from an image and read from the
    // draw target. The bitmap arguments only matter to the 2D back-end.
    int (*CreateGraphStorage)(GRAPHREC* graph);
    int (*CreateDerivedGraphStorage)(GRAPHREC* graph, int x, int y, int width, int height, const GRAPHREC* parent);
    int (*DeleteGraphStorage)(GRAPHREC* graph);
    int (*RestoreGraphStorage)(GRAPHREC* graph);
    int (*FillGraph)(GRAPHREC* graph, int red, int green, int blue, int alpha);
    int (*TransferImageToGraph)(const COLORFMT* bitmapFormat, HBITMAP colourBitmap, HBITMAP alphaBitmap, int sourceX,
                                int sourceY, GRAPHREC* graph, int sourceKind, GraphImage* image, GraphImage* alpha);
    int (*TransferImageRectToGraph)(const COLORFMT* bitmapFormat, HBITMAP colourBitmap, HBITMAP alphaBitmap,
                                    const RECT* sourceRect, int destX, int destY, GRAPHREC* graph, int sourceKind,
                                    GraphImage* image, GraphImage* alpha);
    int (*ReadScreenIntoGraph)(int x1, int y1, int x2, int y2, GRAPHREC* graph, int flag);

    // The device's lifecycle and surfaces.
    // Null when the back-end has no device of its own; else the library's
    // wish for it at the next start, its start on the front screen (0, or -1
    // logged), its end, its release across a display change (the records
    // stay), its re-creation after one, 1 while it exists and 1 while it
    // can take draws (a render device made on it).
    int (*SetDeviceWanted)(int wanted);
    int (*DeviceWanted)();
    int (*StartDevice)();
    int (*EndDevice)();
    int (*ReleaseDevice)();
    int (*RecreateDevice)();
    int (*DeviceExists)();
    int (*DeviceReady)();
    // Null when the back-end queues no draws; else hands what it queued to
    // the device, so that a surface lock or a present comes after it.
    int (*EndScene)();
    // Null when the back-end's graphs keep no surface records of their own
    // beside the graphs; else deletes them all (to a new, empty table for the
    // reset), releases and re-makes their objects around a display change.
    int (*DeleteAllSurfaces)();
    int (*ResetSurfaces)();
    int (*ReleaseSurfaceObjects)();
    int (*RecreateSurfaceObjects)();
    // Restores whatever the back-end holds that a lost screen took.
    int (*RestoreLostSurfaces)();
    // The image surface behind one piece of a graph the back-end holds, -1
    // for a piece it does not have.
    int (*PieceImageSurface)(const GRAPHREC* graph, int piece);
    // Null when the back-end makes no texture image surfaces; else makes one
    // on the DirectDraw object (0, or -1 logged) and answers the colour format
    // of a texture-format slot.
    int (*CreateTextureSurface)(IMGSURFREC* image, IDirectDraw7* directDraw);
    const COLORFMT* (*TextureColorFormat)(int slot);
    // The mask screen and text.
    // The mask screen's buffer, where a draw through the mask lands: made at
    // the screen's size (a fatal error when it cannot be), its size (-1 when
    // there is none), a rectangle of the draw target saved into the same
    // place of it, knocked out where the plane hides draws and copied back
    // onto the target, and draws sent into it.
    int (*CreateMaskBuffer)(MASKSCREEN* mask, int width, int height);
    int (*MaskBufferSize)(const MASKSCREEN* mask, int* width, int* height);
    int (*SaveRectToMaskBuffer)(MASKSCREEN* mask, const RECT& rect);
    int (*RestoreRectFromMaskBuffer)(MASKSCREEN* mask, const RECT& rect);
    void (*SendDrawsToMaskBuffer)(MASKSCREEN* mask);
    // Stores where the draw target lies on the screen once draws go through
    // the mask or no longer do, and points the device's drawing there.
    int (*FollowMaskScreen)(const MASKSCREEN* mask, int target);
    // Null when draws onto every graph can go through the mask buffer; else 1
    // for a graph target that cannot, whose draws land unmasked.
    int (*DrawsOntoGraphUnmasked)(const GRAPHREC* target);
    // A string in a font whose glyph cache this back-end holds.
    int (*DrawFontString)(int x, int y, const char* text, DWORD colour, int font, DWORD edgeColour, int vertical);
    // Null when the back-end keeps no glyph textures; else the texture format
    // of grey-level (antialias 1) or alpha-tested glyphs, null when it has none.
    const COLORFMT* (*GlyphTextureFormat)(int antialias);
    // Null when the back-end needs no drawing surface per font; else makes a
    // font's (its handle, or -1), which sets *deletedFlag to 1 when deleted
    // with all surfaces, and deletes it.
    int (*CreateFontDrawSurface)(int width, int height, int alpha, int* deletedFlag);
    int (*DeleteFontDrawSurface)(int surface);
    // Null when the back-end reads these from the drawing state at each draw;
    // else takes the blend mode and brightness after a change (current or
    // not), and while current the texture filter and the draw area as its
    // viewport.
    int (*TakeDrawColour)();
    int (*SetTextureFilter)(int mode);
    int (*SetViewport)(const RECT* area);
    // Null when the back-end makes no 3D graphs; else 1 while it can.
    int (*Makes3DGraphs)();
    // Null when colour values are in the screen's own format; else the
    // format they are in now, or null for the screen's (forSplit: for
    // splitting a value into channels).
    const COLORFMT* (*ColourValueFormat)(bool forSplit);

    // 1 when graphs asking for 3D are made as this back-end's textures.
    int TextureGraphs;
};

extern const GRAPHICSBACKEND Direct3DGraphicsBackend;
extern const GRAPHICSBACKEND SoftGraphicsBackend;

namespace backend_detail {
extern const GRAPHICSBACKEND* Current;
}

inline const GRAPHICSBACKEND& CurrentGraphicsBackend()
{
    return *backend_detail::Current;
}

// The current back-end's answers, a null entry read as 0.
inline bool CurrentRendersInSoftware()
{
    const GRAPHICSBACKEND& b = CurrentGraphicsBackend();
    return b.SoftwareRenderer != nullptr && b.SoftwareRenderer() == 1;
}

inline bool CurrentDrawsInSoftwareImages()
{
    const GRAPHICSBACKEND& b = CurrentGraphicsBackend();
    return b.DrawsInSoftwareImages != nullptr && b.DrawsInSoftwareImages() == 1;
}

// The back-end that holds texture storage (texture 1: graphs, glyph caches)
// or 2D storage and draws from it.
inline const GRAPHICSBACKEND& StorageBackend(int texture)
{
    return texture == 1 ? Direct3DGraphicsBackend : SoftGraphicsBackend;
}

// The back-end that holds a graph's storage and draws it: the Direct3D one
// for a texture graph, the 2D one for a 2D surface graph.
inline const GRAPHICSBACKEND& GraphBackend(const GRAPHREC* graph)
{
    return StorageBackend(graph->Format.Texture);
}

// The image surfaces of a texture are the Direct3D back-end's, the others
// the screen layer's or the 2D back-end's.
inline const GRAPHICSBACKEND& ImageSurfaceBackend(const IMGFLAGS& format)
{
    return StorageBackend(format.Texture);
}

// The device's lifecycle, each entry passed to every back-end that has the
// part and followed by the choice of the current back-end from what the
// screen holds now (the Direct3D one while a Direct3D object exists, else
// the 2D one), so no caller has to remember it: 0, or -1 when a back-end's
// part failed.
int SetGraphicsDeviceWanted(int wanted);
// 1 when a back-end's device is wanted at the next start.
int IsGraphicsDeviceWanted();
int StartGraphicsDevice();
int EndGraphicsDevice();
int ReleaseGraphicsDevice();
int RecreateGraphicsDevice();
// 1 while a back-end's device can take draws.
int IsGraphicsDeviceReady();
// Ends the device's open scene before a 2D surface lock or a present.
int EndGraphicsScene();
// Hands the blend mode and brightness to every back-end that keeps a copy,
// current or not, so it draws with them when it is current again.
int PassDrawColourToBackends();

// The back-ends' own surface records: all deleted at a screen restart,
// deleted and their table emptied at the graph manager's start, their
// objects released and re-made around a display change, and everything a
// lost screen took restored when the window comes back. 0, or -1 as above.
int DeleteAllBackendSurfaces();
int ResetBackendSurfaces();
int ReleaseBackendSurfaceObjects();
int RecreateBackendSurfaceObjects();
int RestoreLostBackendSurfaces();
