// Owns the 2D surface table, the per-graph surface operations, the image
// transfers into 2D surfaces, the 2D draw-target switch (the current-target
// fields of SCREENSTATE) and the blend-graph services. Calls the image
// surfaces, the MEMIMG layer, the converting copy, the screen layer and the
// window layer's timer.
#include "graphics/soft/surface2d.h"

#include <algorithm>
#include <cstring>

#include "core/base/log.h"
#include "core/base/memory.h"
#include "core/base/sysstate.h"
#include "graphics/backend.h"
#include "softrender/image/blendtable.h"
#include "graphics/drawstate.h"
#include "graphics/graph.h"
#include "graphics/image/convert.h"
#include "graphics/image/dib.h"
#include "graphics/screen.h"
#include "platform/window/window.h"

// The slot-indexed records behind every 2D surface handle. A handle carries the record's check
// value, the 2D tag and the slot.
SURF2DTABLE Surface2DTable;

namespace {

// Any one of three things makes the clipper wanted: window mode, a GDI surface request, or menu
// use.
bool ClipperWanted()
{
    return SysState.WindowModeFlag == 1 || ScreenState.GdiSurfaceRequest == 1 || SysState.MenuUse == 1;
}

// A null record gives null, so callers can chain GetSurface2DRecord without checking in between.
IMGSURFREC* ImageOf(const SURF2DREC* s)
{
    return s != nullptr ? GetImageSurfaceRecord(s->ImageSurface) : nullptr;
}

// Index of the first palette entry equal to the transparent colour in the
// image's own format, 0 when none is.
DWORD PaletteKeyIndex(const MEMIMG* image, int alpha)
{
    // The transparent colour is first converted into the image's own direct format. That lets it
    // be compared with the raw palette entries instead of with RGB values.
    const MEMIMGBODY* body = image->Body;
    const COLORFMT* direct = LookupMemImgColorFormat(body->PixelFormat, alpha, 0);
    const DWORD t = DrawState.TransColor;
    // DrawState.TransColor is 0xRRGGBB. For example, 0xFF00FF splits into red 255, green 0 and
    // blue 255, and alpha is fixed at 255.
    const DWORD key = GetColorValueInFormat(direct, (t >> 16) & 0xFF, (t >> 8) & 0xFF, t & 0xFF, 255);
    // Palette entries are 4 bytes for XRGB8888 and 2 bytes for any other format. Only the low 24
    // or 16 bits are compared, so an alpha or padding byte does not stop a match.
    const bool wide = body->PixelFormat == MEMIMG_FORMAT_XRGB8888;
    const DWORD mask = wide ? 0xFFFFFF : 0xFFFF;
    for (int i = 0; i < 256; ++i) {
        DWORD entry;
        if (wide) {
            // memcpy reads each entry without assuming the palette bytes are aligned for DWORD or
            // WORD access.
            std::memcpy(&entry, body->Palette + i * 4, 4);
        } else {
            WORD e16;
            std::memcpy(&e16, body->Palette + i * 2, 2);
            entry = e16;
        }
        // The first equal entry wins, so a duplicate at a higher index is never chosen.
        if ((entry & mask) == (key & mask)) return static_cast<DWORD>(i);
    }
    // No match also gives 0, which cannot be told apart from a match at index 0.
    return 0;
}

// The 8-bit screen's transfer: the image goes through a DIB section and GDI
// picks each pixel's nearest palette entry. 0, or -1.
int TransferThroughDIBSection(IDirectDrawSurface7* surface, const GraphImage* image, const RECT& src, int destX,
                              int destY)
{
    HDC memory = CreateCompatibleDC(nullptr);
    // Each resource is undone on failure in reverse order: the memory DC alone here, then both DCs
    // through fail.
    if (memory == nullptr) return -1;
    HDC surfaceDc = nullptr;
    if (FAILED(surface->GetDC(&surfaceDc))) {
        DeleteDC(memory);
        return -1;
    }
    // The fail lambda releases the surface DC and deletes the memory DC, logging only when it is
    // given a message.
    auto fail = [&](const char* message) {
        if (message != nullptr) WriteLog(message);
        surface->ReleaseDC(surfaceDc);
        DeleteDC(memory);
        return -1;
    };
    auto* info = static_cast<BITMAPINFO*>(AllocMemoryZeroed(sizeof(BITMAPINFO), __FILE__, __LINE__));
    // A failed allocation ends through fail with no log line.
    if (info == nullptr) return fail(nullptr);
    void* bits = nullptr;
    const int made = ConvertGraphImageToDIB(image, info, &bits);
    if (made == 0) {
        // The section's failures free the picture handed to them: never the image's own pixels.
        const std::size_t size = static_cast<std::size_t>(image->Pitch) * image->Height;
        // An image of zero size gets no copy, so bits becomes null and the conversion counts as
        // failed.
        void* copy = size != 0 ? AllocMemory(size, __FILE__, __LINE__) : nullptr;
        if (copy != nullptr) std::memcpy(copy, bits, size);
        bits = copy;
    }
    if (bits == nullptr) {
        FreeMemory(info);
        return fail("GraphImage を BMP に変換する処理が失敗しました");
    }
    HBITMAP section = CreateDIBGraph(info, bits);
    if (section == nullptr) return fail("ＢＭＰデータからＢＭＰハンドルを作成する処理が失敗しました");
    // The section is selected into the memory DC for the BitBlt. The old object is put back before
    // DeleteObject, because GDI does not delete a bitmap that is still selected into a DC.
    HGDIOBJ old = SelectObject(memory, section);
    // The width and height come from the already clipped rectangle, and SRCCOPY leaves GDI to map
    // colours onto the 8-bit surface's palette.
    BitBlt(surfaceDc, destX, destY, src.right - src.left, src.bottom - src.top, memory, src.left, src.top, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(section);
    FreeMemory(bits);
    FreeMemory(info);
    surface->ReleaseDC(surfaceDc);
    DeleteDC(memory);
    return 0;
}

} // namespace

void ResetSurface2DTable()
{
    // The check value kept here is the one MakeHandleValue folds into every handle.
    ClearKeepingCheckCounter(Surface2DTable);
}

int GetSurface2DHighWater()
{
    return static_cast<int>(Surface2DTable.HighWater);
}

int GetSurface2DImageSurfaceOfSlot(int slot)
{
    // Only slots 0 to HighWater-1 are read; a slot outside that range, or an empty slot, gives -1.
    if (slot < 0 || slot >= GetSurface2DHighWater()) return -1;
    const SURF2DREC* r = Surface2DTable.Records[slot];
    return r != nullptr ? r->ImageSurface : -1;
}

int GetSurface2DHandleOfSlot(int slot)
{
    if (slot < 0 || slot >= GetSurface2DHighWater()) return -1;
    const SURF2DREC* r = Surface2DTable.Records[slot];
    // The handle is rebuilt from the record's own check value, so it matches what
    // GetSurface2DRecord accepts for that record.
    return r != nullptr ? MakeHandleValue(r->Head.Check, HANDLETAG_SURFACE2D, static_cast<std::uint32_t>(slot)) : -1;
}

SURF2DREC* GetSurface2DRecord(int handle)
{
    return GetHandleRecord(Surface2DTable, handle);
}

int AddSurface2D(WORD w, WORD h, WORD xInGraph, WORD yInGraph, DWORD owner, const SURF2DREC* share, WORD sourceX,
                 WORD sourceY, const IMGFLAGS* flags)
{
    // Without a screen layer, or with no free slot, nothing is allocated and -1 is returned.
    if (HasScreenLayer() == 0) {
        WriteLog("ＺＡＲＶＯが初期化されていません\n");
        return -1;
    }
    const int slot = FindFreeHandleSlot(Surface2DTable);
    if (slot < 0) {
        WriteLog("２Ｄグラフィックの量が許容量を越えました\n");
        return -1;
    }
    SURF2DREC* r = AllocHandleRecord(Surface2DTable, slot, __FILE__, __LINE__);
    int image = -1;
    if (r != nullptr) {
        // With share set, no image is made. The shared image surface gains a reference, and w, h,
        // sourceX and sourceY only describe this surface's rectangle inside it.
        if (share != nullptr) {
            image = share->ImageSurface;
            if (IncImageSurfaceRef(image) < 0) image = -1;
        } else {
            // A fresh image surface of w by h is made, keyed with the current transparent colour.
            image = AddImageSurface(1, w, h, DrawState.TransColor, flags);
        }
    }
    if (r == nullptr || image < 0) {
        WriteLog("メモリの確保に失敗しました in AddSurface2D \n");
        // The allocated record is discarded so the slot stays free. A reference already taken by
        // IncImageSurfaceRef is not given back here.
        if (r != nullptr) DiscardHandleRecord(Surface2DTable, slot);
        return -1;
    }
    r->XInGraph = xInGraph;
    r->YInGraph = yInGraph;
    r->SourceX = sourceX;
    r->SourceY = sourceY;
    r->Width = w;
    r->Height = h;
    r->Owner = owner;
    r->ImageSurface = image;
    // Every field is filled before the commit, and the commit's result is the new handle.
    return CommitHandleRecord(Surface2DTable, slot);
}

int AttachSurface2DDeleteFlag(int handle, int* flag)
{
    BindHandleDeletedFlag(Surface2DTable, handle, flag);
    return 0;
}

int DeleteSurface2D(int handle)
{
    SURF2DREC* r = GetSurface2DRecord(handle);
    if (r == nullptr) return 0;
    // Only the last reference deletes the image surface. A parent graph and its derived graphs
    // share one image, which stays until the last of their surfaces is deleted.
    if (DecImageSurfaceRef(r->ImageSurface) == 0) DeleteImageSurface(r->ImageSurface);
    ReleaseHandleRecord(Surface2DTable, handle);
    return 0;
}

int CreateGraphSurface2D(GRAPHREC* g)
{
    if (HasScreenLayer() == 0) return -1;
    // A plain graph is one surface at (0, 0) of the graph, owned by the graph's handle. The
    // graph's width and height are cut to WORD.
    g->SurfaceCount = 1;
    g->Surfaces[0] = AddSurface2D(static_cast<WORD>(g->Width), static_cast<WORD>(g->Height), 0, 0,
                                  static_cast<DWORD>(g->Handle), nullptr, 0, 0, &g->Format);
    return g->Surfaces[0] < 0 ? -1 : 0;
}

int CreateDerivedSurface2D(GRAPHREC* g, int x, int y, int w, int h, const GRAPHREC* parent)
{
    const SURF2DREC* ps = GetSurface2DRecord(parent->Surfaces[0]);
    if (ps == nullptr) return -1;
    // The derived surface shares the parent's first image surface, and its source offset is the
    // parent's offset plus x and y, so nested derivations add up. For example, a parent at SourceX
    // 32 with x 8 gives SourceX 40.
    g->Surfaces[0] = AddSurface2D(static_cast<WORD>(w), static_cast<WORD>(h), 0, 0, static_cast<DWORD>(g->Handle), ps,
                                  static_cast<WORD>(ps->SourceX + x), static_cast<WORD>(ps->SourceY + y), &g->Format);
    // SurfaceCount is 1 even when AddSurface2D failed; Surfaces[0] then holds -1.
    g->SurfaceCount = 1;
    return g->Surfaces[0] < 0 ? -1 : 0;
}

int DeleteGraphSurfaces2D(GRAPHREC* g)
{
    if (HasScreenLayer() == 0) return -1;
    int result = 0;
    // DeleteSurface2D answers 0 for every handle, so the OR stays 0; the count is still reset so
    // the graph holds no surfaces.
    for (int i = 0; i < g->SurfaceCount; ++i) result |= DeleteSurface2D(g->Surfaces[i]);
    g->SurfaceCount = 0;
    return result;
}

int RestoreGraphSurfaces2D(GRAPHREC* g)
{
    int result = 0;
    for (int i = 0; i < g->SurfaceCount; ++i) {
        const SURF2DREC* s = GetSurface2DRecord(g->Surfaces[i]);
        // The first bad handle stops the loop with -1, and surfaces before it stay restored.
        if (s == nullptr) return -1;
        result |= RestoreImageSurfaceIfLost(s->ImageSurface);
    }
    return result;
}

namespace {

// Calls work(image surface handle) for each 2D surface below the high-water index.
template <class Work>
void ForEachSurface2DImage(Work&& work)
{
    for (int slot = 0; slot < GetSurface2DHighWater(); ++slot) {
        const int image = GetSurface2DImageSurfaceOfSlot(slot);
        // A slot with no record gives -1 and is skipped.
        if (image != -1) work(image);
    }
}

} // namespace

int RestoreAllSurfaces2D()
{
    // The output surfaces are restored before the graph surfaces, and both results are ORed. A -1
    // from the output surfaces therefore makes the whole result nonzero.
    int result = RestoreLostOutputSurfaces() == -1 ? -1 : 0;
    ForEachSurface2DImage([&](int image) { result |= RestoreImageSurfaceIfLost(image); });
    return result;
}

int DeleteAllSurface2D()
{
    if (HasScreenLayer() == 0) return -1;
    for (int slot = 0; slot < GetSurface2DHighWater(); ++slot) {
        // Each slot is deleted through its rebuilt handle, so DeleteSurface2D's lookup passes its
        // check.
        const int handle = GetSurface2DHandleOfSlot(slot);
        if (handle != -1) DeleteSurface2D(handle);
    }
    return 0;
}

int ReleaseSurface2DBuffers()
{
    if (HasScreenLayer() == 0) return 0;
    ForEachSurface2DImage(ReleaseImageSurfaceObjects);
    return 0;
}

int RecreateSurface2DBuffers()
{
    if (HasScreenLayer() == 0) return 0;
    ForEachSurface2DImage([](int image) {
        CreateImageSurfaceObjects(image);
        // The colour key is set again on each remade image surface.
        SetImageSurfaceColorKey(image);
    });
    return 0;
}

int FillGraphSurfaces2D(GRAPHREC* g, int red, int green, int blue, int alpha)
{
    if (HasScreenLayer() == 0) return -1;
    for (int i = 0; i < g->SurfaceCount; ++i) {
        const SURF2DREC* s = GetSurface2DRecord(g->Surfaces[i]);
        // The first missing surface or failed fill stops the loop with -1, and surfaces before it
        // stay filled.
        if (s == nullptr || FillImageSurfaceColor(s->ImageSurface, red, green, blue, alpha) != 0) return -1;
    }
    return 0;
}

// The colour format, both bitmaps and the kind argument are not used. The pixels come only from
// image and alpha.
int TransferImageRectToSurface2D(const COLORFMT*, HBITMAP, HBITMAP, const RECT* sourceRect, int destX, int destY,
                                 int surface, int, GraphImage* image, GraphImage* alpha, DWORD option)
{
    if (HasScreenLayer() == 0) return -1;
    const SURF2DREC* s = GetSurface2DRecord(surface);
    IMGSURFREC* is = ImageOf(s);
    if (is == nullptr || image == nullptr || image->Pixels == nullptr) return -1;

    // The rectangle is clipped to the image (and mask) and to the image
    // surface, so a shorter image than the rectangle asks for never reads
    // past its pixels.
    RECT src = *sourceRect;
    int limitW = image->Width;
    int limitH = image->Height;
    if (alpha != nullptr && alpha->Pixels != nullptr) {
        limitW = std::min(limitW, alpha->Width);
        limitH = std::min(limitH, alpha->Height);
    }
    // A negative source edge moves the destination by the same amount. For example, src.left -5
    // with destX 10 becomes src.left 0 and destX 15.
    if (src.left < 0) {
        destX -= src.left;
        src.left = 0;
    }
    if (src.top < 0) {
        destY -= src.top;
        src.top = 0;
    }
    // A negative destination moves the source edge instead. For example, destX -3 becomes destX 0
    // and src.left +3.
    if (destX < 0) {
        src.left -= destX;
        destX = 0;
    }
    if (destY < 0) {
        src.top -= destY;
        destY = 0;
    }
    src.right = std::min<LONG>(src.right, limitW);
    src.bottom = std::min<LONG>(src.bottom, limitH);
    // The room left on the image surface caps the width. For example, with an image 100 wide and a
    // surface 64 wide at destX 40, the right edge becomes min(100, 0 + 24) = 24.
    src.right = std::min<LONG>(src.right, src.left + (is->Width - destX));
    src.bottom = std::min<LONG>(src.bottom, src.top + (is->Height - destY));
    // An empty rectangle still sets the colour key and counts as success.
    if (src.right <= src.left || src.bottom <= src.top) {
        SetImageSurfaceColorKey(s->ImageSurface);
        return 0;
    }
    const int w = src.right - src.left;
    const int h = src.bottom - src.top;

    // The 8-bit screen's hardware surfaces go through GDI, software surfaces through the MEMIMG
    // copy, and any other surface through a locked converting copy.
    if (ScreenState.ColorBits == 8 && is->Software == 0) {
        if (is->Surface == nullptr || TransferThroughDIBSection(is->Surface, image, src, destX, destY) != 0) return -1;
    } else if (is->Software == 1) {
        if (!IsMemImgAlive(&is->Image)) return -1;
        TransferGraphImageToMemImg(image, alpha, &is->Image, src.left, src.top, w, h, destX, destY, 1);
        MEMIMGBODY* body = is->Image.Body;
        // A palette image loaded without an alpha mask takes as its key the palette index that
        // matches the transparent colour.
        if (body->UsePalette == 1 && alpha == nullptr) body->ColorKey = PaletteKeyIndex(&is->Image, body->UseAlpha);
    } else {
        if (is->Surface == nullptr) return -1;
        // Only the destination rectangle is locked, so desc.lpSurface already points at (destX,
        // destY) and the copy writes from there.
        RECT dst{destX, destY, destX + w, destY + h};
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        if (FAILED(is->Surface->Lock(&dst, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr))) {
            WriteLog("２Ｄサーフェスのロックに失敗しました\n");
            return -1;
        }
        // The surface is written in the screen's colour format, and the option is passed on as the
        // copy's single-channel setting.
        CopyPixelsConvertingFormat(desc.lpSurface, desc.lPitch, GetScreenColorFormatRecord(), image->Pixels,
                                   image->Pitch, &image->Format, nullptr, 0, nullptr, 0, 0, &src, 0, 0, 0, 0, 0,
                                   static_cast<int>(option), 0, 0);
        is->Surface->Unlock(&dst);
    }
    // The colour key is set again after every transfer that reached this point.
    SetImageSurfaceColorKey(s->ImageSurface);
    return 0;
}

int TransferImageToSurface2D(const COLORFMT* bitmapFormat, HBITMAP colourBitmap, HBITMAP alphaBitmap, int x, int y,
                             int surface, int sourceKind, GraphImage* image, GraphImage* alpha, DWORD option)
{
    const SURF2DREC* s = GetSurface2DRecord(surface);
    if (s == nullptr) return -1;
    // The source is a surface-sized rectangle at (x, y). It lands at the surface's own SourceX and
    // SourceY, so a derived surface fills only its area of the shared image.
    RECT src{x, y, x + s->Width, y + s->Height};
    return TransferImageRectToSurface2D(bitmapFormat, colourBitmap, alphaBitmap, &src, s->SourceX, s->SourceY, surface,
                                        sourceKind, image, alpha, option);
}

int TransferImageToGraph2D(const COLORFMT* bitmapFormat, HBITMAP colourBitmap, HBITMAP alphaBitmap, int sourceX,
                           int sourceY, GRAPHREC* g, int sourceKind, GraphImage* image, GraphImage* alpha)
{
    for (int i = 0; i < g->SurfaceCount; ++i) {
        const SURF2DREC* s = GetSurface2DRecord(g->Surfaces[i]);
        if (s == nullptr) return -1;
        // Each piece reads the image at its position in the graph plus the source offset, and the
        // first failure stops the loop with -1.
        if (TransferImageToSurface2D(bitmapFormat, colourBitmap, alphaBitmap, s->XInGraph + sourceX,
                                     s->YInGraph + sourceY, g->Surfaces[i], sourceKind, image, alpha,
                                     g->SingleChannelOption) != 0) {
            return -1;
        }
    }
    return 0;
}

int TransferImageRectToGraph2D(const COLORFMT* bitmapFormat, HBITMAP colourBitmap, HBITMAP alphaBitmap,
                               const RECT* sourceRect, int destX, int destY, GRAPHREC* g, int sourceKind,
                               GraphImage* image, GraphImage* alpha)
{
    const int w = sourceRect->right - sourceRect->left;
    const int h = sourceRect->bottom - sourceRect->top;
    for (int i = 0; i < g->SurfaceCount; ++i) {
        const SURF2DREC* s = GetSurface2DRecord(g->Surfaces[i]);
        if (s == nullptr) return -1;
        // The destination rectangle is cut to each piece's area in the graph, then mapped back
        // into the source and into the piece's image. For example, a piece at XInGraph 64, 64
        // wide, with destX 50 and w 40, gets left 64 and right 90. It reads from sourceRect->left
        // + 14 and writes at SourceX + 0.
        const int left = std::max(destX, static_cast<int>(s->XInGraph));
        const int top = std::max(destY, static_cast<int>(s->YInGraph));
        const int right = std::min(destX + w, s->XInGraph + s->Width);
        const int bottom = std::min(destY + h, s->YInGraph + s->Height);
        // A piece the rectangle does not touch is skipped, not failed.
        if (right <= left || bottom <= top) continue;
        RECT src{sourceRect->left + (left - destX), sourceRect->top + (top - destY),
                 sourceRect->left + (right - destX), sourceRect->top + (bottom - destY)};
        if (TransferImageRectToSurface2D(bitmapFormat, colourBitmap, alphaBitmap, &src,
                                         s->SourceX + (left - s->XInGraph), s->SourceY + (top - s->YInGraph),
                                         g->Surfaces[i], sourceKind, image, alpha, 0) != 0) {
            return -1;
        }
    }
    return 0;
}

int SelectSurface2DDrawTarget(int target, int oldTarget)
{
    SCREENSTATE& s = ScreenState;
    // DrawImage is cleared first, so a target that sets no image leaves it null.
    s.DrawImage = nullptr;
    const bool viaTemp = s.FrontViaTempPrimary == 1 && s.TempPrimarySurface != nullptr;
    // Leaving the front screen while it is drawn through the temporary primary stops the copy
    // timer, then copies the temporary surface onto the primary once more.
    if (oldTarget == DRAWTARGET_FRONT && viaTemp) {
        KillTimer(s.Window, FRONT_COPY_TIMER_ID);
        CopyTempPrimaryToPrimary();
    }
    if (target == DRAWTARGET_FRONT) {
        s.DrawSurface = viaTemp ? s.TempPrimarySurface : s.PrimarySurface;
        s.DrawImage = s.FrontImage.Tag == MEMIMG_TAG ? &s.FrontImage : nullptr;
        s.DrawDepthImage = nullptr;
        s.DrawOffsetX = 0;
        s.DrawOffsetY = 0;
        if (s.GdiOnly != 1 && s.PrimarySurface != nullptr) {
            // With a clipper wanted, it is removed from the primary while the front is the target.
            // When drawing goes through the temporary primary, it is set again, the primary is
            // copied in first and a 17 ms timer is started with FrontCopyTimerProc.
            if (ClipperWanted()) s.PrimarySurface->SetClipper(nullptr);
            if (viaTemp) {
                s.PrimarySurface->SetClipper(s.Clipper);
                CopyPrimaryToTempPrimary();
                SetTimer(s.Window, FRONT_COPY_TIMER_ID, 17, FrontCopyTimerProc);
            }
        }
    } else if (target == DRAWTARGET_BACK) {
        s.DrawSurface = s.BackSurface;
        s.DrawImage = s.BackImage.Tag == MEMIMG_TAG ? &s.BackImage : nullptr;
        s.DrawDepthImage = s.DepthImage.Tag == MEMIMG_TAG ? &s.DepthImage : nullptr;
        s.DrawOffsetX = 0;
        s.DrawOffsetY = 0;
    } else {
        GRAPHREC* g = GetGraphRecord(target);
        if (g == nullptr) return -1;
        // A texture graph returns before the shared tail, so the clipper is not touched, no
        // surface is left to draw on, and TargetInVideoMemory is forced to 1. This is allowed only
        // while the device is ready.
        if (g->Format.Texture == 1) {
            // The Direct3D switch binds a texture target; 2D work has no surface to draw on.
            if (IsGraphicsDeviceReady() == 0) return -1;
            s.DrawSurface = nullptr;
            s.DrawDepthImage = nullptr;
            s.DrawOffsetX = 0;
            s.DrawOffsetY = 0;
            DrawState.TargetInVideoMemory = 1;
            return 0;
        }
        const SURF2DREC* surface = GetSurface2DRecord(g->Surfaces[0]);
        IMGSURFREC* is = ImageOf(surface);
        if (is == nullptr) return -1;
        s.DrawDepthImage = nullptr;
        // A hardware surface is drawn at its SourceX and SourceY inside the shared image surface.
        // A software surface uses the whole MEMIMG with offsets 0.
        if (is->Software == 0) {
            s.DrawSurface = is->Surface;
            s.DrawOffsetX = surface->SourceX;
            s.DrawOffsetY = surface->SourceY;
        } else {
            s.DrawSurface = nullptr;
            s.DrawImage = IsMemImgAlive(&is->Image) ? &is->Image : nullptr;
            s.DrawOffsetX = 0;
            s.DrawOffsetY = 0;
        }
        if (IsMemImgAlive(&is->DepthImage)) s.DrawDepthImage = &is->DepthImage;
    }
    // Any target other than the front gives the primary its clipper back when a clipper is wanted.
    if (target != DRAWTARGET_FRONT && s.GdiOnly != 1 && s.PrimarySurface != nullptr && ClipperWanted()) {
        s.PrimarySurface->SetClipper(s.Clipper);
    }
    DDSCAPS2 caps{};
    if (s.DrawSurface != nullptr) s.DrawSurface->GetCaps(&caps);
    // The caps start zeroed, so a target with no surface reads as not in video memory.
    DrawState.TargetInVideoMemory = (s.DrawSurface != nullptr && (caps.dwCaps & DDSCAPS_VIDEOMEMORY)) ? 1 : 0;
    return 0;
}

MEMIMG* GetBlendGraphMemImg()
{
    // -1 means no blend graph is set. A texture graph, or a graph whose image is not alive, also
    // gives null.
    if (DrawState.BlendGraph == -1) return nullptr;
    GRAPHREC* g = GetGraphRecord(DrawState.BlendGraph);
    if (g == nullptr || g->Format.Texture == 1) return nullptr;
    IMGSURFREC* is = ImageOf(GetSurface2DRecord(g->Surfaces[0]));
    if (is == nullptr || !IsMemImgAlive(&is->Image)) return nullptr;
    return &is->Image;
}

const MEMIMG* GetSurface2DMemImg(const SURF2DREC* surface, MEMIMG* view)
{
    IMGSURFREC* is = ImageOf(surface);
    if (is == nullptr || !IsMemImgAlive(&is->Image)) return nullptr;
    // When the surface covers its whole image from (0, 0), the image itself is answered and view
    // is left untouched.
    if (surface->SourceX == 0 && surface->SourceY == 0 && surface->Width == is->Image.Width &&
        surface->Height == is->Image.Height) {
        return &is->Image;
    }
    // Otherwise view is zeroed and then made to share the surface's rectangle of the image. If the
    // result is not alive, null is answered.
    std::memset(view, 0, sizeof *view);
    ShareMemImgRegion(view, &is->Image, surface->SourceX, surface->SourceY, surface->Width, surface->Height);
    return IsMemImgAlive(view) ? view : nullptr;
}

void ReleaseSurface2DView(const MEMIMG* image, MEMIMG* view)
{
    // Only a view is dropped. When GetSurface2DMemImg answered the image itself, image differs
    // from view and nothing happens, so the shared image keeps its reference.
    if (image == view) DropMemImgReference(view);
}

