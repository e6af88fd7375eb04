// Owns the 3D surface table and the texture pieces of graphs: the split into
// power-of-two sides, pieces of new and derived graphs, their texture
// surfaces, uploads through the converting copy, fills and deletion. Calls
// the image-surface records, the device's texture slots and the batch flush.
#include "graphics/d3d/d3dtexture.h"

#include <algorithm>
#include <cstring>

#include "core/base/fatalexit.h"
#include "core/base/log.h"
#include "graphics/d3d/d3ddevice.h"
#include "graphics/d3d/d3ddraw.h"
#include "graphics/drawstate.h"
#include "graphics/image/convert.h"
#include "graphics/screen.h"

// Table of texture pieces. Each record places a rectangle of a graph on the screen and points at
// an image surface. An owning piece creates that surface, and views share the parent's surface
// through its reference count. The scans below walk Records up to HighWater and skip empty slots.
SURF3DTABLE Surface3DTable;

namespace {

// The corner order is left-top, right-top, left-bottom, right-bottom. Positions are in graph
// pixels, and texture coordinates are divided by the texture size. For example, TexelX 0, Width
// 100 and a 128-wide texture give u0 = 0 and u1 = 100/128 = 0.78125. Every corner gets z 0, rhw 1
// and white colour.
void BuildCorners(SURF3DREC* r, int textureWidth, int textureHeight)
{
    const float x0 = r->X, y0 = r->Y, x1 = static_cast<float>(r->X + r->Width),
                y1 = static_cast<float>(r->Y + r->Height);
    const float u0 = static_cast<float>(r->TexelX) / textureWidth;
    const float u1 = static_cast<float>(r->TexelX + r->Width) / textureWidth;
    const float v0 = static_cast<float>(r->TexelY) / textureHeight;
    const float v1 = static_cast<float>(r->TexelY + r->Height) / textureHeight;
    const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    const float us[4] = {u0, u1, u0, u1}, vs[4] = {v0, v0, v1, v1};
    for (int i = 0; i < 4; ++i) r->Corners[i] = TLVTXTEX{xs[i], ys[i], 0.0f, 1.0f, 0xFFFFFFFF, us[i], vs[i]};
}

// A corner gets flag 1 when it lies on or above the line from the graph's bottom-left (0, H) to
// its top-right (W, 0). For W=100 and H=50: corner (0,0) gives 50 >= 0, so 1; corner (100,0) gives
// 0 >= 0, so 1; corner (100,50) gives 0 >= 50, so 0.
void SetCornerFlags(SURF3DREC* r, int graphWidth, int graphHeight)
{
    for (int i = 0; i < 4; ++i) {
        const double x = r->Corners[i].x, y = r->Corners[i].y;
        r->CornerFlags[i] =
            (graphHeight - x * (static_cast<double>(graphHeight) / graphWidth) >= y) ? 1 : 0;
    }
}

// A screen size that is zero or negative falls back to a width of 640, so the split below always
// has a positive width to work from.
int ScreenWidth()
{
    int w = 0, h = 0;
    GetScreenPixelSize(&w, &h);
    return w > 0 ? w : 640;
}

} // namespace

// Returns null for a null piece or for an image-surface handle with no record.
IDirectDrawSurface7* PieceTexture(const SURF3DREC* piece)
{
    if (piece == nullptr) return nullptr;
    const IMGSURFREC* is = GetImageSurfaceRecord(piece->ImageSurface);
    return is != nullptr ? is->Surface : nullptr;
}

