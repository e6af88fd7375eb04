// Copies a rectangle of the draw target into a texture graph's pieces by the
// first of five copy methods that works, remembering it per kind of graph.
// Calls the screen layer's surfaces and copy, the texture pieces, the
// converting copy and the device's Load.
#include "graphics/d3d/d3dreadback.h"

#include <algorithm>
#include <iterator>

#include "core/base/log.h"
#include "core/base/sysstate.h"
#include "graphics/d3d/d3ddevice.h"
#include "graphics/d3d/d3ddraw.h"
#include "graphics/d3d/d3dtexture.h"
#include "graphics/drawstate.h"
#include "graphics/image/convert.h"
#include "graphics/imagesurface.h"
#include "graphics/screen.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/clock.h"
#include "platform/window/window.h"

namespace {

// One piece's share of a capture: where it comes from on the source surface
// and how much of it the bounds leave.
struct PieceCopy {
    // ForEachPiece fills all three pointers for each piece. Here surface is the piece's
    // image-surface record and texture is its texture, and the piece is rejected when either is
    // null.
    const SURF3DREC* piece;
    IMGSURFREC* surface;
    IDirectDrawSurface7* texture;
    RECT from;     // on the source surface
    RECT rel;      // the same, relative to the capture's top-left
};

// Holds the requested rectangle on the draw target, the graph to fill and the caller's flag. The
// bounds and origin start at zero and must be set by SetFrame before Valid or any copy reads them.
struct Capture {
    int x1, y1, x2, y2;
    GRAPHREC* graph;
    int flag;
    // The bounds limit how far pieces may reach. The origin shifts capture coordinates to
    // source-surface coordinates: with a target screen rectangle whose left is 100, capture x 10
    // reads source x 110.
    int boundsW, boundsH, originX, originY;
};

// The coordinate frame; `desktopForBlit` is method 1's extra condition.
void SetFrame(Capture* c, bool desktopAllowed)
{
    // The frame becomes the whole desktop at origin 0,0 only when the caller allows it, the
    // program is in windowed mode, the draw target is -4 and the flag is 0. Otherwise the frame is
    // the draw target's size, offset by its screen rectangle.
    if (desktopAllowed && IsWindowedMode() == 1 && DrawState.DrawTarget == -4 && c->flag == 0) {
        c->boundsW = GetSystemMetrics(SM_CXSCREEN);
        c->boundsH = GetSystemMetrics(SM_CYSCREEN);
        c->originX = c->originY = 0;
        return;
    }
    c->boundsW = DrawState.TargetWidth;
    c->boundsH = DrawState.TargetHeight;
    c->originX = DrawState.TargetScreenRect.left;
    c->originY = DrawState.TargetScreenRect.top;
}

bool Valid(const Capture& c)
{
    // Rejects an empty or inverted rectangle, a negative start, a start past the bounds, and a
    // rectangle larger than the graph. The end may lie past the bounds, since ForEachPiece clips
    // each piece; with bounds 640, x1 600 and x2 700 passes if the graph is at least 100 wide.
    return c.x1 >= 0 && c.x1 < c.x2 && c.y1 >= 0 && c.y1 < c.y2 && c.x1 <= c.boundsW && c.y1 <= c.boundsH &&
           c.x2 - c.x1 <= c.graph->Width && c.y2 - c.y1 <= c.graph->Height;
}

// Runs `copy` on every piece the bounds reach; -1 when a piece is not live or a copy fails.
template <class Copy>
int ForEachPiece(const Capture& c, Copy copy)
{
    for (int i = 0; i < c.graph->SurfaceCount; ++i) {
        const SURF3DREC* p = G_D3D_GetSurface3DData(c.graph->Surfaces[i]);
        if (p == nullptr) return -1;
        // Each piece sits at its own offset inside the graph, so its source position is the
        // capture's top-left plus that offset.
        const int px = c.x1 + p->X, py = c.y1 + p->Y;
        // A piece starting past the bounds is skipped, not treated as an error, and the remaining
        // pieces are still copied.
        if (px > c.boundsW || py > c.boundsH) continue;
        // Clips the piece to the bounds. With bounds width 640, x1 600 and a piece at X 32 and 64
        // wide, px is 632 and w is min(64, 8) = 8; a piece at exactly the edge gets w 0 and is
        // skipped below.
        const int w = std::min<int>(p->Width, c.boundsW - px), h = std::min<int>(p->Height, c.boundsH - py);
        if (w <= 0 || h <= 0) continue;
        IMGSURFREC* is = GetImageSurfaceRecord(p->ImageSurface);
        IDirectDrawSurface7* t = PieceTexture(p);
        // A missing record or texture stops the whole capture; pieces already copied keep their
        // new pixels.
        if (is == nullptr || t == nullptr) return -1;
        // from is in source-surface coordinates because the origin is added. rel has the same size
        // but is placed at the piece's offset within the graph.
        PieceCopy pc{p, is, t, RECT{c.originX + px, c.originY + py, c.originX + px + w, c.originY + py + h},
                     RECT{p->X, p->Y, p->X + w, p->Y + h}};
        if (copy(pc) != 0) return -1;
        // Runs only after a successful copy, so a failed piece never gets its edges repeated or
        // its colour key set again.
        RepeatPieceEdges(p);
        SetImageSurfaceColorKey(p->ImageSurface);
    }
    return 0;
}

int Width(const RECT& r)
{
    return r.right - r.left;
}

int Height(const RECT& r)
{
    return r.bottom - r.top;
}

// Converts `from` (relative to `src`) into the piece's texture at its texel position.
int ConvertInto(const PieceCopy& pc, const void* src, int srcPitch, const COLORFMT* srcFormat, const RECT& from,
                const char* method)
{
    // The destination is the piece's texel position with the source rectangle's size, and only
    // that rectangle is locked.
    RECT dst{pc.piece->TexelX, pc.piece->TexelY, pc.piece->TexelX + Width(from), pc.piece->TexelY + Height(from)};
    int pitch = 0;
    void* pixels = nullptr;
    if (LockImageSurface(pc.piece->ImageSurface, &pitch, &pixels, 1, &dst, nullptr) != 0) {
        WriteLogFormat("Error  %s 　転送先テクスチャサーフェスのロックに失敗しました  Lock  ReturnValue:%d\n", method, -1);
        return -1;
    }
    // The texture's own format is the conversion target. Alpha is carried only when that format
    // has alpha bits, and the surface's colour key is passed through.
    const COLORFMT* format = G_D3D_GetTextureColorFormat(pc.surface->FormatIndex);
    CopyPixelsConvertingFormat(pixels, pitch, format, src, srcPitch, srcFormat, nullptr, 0, nullptr, 0, 0, &from, 0,
                               format->AlphaWidth != 0 ? 1 : 0, pc.surface->ColorKey, 0, 0, 0, 0, 0);
    UnlockImageSurface(pc.piece->ImageSurface, &dst);
    return 0;
}

int LockAndConvert(const Capture& c)
{
    // Declines the windowed, draw-target -4, flag-0 case outright, because it reads the current
    // draw surface. The search then moves on to a method whose frame can widen to the desktop.
    if (IsWindowedMode() == 1 && DrawState.DrawTarget == -4 && c.flag == 0) return -1;
    IDirectDrawSurface7* source = GetCurrentDrawSurface();
    IDirectDrawSurface7* work = GetWorkSurface();
    if (source == nullptr || work == nullptr) return -1;
    // Copies the graph's whole extent, clipped to the bounds, into the work surface at 0,0 in one
    // step. For example, origin 0, x1 600, graph width 100 and bounds 640 give left 600 and right
    // 640.
    RECT whole{c.originX + c.x1, c.originY + c.y1, c.originX + std::min(c.boundsW, c.x1 + c.graph->Width),
               c.originY + std::min(c.boundsH, c.y1 + c.graph->Height)};
    if (Width(whole) <= 0 || Height(whole) <= 0) return -1;
    if (CopySurfaceRect(work, source, 0, 0, &whole, -1) != 0) return -1;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    const HRESULT hr = work->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
    if (FAILED(hr)) {
        WriteLogFormat("Error  G_D3D_GetDrawScreenGraphFunction5 　作業用テクスチャサーフェスのロックに失敗しました  Lock  "
                       "ReturnValue:%d\n",
                       static_cast<int>(hr));
        return -1;
    }
    const COLORFMT* screen = GetScreenColorFormatRecord();
    // The work surface holds the capture from its top-left, so each piece's rel rectangle
    // addresses that piece's pixels in it. The screen's colour format is the source format.
    const int answer = ForEachPiece(c, [&](const PieceCopy& pc) {
        return ConvertInto(pc, desc.lpSurface, static_cast<int>(desc.lPitch), screen, pc.rel,
                           "G_D3D_GetDrawScreenGraphFunction5");
    });
    // Unlocks whether or not a piece failed.
    work->Unlock(nullptr);
    return answer;
}

int BlitFast(const Capture& c)
{
    IDirectDrawSurface7* source = GetCurrentDrawSurface();
    if (source == nullptr) return -1;
    return ForEachPiece(c, [&](const PieceCopy& pc) {
        RECT from = pc.from;
        // Copies straight from the draw surface into the piece texture at its texel position, with
        // no colour key. from is already in source coordinates.
        const HRESULT hr = pc.texture->BltFast(pc.piece->TexelX, pc.piece->TexelY, source, &from, DDBLTFAST_NOCOLORKEY);
        if (FAILED(hr)) {
            WriteLogFormat("Error G_D3D_GetDrawScreenGraphFunction1  BltFast ReturnValue:%d\n", static_cast<int>(hr));
            return -1;
        }
        return 0;
    });
}

// BitBlt of the piece's share from the screen DC into `target`'s DC at the texel position.
int BlitThroughDC(HDC screenDc, IDirectDrawSurface7* target, const PieceCopy& pc, const char* method)
{
    HDC dc = nullptr;
    HRESULT hr = target->GetDC(&dc);
    if (FAILED(hr)) {
        WriteLogFormat("Error  %s 　作業用テクスチャサーフェスのＤＣ取得に失敗しました  GetDC  ReturnValue:%d\n", method,
                       static_cast<int>(hr));
        return -1;
    }
    const BOOL ok = BitBlt(dc, pc.piece->TexelX, pc.piece->TexelY, Width(pc.from), Height(pc.from), screenDc,
                           pc.from.left, pc.from.top, SRCCOPY);
    // Completes the batched GDI work before the DC is handed back.
    GdiFlush();
    hr = target->ReleaseDC(dc);
    // The DC is released before either result is checked, so a failed BitBlt does not leave the
    // target's DC held. A BitBlt failure is reported ahead of a release failure.
    if (!ok) {
        WriteLogFormat("Error  %s 　作業用テクスチャサーフェスへのイメージ転送に失敗しました  BitBlt  ErrorCode:%x\n", method, 0);
        return -1;
    }
    if (FAILED(hr)) {
        WriteLogFormat("Error  %s 　作業用テクスチャサーフェスのＤＣ解放に失敗しました  ReleaseDC  ReturnValue:%d\n", method,
                       static_cast<int>(hr));
        return -1;
    }
    return 0;
}

// Holds the source surface's DC over a GDI method.
template <class PerPiece>
int WithScreenDC(const Capture& c, const char* method, PerPiece perPiece)
{
    IDirectDrawSurface7* source = GetCurrentDrawSurface();
    if (source == nullptr) return -1;
    HDC screenDc = nullptr;
    const HRESULT hr = source->GetDC(&screenDc);
    if (FAILED(hr)) {
        WriteLogFormat("Error  %s 　ＤＣ取得に失敗しました  GetDC  ReturnValue:%d\n", method, static_cast<int>(hr));
        return -1;
    }
    const int answer = ForEachPiece(c, [&](const PieceCopy& pc) { return perPiece(screenDc, pc); });
    // Released after every piece has run, including when one failed.
    source->ReleaseDC(screenDc);
    return answer;
}

// A system-memory texture of the piece texture's size and format; null (logged) on failure.
IDirectDrawSurface7* CreateWorkTexture(IDirectDrawSurface7* like, const char* method)
{
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    // Takes the piece texture's size and pixel format, so the work texture matches it texel for
    // texel and BlitThroughDC can write at the same texel position.
    like->GetSurfaceDesc(&desc);
    DDSURFACEDESC2 want{};
    want.dwSize = sizeof want;
    want.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    want.dwWidth = desc.dwWidth;
    want.dwHeight = desc.dwHeight;
    want.ddpfPixelFormat = desc.ddpfPixelFormat;
    want.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    IDirectDrawSurface7* work = nullptr;
    IDirectDraw7* dd = GetDirectDrawInterface();
    const HRESULT hr = dd != nullptr ? dd->CreateSurface(&want, &work, nullptr) : DDERR_GENERIC;
    if (FAILED(hr)) {
        WriteLogFormat("Error  %s 　作業用テクスチャサーフェスの作成に失敗しました  CreateSurface  ReturnValue:%d\n", method,
                       static_cast<int>(hr));
        return nullptr;
    }
    return work;
}

// The rectangle the BitBlt filled in a work texture: the piece's texels only.
RECT CopiedTexels(const PieceCopy& pc)
{
    return RECT{pc.piece->TexelX, pc.piece->TexelY, pc.piece->TexelX + Width(pc.from),
                pc.piece->TexelY + Height(pc.from)};
}

int GdiIntoTexture(const Capture& c)
{
    const char* m = "G_D3D_GetDrawScreenGraphFunction2";
    // GDI writes straight into the piece texture's DC, with no format conversion.
    return WithScreenDC(c, m, [&](HDC screenDc, const PieceCopy& pc) { return BlitThroughDC(screenDc, pc.texture, pc, m); });
}

int GdiThenConvert(const Capture& c)
{
    const char* m = "G_D3D_GetDrawScreenGraphFunction3";
    return WithScreenDC(c, m, [&](HDC screenDc, const PieceCopy& pc) {
        // A fresh work texture is made for each piece and released at the end of that piece,
        // whatever the result.
        IDirectDrawSurface7* work = CreateWorkTexture(pc.texture, m);
        if (work == nullptr) return -1;
        int answer = BlitThroughDC(screenDc, work, pc, m);
        if (answer == 0) {
            DDSURFACEDESC2 desc{};
            desc.dwSize = sizeof desc;
            const HRESULT hr = work->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr);
            if (FAILED(hr)) {
                WriteLogFormat("Error  %s 　作業用テクスチャサーフェスのロックに失敗しました  Lock  ReturnValue:%d\n", m,
                               static_cast<int>(hr));
                answer = -1;
            } else {
                // Only the blitted texels are defined: the rest of the work texture must not reach a
                // texture that a derived graph may share.
                const COLORFMT* format = G_D3D_GetTextureColorFormat(pc.surface->FormatIndex);
                // The source format is the piece texture's own, since the work texture copied it.
                // The same texel rectangle serves as both source and destination.
                answer = ConvertInto(pc, desc.lpSurface, static_cast<int>(desc.lPitch), format, CopiedTexels(pc), m);
                work->Unlock(nullptr);
            }
        }
        work->Release();
        return answer;
    });
}

