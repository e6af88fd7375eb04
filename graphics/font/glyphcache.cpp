// Owns the glyph renderer: GDI glyph bitmaps (monochrome or 17 levels) into
// a font's software cache cells in their four encodings, or through the
// 16-bit staging image into its texture cache graph, with edges stamped
// around the ink. Reads the FONTREC of graphics/font/fonthandle.cpp; uploads
// through the graph layer; ends the process through the fatal exit when GDI fails.
#include "graphics/font/font.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base/memory.h"
#include "core/base/fatalexit.h"
#include "core/base/log.h"
#include "graphics/graph.h"
#include "graphics/screen.h"
#include "platform/gdi/font.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/system.h"

namespace {

// The identity transform given to every GetGlyphOutlineA call: each FIXED is {fraction, whole}, so
// eM11 and eM22 are 1.0 and the glyph comes out unscaled and unturned.
const MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Rows of the edge shapes for sizes 2 to 4 ('1' = inside).
const char* const kEdge2[] = {"01110", "11111", "11111", "11111", "01110"};
const char* const kEdge3[] = {"0001000", "0111110", "0111110", "1111111", "0111110", "0111110", "0001000"};
// Each table has 2e + 1 rows of 2e + 1 characters, indexed by dy + e and dx + e.
const char* const kEdge4[] = {"001111100", "011111110", "111111111", "111111111", "111111111",
                              "111111111", "111111111", "011111110", "001111100"};

struct Offset {
    int dx;
    int dy;
};

// Lists the edge offsets for size e. Sizes of 1 or less give the four direct neighbours. Sizes 2
// to 4 read the tables, so e = 2 gives 3 + 5 + 5 + 5 + 3 = 21 offsets, the centre among them.
// Above 4 there is no table and the whole square is kept, which is 121 offsets for e = 5.
std::vector<Offset> EdgeShape(int e)
{
    std::vector<Offset> shape;
    if (e <= 1) return {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    const char* const* rows = e == 2 ? kEdge2 : e == 3 ? kEdge3 : e == 4 ? kEdge4 : nullptr;
    for (int y = -e; y <= e; ++y)
        for (int x = -e; x <= e; ++x)
            if (rows == nullptr || rows[y + e][x + e] == '1') shape.push_back({x, y});
    return shape;
}

// Writes a glyph bitmap into its cell. The box is already clipped so that
// the glyph and its edge stay inside the cell.
void WriteSoftwareCell(FONTREC* f, int slot, const BYTE* bits, int pitch, int w, int h, const std::vector<Offset>& edge)
{
    int cx = 0;
    int cy = 0;
    GetFontCellPlace(f, slot, &cx, &cy);
    BYTE* cell = f->SoftCache + static_cast<std::size_t>(cy) * f->SoftRowBytes;
    // Glyph pixel (x, y) lands at (e + x, e + y), leaving e pixels above and to the left for the
    // edge; every type but the plain one uses a byte per pixel.
    const int e = (f->Type & FONTTYPE_EDGE) != 0 ? f->EdgeSize : 0;
    auto at = [&](int x, int y) -> BYTE& { return cell[static_cast<std::size_t>(y) * f->SoftRowBytes + cx + x]; };
    // Type is compared as a whole, so the default case takes every value other than 0 and the two
    // single flags.
    switch (f->Type) {
    case 0: {
        const int bytes = (w + 7) / 8;
        // Keeps the first w & 7 bits of the last byte, clearing bits past a clipped width: w = 13
        // gives bytes = 2 and a mask of 0xF8. A multiple of 8 shifts by 0 and keeps the whole
        // byte.
        const BYTE lastMask = static_cast<BYTE>(0xFF << ((8 - (w & 7)) & 7));
        for (int y = 0; y < h; ++y) {
            BYTE* row = cell + static_cast<std::size_t>(y) * f->SoftRowBytes + cx / 8;
            std::memcpy(row, bits + static_cast<std::size_t>(y) * pitch, static_cast<std::size_t>(bytes));
            row[bytes - 1] &= lastMask;
        }
        break;
    }
    case FONTTYPE_ANTIALIAS:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int l = bits[static_cast<std::size_t>(y) * pitch + x];
                // GDI grey levels run 0 to 16; levels 1 to 16 are stored as 0 to 15, and anything
                // above 16 is held at 15.
                if (l > 0) at(x, y) = static_cast<BYTE>(std::min(l, 16) - 1);
            }
        break;
    case FONTTYPE_EDGE:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((bits[static_cast<std::size_t>(y) * pitch + (x >> 3)] & (0x80 >> (x & 7))) != 0) at(e + x, e + y) = 1;
        // The whole body is written before any stamping, so the p != 1 test keeps every body pixel
        // at 1 and the edge only fills around it.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if ((bits[static_cast<std::size_t>(y) * pitch + (x >> 3)] & (0x80 >> (x & 7))) == 0) continue;
                for (const Offset& o : edge) {
                    BYTE& p = at(e + x + o.dx, e + y + o.dy);
                    if (p != 1) p = 2;
                }
            }
        break;
    default:  // anti-aliased with an edge
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int l = std::min<int>(bits[static_cast<std::size_t>(y) * pitch + x], 16);
                if (l == 0) continue;
                // The low nibble holds the body level and the high nibble the edge strength; the
                // cell starts zeroed, so the OR sets the level.
                at(e + x, e + y) |= static_cast<BYTE>(l - 1);
                // The edge around a pixel takes that pixel's level and keeps the highest met so
                // far: l = 16 gives 0xF0, l = 9 gives 0x80, and a weaker neighbour never lowers
                // it.
                const int high = (l - 1) * 16;
                for (const Offset& o : edge) {
                    BYTE& p = at(e + x + o.dx, e + y + o.dy);
                    if (high > (p & 0xF0)) p = static_cast<BYTE>((p & 0x0F) | high);
                }
            }
        break;
    }
}