// Bilinear filtering at a graph's right and bottom edges, and a pixel centre
// on the far edge of a mirrored quad, read the texels beyond the graph.
void RepeatPieceEdges(const SURF3DREC* p)
{
    // A view has no margin of its own. It is forwarded to the first owning piece that shares its
    // image surface. When no owner is found, nothing is written.
    if (p != nullptr && p->OwnsTexture == 0) {
        // A view writes into its parent's texture: the margin beyond the parent's edges is the one to refresh.
        for (std::uint32_t i = 0; i < Surface3DTable.HighWater; ++i) {
            const SURF3DREC* owner = Surface3DTable.Records[i];
            if (owner != nullptr && owner->OwnsTexture == 1 && owner->ImageSurface == p->ImageSurface) {
                RepeatPieceEdges(owner);
                return;
            }
        }
        return;
    }
    if (p == nullptr || p->Width == 0 || p->Height == 0) return;
    const IMGSURFREC* is = GetImageSurfaceRecord(p->ImageSurface);
    if (is == nullptr || is->Software != 0 || is->Surface == nullptr) return;
    // Right and bottom are texel coordinates just past the piece. When both reach the texture's
    // size, no margin exists. For example, TexelX 0, Width 100 and texture width 128 leave columns
    // 100 to 127 to fill.
    const int right = p->TexelX + p->Width, bottom = p->TexelY + p->Height;
    const int texW = is->Width, texH = is->Height;
    if (right >= texW && bottom >= texH) return;
    const COLORFMT* format = G_D3D_GetTextureColorFormat(is->FormatIndex);
    // Formats under 8 bits per pixel give 0 bytes, and the margin is left untouched.
    const int bytes = format != nullptr ? format->BitsPerPixel / 8 : 0;
    if (bytes <= 0) return;
    int pitch = 0;
    void* pixels = nullptr;
    const int locked = LockImageSurface(p->ImageSurface, &pitch, &pixels, 0, nullptr, nullptr);
    if (locked != 0) {
        // Someone else holds the lock (-2): leave the texture to them.
        if (locked == -2) UnlockImageSurface(p->ImageSurface, nullptr);
        return;
    }
    auto* base = static_cast<BYTE*>(pixels);
    // First pass: each row of the piece copies its last column into every column up to the
    // texture's right edge.
    for (int y = p->TexelY; y < bottom; ++y) {
        BYTE* row = base + static_cast<std::ptrdiff_t>(y) * pitch;
        for (int x = right; x < texW; ++x) std::memcpy(row + x * bytes, row + (right - 1) * bytes, bytes);
    }
    // Second pass: the last row, already widened by the first pass, is copied into every row
    // below. Because of this order, the bottom-right corner margin also holds the corner texel.
    // The copy runs from TexelX to the texture's right edge.
    const BYTE* last = base + static_cast<std::ptrdiff_t>(bottom - 1) * pitch + p->TexelX * bytes;
    for (int y = bottom; y < texH; ++y)
        std::memcpy(base + static_cast<std::ptrdiff_t>(y) * pitch + p->TexelX * bytes, last,
                    static_cast<std::size_t>(texW - p->TexelX) * bytes);
    UnlockImageSurface(p->ImageSurface, nullptr);
}