int GdiThenLoad(const Capture& c)
{
    const char* m = "G_D3D_GetDrawScreenGraphFunction4";
    // The device is fetched once, before the screen DC is taken, and a missing device fails the
    // method.
    IDirect3DDevice7* device = G_D3D_GetCurrentDevice();
    if (device == nullptr) return -1;
    return WithScreenDC(c, m, [&](HDC screenDc, const PieceCopy& pc) {
        IDirectDrawSurface7* work = CreateWorkTexture(pc.texture, m);
        if (work == nullptr) return -1;
        int answer = BlitThroughDC(screenDc, work, pc, m);
        if (answer == 0) {
            RECT rect = CopiedTexels(pc);
            POINT at{rect.left, rect.top};
            HRESULT hr = DD_OK;
            // Retries Load up to ten times while the texture reports busy, restoring it and
            // sleeping 1 ms between tries. Any other result ends the loop at once.
            for (int attempt = 0; attempt < 10; ++attempt) {
                hr = device->Load(pc.texture, &at, work, &rect, 0);
                if (hr != DDERR_SURFACEBUSY) break;
                pc.texture->Restore();
                Sleep(1);
            }
            // Logs the screen size, mode, point and rectangle, then the piece's format flags, then
            // the capture position and origin, before failing this piece.
            if (FAILED(hr)) {
                int sw = 0, sh = 0;
                GetScreenPixelSize(&sw, &sh);
                WriteLogFormat("hr:%d  W:%d  H:%d  FullMode:%d  Point x:%d y:%d   Rect top:%d bottom:%d left:%d right:%d\n",
                               static_cast<int>(hr), sw, sh, IsWindowedMode() == 1 ? 0 : 1, static_cast<int>(at.x),
                               static_cast<int>(at.y), static_cast<int>(rect.top), static_cast<int>(rect.bottom),
                               static_cast<int>(rect.left), static_cast<int>(rect.right));
                WriteLogFormat("AlphaCh:%d  AlphaTest:%d  ColorBitDepth:%d\n", pc.surface->Format.AlphaChFlag,
                               pc.surface->Format.AlphaTestFlag, pc.surface->Format.ColorBitDepth);
                WriteLogFormat("ScreenColor:%d  SizeX:%d  SizeY:%d  DrawPointX:%d  DrawPointY:%d  WndRect.left:%d  "
                               "WndRect.top:%d  left:%d  top:%d\n",
                               GetRequestedColorBits(), Width(pc.from), Height(pc.from), c.x1, c.y1, c.originX,
                               c.originY, static_cast<int>(pc.from.left), static_cast<int>(pc.from.top));
                answer = -1;
            }
        }
        work->Release();
        return answer;
    });
}