// Bits are read MSB first for GGO_BITMAP; grey formats use one byte per pixel.
bool Ink(const BYTE* bits, int pitch, UINT format, int x, int y)
{
    const BYTE* row = bits + static_cast<std::size_t>(y) * pitch;
    return format == GGO_BITMAP ? (row[x >> 3] & (0x80 >> (x & 7))) != 0 : row[x] != 0;
}

// The glyph as 16-bit texels in the staging image (the edge in its right
// half), then uploaded into the slot's cell of the cache graph.
void WriteTextureCell(FONTREC* f, int slot, const BYTE* bits, int pitch, UINT format, int w, int h,
                      const std::vector<Offset>& edge)
{
    GraphImage& s = f->Staging;
    const COLORFMT& cf = s.Format;
    const int e = (f->Type & FONTTYPE_EDGE) != 0 ? f->EdgeSize : 0;
    // rgb is white with zero alpha, given to every place without ink; opaque adds all alpha bits.
    const WORD rgb = static_cast<WORD>(cf.RedMask | cf.GreenMask | cf.BlueMask);
    const WORD opaque = static_cast<WORD>(rgb | cf.AlphaMask);
    // The edge image sits CellSide texels to the right of the body in the staging image.
    const int half = f->CellSide;
    auto texel = [&](int x, int y) -> WORD* {
        return reinterpret_cast<WORD*>(static_cast<BYTE*>(s.Pixels) + static_cast<std::size_t>(y) * s.Pitch) + x;
    };
    // Level l of 1..16 as alpha l - 1 over white.
    auto levelTexel = [&](int l) {
        // Shifting l into the top four alpha bits and subtracting 1 leaves alpha l - 1 with every
        // lower bit set. With alpha in the top 4 bits of the texel, l = 8 gives 0x7FFF (alpha 7)
        // and l = 16 gives 0xFFFF.
        return static_cast<WORD>(l == 0 ? rgb : ((l << (cf.AlphaShift + cf.AlphaWidth - 4)) - 1) | rgb);
    };
    switch (f->Type) {
    case 0:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) *texel(x, y) = Ink(bits, pitch, format, x, y) ? opaque : rgb;
        break;
    case FONTTYPE_ANTIALIAS:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) *texel(x, y) = levelTexel(std::min<int>(bits[static_cast<std::size_t>(y) * pitch + x], 16));
        break;
    case FONTTYPE_EDGE:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (Ink(bits, pitch, format, x, y)) *texel(e + x, e + y) = opaque;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!Ink(bits, pitch, format, x, y)) continue;
                for (const Offset& o : edge) {
                    // The caller zeroes the staging image for each glyph, so zero alpha in the
                    // left half means no body there.
                    const int ex = e + x + o.dx, ey = e + y + o.dy;
                    // The body covers its own pixels: the edge goes only around it.
                    if ((*texel(ex, ey) & cf.AlphaMask) == 0) *texel(half + ex, ey) = opaque;
                }
            }
        break;
    default: {
        // Levels first, both halves, then texels.
        std::vector<int> levels(static_cast<std::size_t>(s.Width) * s.Height, 0);
        auto level = [&](int x, int y) -> int& { return levels[static_cast<std::size_t>(y) * s.Width + x]; };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int l = std::min<int>(bits[static_cast<std::size_t>(y) * pitch + x], 16);
                if (l == 0) continue;
                level(e + x, e + y) = l;
                for (const Offset& o : edge) {
                    int& old = level(half + e + x + o.dx, e + y + o.dy);
                    // Edge coverages combine as 1 - (1 - a)(1 - b) in sixteenths: 0 with l = 16
                    // gives 16, and 8 with 8 gives (256 - 64) >> 4 = 12. Overlapping stamps grow
                    // but never pass 16.
                    old = (256 - (16 - old) * (16 - l)) >> 4;
                }
            }
        // Every staging texel is rewritten, so places with level 0 become transparent white.
        for (int y = 0; y < s.Height; ++y)
            for (int x = 0; x < s.Width; ++x) *texel(x, y) = levelTexel(level(x, y));
        break;
    }
    }
    int cx = 0;
    int cy = 0;
    GetFontCellPlace(f, slot, &cx, &cy);
    if (e == 0) {
        const RECT cell{0, 0, f->CellSide, f->CellSide};
        TransferImageRectToGraph(nullptr, nullptr, nullptr, nullptr, 0, &s, nullptr, &cell, cx, cy, f->CacheGraph, 0);
        return;
    }
    // Only the box with its rim goes up: the body from the left half, and the edge from the right
    // half, which lands CacheWidth to the right of the body cell. For example, w = 10, h = 12 and
    // e = 2 give a 14 by 16 box.
    const RECT body{0, 0, w + 2 * e, h + 2 * e};
    const RECT rim{half, 0, half + w + 2 * e, h + 2 * e};
    TransferImageRectToGraph(nullptr, nullptr, nullptr, nullptr, 0, &s, nullptr, &body, cx, cy, f->CacheGraph, 0);
    TransferImageRectToGraph(nullptr, nullptr, nullptr, nullptr, 0, &s, nullptr, &rim, f->CacheWidth + cx, cy,
                             f->CacheGraph, 0);
}