int AddSurface3DData(int textureWidth, int textureHeight, int x, int y, int width, int height, int sourceX,
                     int sourceY, int owner, const SURF3DREC* parent, int texelX, int texelY, const IMGFLAGS* flags)
{
    // Each failure path logs its message and returns what WriteLog returns.
    if (D3DState.Direct3D == nullptr) return WriteLog("３Ｄグラフィックエンジンが初期化されていません\n");
    if (Surface3DTable.Count >= HANDLECAP_SURFACE3D) return WriteLog("３Ｄグラフィックの数が許容量を越えました。\n");
    const int slot = FindFreeHandleSlot(Surface3DTable);
    if (slot < 0) return WriteLog("３Ｄグラフィックの数が許容量を越えました。\n");
    SURF3DREC* r = AllocHandleRecord(Surface3DTable, slot, __FILE__, __LINE__);
    if (r == nullptr) return WriteLog("メモリの確保に失敗しました in AddSurface3DData \n");
    // A view shares its parent's texture and adds a reference, so the texture survives until the
    // last piece using it is deleted.
    if (parent != nullptr) {
        r->ImageSurface = parent->ImageSurface;
        IncImageSurfaceRef(r->ImageSurface);
    } else {
        // A new texture is sized by the caller's power-of-two sides, cast to WORD, and uses the
        // current transparent colour.
        r->ImageSurface = AddImageSurface(1, static_cast<WORD>(textureWidth), static_cast<WORD>(textureHeight),
                                          DrawState.TransColor, flags);
        // When the texture cannot be made, the reserved slot is given back and the handle is never
        // committed.
        if (r->ImageSurface < 0) {
            DiscardHandleRecord(Surface3DTable, slot);
            return -1;
        }
    }
    r->X = static_cast<WORD>(x);
    r->Y = static_cast<WORD>(y);
    r->Width = static_cast<WORD>(width);
    r->Height = static_cast<WORD>(height);
    r->SourceX = static_cast<WORD>(sourceX);
    r->SourceY = static_cast<WORD>(sourceY);
    r->TexelX = static_cast<WORD>(texelX);
    r->TexelY = static_cast<WORD>(texelY);
    r->Owner = owner;
    // OwnsTexture marks the piece that created the texture. RepeatPieceEdges uses it to find the
    // piece whose margin covers a view.
    r->OwnsTexture = parent == nullptr ? 1 : 0;
    // For a view, texelX/texelY and sourceX/sourceY are offsets inside the parent piece and become
    // absolute here. For example, parent TexelX 64 and texelX 10 give TexelX 74.
    if (parent != nullptr) {
        r->TexelX = static_cast<WORD>(r->TexelX + parent->TexelX);
        r->TexelY = static_cast<WORD>(r->TexelY + parent->TexelY);
        r->SourceX = static_cast<WORD>(r->SourceX + parent->SourceX);
        r->SourceY = static_cast<WORD>(r->SourceY + parent->SourceY);
    }
    const IMGSURFREC* is = GetImageSurfaceRecord(r->ImageSurface);
    // A missing surface record uses 1 as the texture size, so BuildCorners never divides by zero.
    BuildCorners(r, is != nullptr ? is->Width : 1, is != nullptr ? is->Height : 1);
    return CommitHandleRecord(Surface3DTable, slot);
}

SURF3DREC* G_D3D_GetSurface3DData(int handle)
{
    return GetHandleRecord(Surface3DTable, handle);
}

// The image surface is deleted only when this was its last reference, so views and their owner can
// be deleted in any order.
int G_D3D_DeleteSurface3DData(int handle)
{
    SURF3DREC* r = G_D3D_GetSurface3DData(handle);
    if (r == nullptr) return -1;
    if (DecImageSurfaceRef(r->ImageSurface) == 0) DeleteImageSurface(r->ImageSurface);
    return ReleaseHandleRecord(Surface3DTable, handle);
}

// Records go also while the Direct3D object is released (a lost screen):
// their textures were released with it.
int G_D3D_DeleteAllSurface3DData()
{
    // Each live handle goes through the single-record delete, so shared textures are released by
    // reference count.
    DeleteAllHandleRecords(Surface3DTable, [](HANDLEVALUE h) { G_D3D_DeleteSurface3DData(h); });
    return 0;
}

// Splits one side of a graph into texture sides and returns their count. m is the device's
// smallest side, X its largest, S the screen width, and B is at least 32. With oneTexture set, the
// cap M is the device maximum.
int G_D3D_SplitTextureLength(int length, int* sizes, int capacity, int oneTexture)
{
    const int m = static_cast<int>(D3DState.MinTextureSide);
    const int X = static_cast<int>(D3DState.MaxTextureSide);
    const int S = ScreenWidth();
    const int B = m > 32 ? m : 32;
    if (capacity < 1) return -1;
    // A short side gets the smallest size from B downward (halving while above m) that still holds
    // it. With m=8, length 10 goes 32, then 16, and stops there because 8 is under 10.
    if (length <= B) {
        int c = B;
        while (m < c && c / 2 >= length) c /= 2;
        sizes[0] = c;
        return 1;
    }
    int M;
    if (oneTexture == 1) {
        M = X;
    } else if (S <= X) {
        M = 8;
        while (M < S) M *= 2;
    } else {
        M = X;
    }
    int c = M;
    while (c > B && c > length) c /= 2;
    // A side shorter than the screen, or any side in one-texture mode, becomes a single texture
    // when doubling fits the cap. For example, 600 with cap 1024: c halves to 512, which is under
    // 600, so the result is one side of 1024.
    if ((oneTexture == 1 || length < S) && 2 * c <= M) {
        sizes[0] = c < length ? 2 * c : c;
        return 1;
    }
    int n = 0;
    int rest = length;
    // Otherwise pieces are taken greedily. For example, 700 with cap 1024 gives 512, then 128,
    // then 32 with 28 left over. 28 is more than three quarters of 32, so the last piece is
    // doubled to 64, giving 512, 128 and 64 (704 in total).
    for (;;) {
        // Every piece must fit the caller's array; a side that needs more is refused.
        if (n >= capacity) return -1;
        sizes[n++] = c;
        rest -= c;
        if (rest <= 0) break;
        if (rest > 3 * c / 4 && c < M) {
            sizes[n - 1] = 2 * c;
            break;
        }
        while (rest < c && c > B) c /= 2;
    }
    // Two equal trailing sides are merged into one doubled side when that fits the cap, which
    // saves one texture.
    if (n >= 2 && sizes[n - 1] == sizes[n - 2] && 2 * sizes[n - 1] <= M) {
        sizes[n - 2] *= 2;
        --n;
    }
    return n;
}