// A texture graph as the draw target has no screen surface behind it: its
// own texture is what the capture reads.
int FromTargetTexture(Capture c, const SURF3DREC* targetPiece, const IMGSURFREC* target)
{
    // The frame never widens to the desktop here, because the capture reads the target texture.
    SetFrame(&c, false);
    if (!Valid(c)) return -1;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    const HRESULT hr = target->Surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr);
    if (FAILED(hr)) {
        WriteLogFormat("Error  G_D3D_ReadScreenIntoGraph 　描画先テクスチャサーフェスのロックに失敗しました  Lock  "
                       "ReturnValue:%d\n",
                       static_cast<int>(hr));
        return -1;
    }
    const COLORFMT* format = G_D3D_GetTextureColorFormat(target->FormatIndex);
    const int answer = ForEachPiece(c, [&](const PieceCopy& pc) {
        // pc.from is in target coordinates, that is the origin plus the capture position. Adding
        // the target piece's texel position turns it into a position within the target's texture.
        const RECT from{pc.from.left + targetPiece->TexelX, pc.from.top + targetPiece->TexelY,
                        pc.from.right + targetPiece->TexelX, pc.from.bottom + targetPiece->TexelY};
        return ConvertInto(pc, desc.lpSurface, static_cast<int>(desc.lPitch), format, from,
                           "G_D3D_ReadScreenIntoGraph");
    });
    target->Surface->Unlock(nullptr);
    return answer;
}