// A glyph that could not be made leaves its cell free and its code uncached,
// so a later draw tries it again; the log says why.
GLYPHENTRY* AbandonGlyph(GLYPHENTRY* entry, HDC dc, HGDIOBJ old)
{
    // The caller sets ERROR_NOT_ENOUGH_MEMORY itself when its buffer cannot be allocated, which
    // picks the first message.
    WriteLog(GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? "文字イメージ用メモリの確保に失敗しました\n"
                                                       : "GetGlyphOutline 関数が失敗しました\n");
    // Unlinks the code so that a lookup misses it; glyphs made earlier in the same call keep their
    // cells.
    if (entry->CodeSlot != nullptr) {
        entry->CodeSlot->Cached = 0;
        entry->CodeSlot->Entry = nullptr;
    }
    entry->CodeSlot = nullptr;
    entry->Used = 0;
    // The font and context are released here, so the caller returns the null at once.
    SelectObject(dc, old);
    DeleteDC(dc);
    return nullptr;
}

} // namespace

// Renders count codes into consecutive slots from NextSlot, wrapping and evicting, and returns the
// last entry. It returns null when count is 0 or a glyph fails.
GLYPHENTRY* RenderGlyphsToCache(int handle, int count, const FONTCELL* codes)
{
    if (HasScreenLayer() == 0) return nullptr;
    FONTREC* f = GetFontRecord(handle);
    if (f == nullptr || codes == nullptr || f->SlotCount <= 0) return nullptr;
    if (f->TextureCache == 1 ? f->Staging.Pixels == nullptr : f->SoftCache == nullptr) return nullptr;
    // Cleared so that a stale error is not read as this failure's cause.
    SetLastError(0);
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        // Only memory keeps a context from being made: the draw fails.
        if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
            WriteLog("文字イメージ取得用ＤＣのメモリの確保に失敗しました\n");
            return nullptr;
        }
        ExitWithFatalError("テキストキャッシュサーフェスのＤＣの取得に失敗しました");
    }
    SetLastError(0);
    HGDIOBJ old = SelectObject(dc, f->Font);
    if (old == nullptr) {
        // The draw fails; the font and the cache stay as they were.
        const bool shortage = GetLastError() == ERROR_NOT_ENOUGH_MEMORY;
        DeleteDC(dc);
        WriteLog(shortage ? "文字イメージ取得用ＤＣへのフォントの選択に必要なメモリの確保に失敗しました\n"
                          : "文字イメージ取得用ＤＣにフォントを選択できませんでした\n");
        return nullptr;
    }
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);

    const int e = (f->Type & FONTTYPE_EDGE) != 0 ? f->EdgeSize : 0;
    const UINT format = (f->Type & FONTTYPE_ANTIALIAS) != 0 ? GGO_GRAY4_BITMAP : GGO_BITMAP;
    const std::vector<Offset> edge = e > 0 ? EdgeShape(e) : std::vector<Offset>{};
    // The space ink may fill: CellSide 24 with e = 2 leaves 20.
    const int room = f->CellSide - 2 * e;
    GLYPHENTRY* last = nullptr;
    for (int i = 0; i < count; ++i) {
        const FONTCELL& cell = codes[i];
        // Slots are reused as a ring; the code that held this slot loses its cached mark first.
        GLYPHENTRY* entry = &f->Entries[f->NextSlot];
        if (entry->Used != 0 && entry->CodeSlot != nullptr) {
            entry->CodeSlot->Cached = 0;
            entry->CodeSlot->Entry = nullptr;
        }
        FONTCODESLOT* codeSlot = &f->Codes[FontCellCode(cell)];
        // The slot is marked before rendering; AbandonGlyph undoes it on failure.
        codeSlot->Cached = 1;
        codeSlot->Entry = entry;
        f->CodesInUse = 1;
        entry->CodeSlot = codeSlot;
        entry->Used = 1;
        entry->OriginX = 0;
        entry->TopOffset = 0;
        entry->BoxWidth = 0;
        // A blank or failed glyph keeps an empty box, which the drawers skip.
        entry->BoxHeight = 0;

        const bool texture = f->TextureCache == 1;
        if (texture) {
            // The texture writers rely on a zeroed image: zero alpha means no body, and texels
            // outside the box stay empty.
            std::memset(f->Staging.Pixels, 0,
                        static_cast<std::size_t>(f->Staging.Pitch) * static_cast<std::size_t>(f->Staging.Height));
        } else {
            int cx = 0;
            int cy = 0;
            GetFontCellPlace(f, f->NextSlot, &cx, &cy);
            // Zeroed because the writers OR into the cell and test for an existing body.
            for (int y = 0; y < f->CellSide; ++y) {
                std::memset(f->SoftCache + static_cast<std::size_t>(cy + y) * f->SoftRowBytes +
                                cx * f->SoftBitsPerPixel / 8,
                            0, static_cast<std::size_t>(f->SoftRowBytes));
            }
        }

        // A double-byte cell passes lead * 256 + trail, so 0x82 and 0xA0 give 0x82A0.
        const UINT code = cell.Code[1] != 0 ? cell.Code[0] * 256u + cell.Code[1] : cell.Code[0];
        GLYPHMETRICS gm{};
        SetLastError(0);
        // Without a buffer, GDI reports only the byte size needed; 0 means there is nothing to
        // draw.
        const DWORD size = GetGlyphOutlineA(dc, code, format, &gm, 0, nullptr, &kIdentity);
        if (size == GDI_ERROR) return AbandonGlyph(entry, dc, old);
        entry->Advance = gm.gmCellIncX;
        // A blank glyph (a space, a control code, nothing to draw) keeps only
        // its advance: its bitmap has no rows to read.
        if (!IsFontSpaceCell(cell) && size != 0 && gm.gmBlackBoxX != 0 && gm.gmBlackBoxY != 0) {
            // Size over rows, rounded down to a multiple of 4: 80 bytes over 20 rows gives a pitch
            // of 4.
            const int pitch = static_cast<int>(size / gm.gmBlackBoxY) & ~3;
            // One spare zeroed row sits before and after the bitmap, which is written at buffer +
            // pitch.
            const std::size_t bytes = size + 2 * static_cast<std::size_t>(pitch);
            auto* buffer = static_cast<BYTE*>(AllocMemoryZeroed(bytes, __FILE__, __LINE__));
            if (buffer == nullptr) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return AbandonGlyph(entry, dc, old);
            }
            if (GetGlyphOutlineA(dc, code, format, &gm, size, buffer + pitch, &kIdentity) == GDI_ERROR) {
                FreeMemory(buffer);
                return AbandonGlyph(entry, dc, old);
            }
            // Boxes larger than the cell (overhangs, tall accents) are cut to it.
            const int w = std::min<int>(static_cast<int>(gm.gmBlackBoxX), std::min(room, pitch * (format == GGO_BITMAP ? 8 : 1)));
            const int h = std::min<int>(static_cast<int>(gm.gmBlackBoxY), room);
            if (w > 0 && h > 0) {
                entry->OriginX = static_cast<short>(gm.gmptGlyphOrigin.x);
                // Origin y is the box top above the baseline, so ascent minus it is the top's
                // depth in the cell: ascent 20 and origin 15 give 5.
                entry->TopOffset = static_cast<short>(tm.tmAscent - gm.gmptGlyphOrigin.y);
                entry->BoxWidth = static_cast<short>(w + 2 * e);
                entry->BoxHeight = static_cast<short>(h + 2 * e);
                if (texture) {
                    WriteTextureCell(f, f->NextSlot, buffer + pitch, pitch, format, w, h, edge);
                } else {
                    WriteSoftwareCell(f, f->NextSlot, buffer + pitch, pitch, w, h, edge);
                }
            }
            FreeMemory(buffer);
        }
        // Every glyph, blanks included, advances 2e further for its edge.
        entry->Advance = static_cast<short>(entry->Advance + 2 * e);
        last = entry;
        // NextSlot 63 with SlotCount 64 wraps to 0.
        f->NextSlot = f->NextSlot + 1 >= f->SlotCount ? 0 : f->NextSlot + 1;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return last;
}