int G_D3D_CreateGraphTextures(GRAPHREC* g)
{
    if (D3DState.Direct3D == nullptr) return -1;
    // A graph drawn into, or one with the single-channel option, asks for one texture per side
    // where the device allows it.
    const int one = (g->Format.DrawValid != 0 || g->SingleChannelOption != 0) ? 1 : 0;
    int widths[D3D_MAX_PIECES], heights[D3D_MAX_PIECES];
    const int nx = G_D3D_SplitTextureLength(g->Width, widths, D3D_MAX_PIECES, one);
    const int ny = G_D3D_SplitTextureLength(g->Height, heights, D3D_MAX_PIECES, one);
    if (nx < 0 || ny < 0 || nx * ny > D3D_MAX_PIECES) {
        WriteLogFormat("エラー：画像の分割数が最大数の %d を超えました", D3D_MAX_PIECES);
        return -1;
    }
    struct Piece {
        int x, y, w, h;
    } pieces[D3D_MAX_PIECES];
    int count = 0;
    int y = 0;
    // Pieces are laid out row by row, so piece index = row * nx + column, and positions accumulate
    // from the split sizes.
    for (int j = 0; j < ny; ++j) {
        int x = 0;
        for (int i = 0; i < nx; ++i) {
            pieces[count++] = Piece{x, y, widths[i], heights[j]};
            x += widths[i];
        }
        y += heights[j];
    }
    // On devices that accept only square textures, each non-square piece keeps its first square in
    // place. The rest are appended after the grid. For example, 256x64 becomes squares at x+0,
    // x+64, x+128 and x+192.
    if (D3DState.DeviceDesc.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY) {
        const int first = count;
        for (int k = 0; k < first; ++k) {
            Piece p = pieces[k];
            if (p.w == p.h) continue;
            const int side = std::min(p.w, p.h);
            const int n = std::max(p.w, p.h) / side;
            // count + n - 1 is the total after this split. It must stay within the Surfaces array.
            if (count + n - 1 > D3D_MAX_PIECES) {
                WriteLogFormat("エラー：画像の分割数が最大数の %d を超えました", D3D_MAX_PIECES);
                return -1;
            }
            pieces[k] = Piece{p.x, p.y, side, side};
            for (int q = 1; q < n; ++q) {
                pieces[count++] = p.w > p.h ? Piece{p.x + q * side, p.y, side, side} : Piece{p.x, p.y + q * side, side, side};
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        const Piece& p = pieces[k];
        // The texture covers the whole piece, but the drawn size is clipped to the graph. For a
        // 700-wide graph, a 64-wide piece at x=640 draws 60 pixels.
        const int vw = std::max(0, std::min(p.w, g->Width - p.x));
        const int vh = std::max(0, std::min(p.h, g->Height - p.y));
        const int h = AddSurface3DData(p.w, p.h, p.x, p.y, vw, vh, p.x, p.y, g->Handle, nullptr, 0, 0, &g->Format);
        if (h < 0) {
            // On failure, the pieces already made are deleted so no texture is left behind.
            for (int q = 0; q < k; ++q) G_D3D_DeleteSurface3DData(g->Surfaces[q]);
            return -1;
        }
        g->Surfaces[k] = h;
        // Corner flags are measured against the whole graph's diagonal.
        SetCornerFlags(G_D3D_GetSurface3DData(h), g->Width, g->Height);
    }
    g->SurfaceCount = count;
    return 0;
}

int G_D3D_CreateDerivedGraphTextures(GRAPHREC* g, int x, int y, int w, int h, const GRAPHREC* parent)
{
    // The current scene is ended before new pieces are created.
    G_D3D_EndScene(D3DState.CurrentDevice);
    g->SurfaceCount = 0;
    // With one parent piece, a single view is made. The x and y values act as offsets into that
    // piece's texels and source.
    if (parent->SurfaceCount == 1) {
        const SURF3DREC* pp = G_D3D_GetSurface3DData(parent->Surfaces[0]);
        if (pp == nullptr) return -1;
        const int handle = AddSurface3DData(0, 0, 0, 0, w, h, x, y, g->Handle, pp, x, y, nullptr);
        if (handle < 0) return -1;
        g->Surfaces[0] = handle;
        SetCornerFlags(G_D3D_GetSurface3DData(handle), w, h);
        g->SurfaceCount = 1;
        return 0;
    }
    for (int i = 0; i < parent->SurfaceCount; ++i) {
        const SURF3DREC* pp = G_D3D_GetSurface3DData(parent->Surfaces[i]);
        if (pp == nullptr) continue;
        // The requested rectangle is intersected with each parent piece in parent coordinates. The
        // view's position is then made relative to the derived graph. For example, x=600, w=100
        // and a parent piece at 512 with width 128 give a view at 0, 40 wide, starting at parent
        // texel 88.
        const int left = std::max<int>(x, pp->X), top = std::max<int>(y, pp->Y);
        const int right = std::min<int>(x + w, pp->X + pp->Width), bottom = std::min<int>(y + h, pp->Y + pp->Height);
        if (right <= left || bottom <= top) continue;
        const int handle = AddSurface3DData(0, 0, left - x, top - y, right - left, bottom - top, left, top, g->Handle,
                                            pp, left - pp->X, top - pp->Y, nullptr);
        if (handle < 0) {
            for (int q = 0; q < g->SurfaceCount; ++q) G_D3D_DeleteSurface3DData(g->Surfaces[q]);
            g->SurfaceCount = 0;
            return -1;
        }
        // The view's source starts at the parent piece's; its own offset is inside the parent.
        SURF3DREC* r = G_D3D_GetSurface3DData(handle);
        r->SourceX = static_cast<WORD>(pp->SourceX + (left - pp->X));
        r->SourceY = static_cast<WORD>(pp->SourceY + (top - pp->Y));
        // Corner flags use the derived graph's own size.
        SetCornerFlags(r, w, h);
        g->Surfaces[g->SurfaceCount++] = handle;
    }
    return 0;
}

int G_D3D_DeleteGraphTextures(GRAPHREC* g)
{
    for (int i = 0; i < g->SurfaceCount; ++i) G_D3D_DeleteSurface3DData(g->Surfaces[i]);
    return 0;
}

int G_D3D_TransferImageToSurface3DData(const RECT* sourceRect, int texelX, int texelY, int piece,
                                       const GraphImage* image, const GraphImage* alphaImage, int singleChannelOption,
                                       int useKeyColour)
{
    if (D3DState.Direct3D == nullptr) return -1;
    // Vertices already queued are flushed before this texture's pixels change.
    G_D3D_FlushCurrentVertexBatch();
    const SURF3DREC* p = G_D3D_GetSurface3DData(piece);
    if (p == nullptr || image == nullptr || image->Pixels == nullptr) return -1;
    IMGSURFREC* is = GetImageSurfaceRecord(p->ImageSurface);
    if (is == nullptr) return -1;
    // The rectangle stays inside the image and the texture.
    RECT src = *sourceRect;
    int limitW = image->Width, limitH = image->Height;
    if (alphaImage != nullptr && alphaImage->Pixels != nullptr) {
        limitW = std::min(limitW, alphaImage->Width);
        limitH = std::min(limitH, alphaImage->Height);
    }
    // The source is clamped to both images and to the space left in the texture after texelX. For
    // example, image width 700, source 640 to 768, texture width 64 and texelX 0 leave 60 columns.
    src.right = std::min<LONG>(src.right, limitW);
    src.bottom = std::min<LONG>(src.bottom, limitH);
    src.right = std::min<LONG>(src.right, src.left + (is->Width - texelX));
    src.bottom = std::min<LONG>(src.bottom, src.top + (is->Height - texelY));
    // An empty or negative rectangle copies nothing, refreshes the colour key, and still counts as
    // success.
    if (src.left < 0 || src.top < 0 || src.right <= src.left || src.bottom <= src.top) {
        SetImageSurfaceColorKey(p->ImageSurface);
        return 0;
    }
    const COLORFMT* format = G_D3D_GetTextureColorFormat(is->FormatIndex);
    RECT dst{texelX, texelY, texelX + (src.right - src.left), texelY + (src.bottom - src.top)};
    int pitch = 0;
    void* pixels = nullptr;
    // Failing to lock ends the program rather than returning an error.
    if (LockImageSurface(p->ImageSurface, &pitch, &pixels, 1, &dst, nullptr) != 0)
        ExitWithFatalError("テンポラリテクスチャサーフェスの作成に失敗しました");
    const bool alphaSource = image->Format.AlphaWidth != 0 || (alphaImage != nullptr && alphaImage->Pixels != nullptr);
    // The key-to-alpha flag is set only when the texture has alpha bits, neither source supplies
    // alpha, and the caller asked for the key colour.
    const int keyToAlpha = (format->AlphaWidth != 0 && !alphaSource && useKeyColour != 0) ? 1 : 0;
    const DWORD key = is->ColorKey;
    const bool withAlpha = alphaImage != nullptr && alphaImage->Pixels != nullptr;
    CopyPixelsConvertingFormat(pixels, pitch, format, image->Pixels, image->Pitch, &image->Format,
                               withAlpha ? alphaImage->Pixels : nullptr, withAlpha ? alphaImage->Pitch : 0,
                               withAlpha ? &alphaImage->Format : nullptr, 0, 0, &src, 0, keyToAlpha, key, 0, 0,
                               singleChannelOption, 0, 0);
    UnlockImageSurface(p->ImageSurface, &dst);
    // The margin is repeated only when the copy reached the piece's right or bottom edge. Copies
    // that end inside the piece leave the margin alone.
    if (dst.right == p->TexelX + p->Width || dst.bottom == p->TexelY + p->Height) RepeatPieceEdges(p);
    SetImageSurfaceColorKey(p->ImageSurface);
    return 0;
}

int G_D3D_TransferImageToGraphTextures(int offsetX, int offsetY, GRAPHREC* g, const GraphImage* image,
                                       const GraphImage* alphaImage)
{
    // The key colour is used when KeyColorOption is 0.
    const int useKey = DrawState.KeyColorOption == 0 ? 1 : 0;
    for (int i = 0; i < g->SurfaceCount; ++i) {
        const SURF3DREC* p = G_D3D_GetSurface3DData(g->Surfaces[i]);
        if (p == nullptr) return -1;
        // Each piece takes the part of the image at its own graph position, shifted by the offset
        // and sized by its drawn width and height.
        RECT src{p->X + offsetX, p->Y + offsetY, p->X + offsetX + p->Width, p->Y + offsetY + p->Height};
        if (G_D3D_TransferImageToSurface3DData(&src, p->TexelX, p->TexelY, g->Surfaces[i], image, alphaImage,
                                               static_cast<int>(g->SingleChannelOption), useKey) != 0)
            return -1;
    }
    return 0;
}

int G_D3D_TransferImageRectToGraphTextures(const RECT* sourceRect, int destX, int destY, GRAPHREC* g,
                                           const GraphImage* image, const GraphImage* alphaImage)
{
    const int useKey = DrawState.KeyColorOption == 0 ? 1 : 0;
    const int w = sourceRect->right - sourceRect->left, h = sourceRect->bottom - sourceRect->top;
    for (int i = 0; i < g->SurfaceCount; ++i) {
        const SURF3DREC* p = G_D3D_GetSurface3DData(g->Surfaces[i]);
        if (p == nullptr) return -1;
        // The destination rectangle is intersected with each piece in graph coordinates and mapped
        // back into the source and the texture. For example, destX 100, width 50 and a piece at
        // 128 give source columns +28 to +50 at the piece's first texel column. The single-channel
        // option is passed as 0 here.
        const int left = std::max<int>(destX, p->X), top = std::max<int>(destY, p->Y);
        const int right = std::min<int>(destX + w, p->X + p->Width), bottom = std::min<int>(destY + h, p->Y + p->Height);
        if (right <= left || bottom <= top) continue;
        RECT src{sourceRect->left + (left - destX), sourceRect->top + (top - destY),
                 sourceRect->left + (right - destX), sourceRect->top + (bottom - destY)};
        if (G_D3D_TransferImageToSurface3DData(&src, p->TexelX + (left - p->X), p->TexelY + (top - p->Y),
                                               g->Surfaces[i], image, alphaImage, 0, useKey) != 0)
            return -1;
    }
    return 0;
}

int G_D3D_FillGraphTextures(GRAPHREC* g, int red, int green, int blue, int alpha)
{
    if (D3DState.Direct3D == nullptr) return -1;
    // An unusable device reports success without filling anything.
    if (D3DState.DeviceUnusable != 0) return 0;
    G_D3D_FlushCurrentVertexBatch();
    for (int i = 0; i < g->SurfaceCount; ++i) {
        const SURF3DREC* p = G_D3D_GetSurface3DData(g->Surfaces[i]);
        if (p == nullptr) return -1;
        FillImageSurfaceColor(p->ImageSurface, red, green, blue, alpha);
    }
    return 0;
}

int G_D3D_CreateTextureSurface(IMGSURFREC* r, IDirectDraw7* dd)
{
    const IMGFLAGS& f = r->Format;
    r->FormatIndex = GetTextureFormatIndex(&f);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = r->Width;
    desc.dwHeight = r->Height;
    desc.ddpfPixelFormat = *G_D3D_GetTexturePixelFormat(r->FormatIndex);
    // A graph that is drawn into gets a 3D-device texture in video memory. Other textures are
    // managed unless UnmanagedTexture is 1.
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | (f.DrawValid == 1 ? DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY : 0);
    if (f.DrawValid != 1 && f.UnmanagedTexture != 1) desc.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
    IDirectDrawSurface7* surface = nullptr;
    // Creation fails when Direct3D is gone, the chosen format has a bit count of zero, or the
    // surface call fails. The failure is logged with the format flags.
    if (D3DState.Direct3D == nullptr || desc.ddpfPixelFormat.dwRGBBitCount == 0 ||
        FAILED(dd->CreateSurface(&desc, &surface, nullptr)) || surface == nullptr) {
        WriteLog("テクスチャサーフェスの作成に失敗しました\n");
        WriteLogFormat("DrawValid:%d  AlphaChFlag%d  AlphaTestFlag:%d  ColorBitDepth:%d", f.DrawValid,
                       f.AlphaChFlag, f.AlphaTestFlag, f.ColorBitDepth);
        return -1;
    }
    r->Surface = surface;
    return 0;
}

int G_D3D_RestoreGraphTextures(GRAPHREC* g)
{
    int answer = 0;
    for (int i = 0; i < g->SurfaceCount; ++i) {
        const SURF3DREC* p = G_D3D_GetSurface3DData(g->Surfaces[i]);
        if (p == nullptr) return -1;
        // The results from all pieces are combined with OR, so any non-zero result from a piece
        // shows in the answer.
        answer |= RestoreImageSurfaceIfLost(p->ImageSurface);
    }
    return answer;
}

int G_D3D_RestoreAllSurface3DData()
{
    // The restore results are ignored, and the function always returns 0.
    for (std::uint32_t i = 0; i < Surface3DTable.HighWater; ++i) {
        const SURF3DREC* p = Surface3DTable.Records[i];
        if (p != nullptr) RestoreImageSurfaceIfLost(p->ImageSurface);
    }
    return 0;
}