using ReadBackMethod = int (*)(Capture);

int Method5(Capture c)
{
    SetFrame(&c, false);
    return Valid(c) ? LockAndConvert(c) : -1;
}

int Method1(Capture c)
{
    // Method 1 may use the desktop frame only while drawing to the window's primary surface.
    SetFrame(&c, IsDrawingToWindowPrimary() == 1);
    return Valid(c) ? BlitFast(c) : -1;
}

int Method3(Capture c)
{
    // The three GDI methods always allow the desktop frame.
    SetFrame(&c, true);
    return Valid(c) ? GdiThenConvert(c) : -1;
}

int Method2(Capture c)
{
    SetFrame(&c, true);
    return Valid(c) ? GdiIntoTexture(c) : -1;
}

int Method4(Capture c)
{
    SetFrame(&c, true);
    return Valid(c) ? GdiThenLoad(c) : -1;
}

// The array order is the search order, and an index into it is what D3DState.ReadBackMethod
// stores: Method5 is 0, Method1 1, Method3 2, Method2 3 and Method4 4.
const ReadBackMethod Methods[] = {Method5, Method1, Method3, Method2, Method4};

} // namespace

int G_D3D_ReadScreenIntoGraph(int x1, int y1, int x2, int y2, GRAPHREC* graph, int flag)
{
    // A missing Direct3D object or graph is an error. An unusable device, however, makes the call
    // return 0 without copying anything.
    if (D3DState.Direct3D == nullptr || graph == nullptr) return -1;
    if (D3DState.DeviceUnusable != 0) return 0;
    // The current scene is ended before any surface is read or locked.
    G_D3D_EndCurrentScene();
    // The graph's first piece decides which remembered method applies, and a graph without a
    // readable first piece fails.
    const SURF3DREC* first = graph->SurfaceCount > 0 ? G_D3D_GetSurface3DData(graph->Surfaces[0]) : nullptr;
    const IMGSURFREC* is = first != nullptr ? GetImageSurfaceRecord(first->ImageSurface) : nullptr;
    if (is == nullptr) return -1;
    const Capture c{x1, y1, x2, y2, graph, flag, 0, 0, 0, 0};
    const GRAPHREC* target = GetGraphRecord(DrawState.DrawTarget);
    // A texture draw target bypasses the method search and the remembered entries. It must consist
    // of exactly one piece with a live surface.
    if (target != nullptr && target->Format.Texture == 1) {
        const SURF3DREC* tp = target->SurfaceCount == 1 ? G_D3D_GetSurface3DData(target->Surfaces[0]) : nullptr;
        const IMGSURFREC* tis = tp != nullptr ? GetImageSurfaceRecord(tp->ImageSurface) : nullptr;
        if (tis == nullptr || tis->Surface == nullptr) return -1;
        return FromTargetTexture(c, tp, tis);
    }
    // There are two remembered slots: 0 for graphs with an alpha channel or alpha test, and 1 for
    // all others.
    int& entry = D3DState.ReadBackMethod[(is->Format.AlphaChFlag != 0 || is->Format.AlphaTestFlag != 0) ? 0 : 1];
    // The remembered method is tried first, and any non-negative answer is returned as is. On
    // failure the full search below runs, and it tries that method again.
    if (entry >= 0) {
        const int answer = Methods[entry](c);
        if (answer >= 0) return answer;
    }
    // Tries the methods in array order, and the first to return 0 is remembered. If Method5 fails
    // and Method1 succeeds, the slot becomes 1.
    for (int i = 0; i < static_cast<int>(std::size(Methods)); ++i) {
        if (Methods[i](c) == 0) {
            entry = i;
            return 0;
        }
    }
    // When no method works the slot goes back to -1, so the next call skips straight to the full
    // search.
    entry = -1;
    return -1;
}
