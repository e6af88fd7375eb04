// Owns FONTSYSTEM: the font handle table, font creation through GDI with its
// fall-back chains, the software glyph caches and their drawing surfaces,
// the default font and the re-creation of every font after a graphics reset.
// Calls platform/gdi, the 2D surfaces, the screen layer and the log.
#include "graphics/font/font.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "core/base/log.h"
#include "core/base/memory.h"
#include "core/base/number.h"
#include "graphics/backend.h"
#include "graphics/drawstate.h"
#include "graphics/graph.h"
#include "graphics/screen.h"
#include "platform/gdi/font.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/codepage.h"
#include "platform/kernel/system.h"

// The one font state for the program; StartFontSystem zeroes all of it except the table's check
// counter before the default font is made.
FONTSYSTEM FontSystem;

namespace {

constexpr char kDefaultFace[] = "ＭＳ ゴシック";
// Cells wider than this would overflow the entries' 16-bit boxes.
constexpr int kMaxCellSide = 2048;

// Any kind other than Shift-JIS or Hangul, FONTCHARSET_DEFAULT included, gives GDI's default
// character set.
DWORD GdiCharSet(int kind)
{
    if (kind == FONTCHARSET_SHIFTJIS) return SHIFTJIS_CHARSET;
    if (kind == FONTCHARSET_HANGUL) return HANGEUL_CHARSET;
    return DEFAULT_CHARSET;
}

HFONT MakeGdiFont(const char* face, int size, int thickness, int italic, DWORD charSet)
{
    // The weight is a hundred times the thickness; beyond the int range it is held at its end.
    const int weight = TruncateClamped(thickness * 100.0, INT_MIN, INT_MAX, 0);
    // The size goes to GDI as the font height and the width is left to GDI; glyphs are asked for
    // without anti-aliasing and at fixed pitch, whatever the font type.
    return CreateFontA(size, 0, 0, 0, weight, static_cast<DWORD>(italic), 0, 0, charSet, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

// A named face falls back to any character set; no face falls back to the
// default face, then to whatever the system offers.
HFONT OpenGdiFont(const char* face, int size, int thickness, int italic, int kind)
{
    HFONT font;
    // Each attempt runs only if the one before returned null, and the log line is written once,
    // after the last attempt fails.
    if (face != nullptr && face[0] != '\0') {
        font = MakeGdiFont(face, size, thickness, italic, GdiCharSet(kind));
        if (font == nullptr) font = MakeGdiFont(face, size, thickness, italic, DEFAULT_CHARSET);
        if (font == nullptr) font = MakeGdiFont(face, size, thickness, italic, SHIFTJIS_CHARSET);
        if (font == nullptr) WriteLog("指定のフォントの作成に失敗しました\n");
        return font;
    }
    font = MakeGdiFont(kDefaultFace, size, thickness, italic, GdiCharSet(kind));
    // The fall-backs of this unnamed-face path drop italic; a null face lets GDI pick any face.
    if (font == nullptr) font = MakeGdiFont(kDefaultFace, size, thickness, 0, DEFAULT_CHARSET);
    if (font == nullptr) font = MakeGdiFont(nullptr, size, thickness, 0, DEFAULT_CHARSET);
    if (font == nullptr) WriteLog("フォントの作成に失敗しました\n");
    return font;
}

int FindFontSlot(int fixedSlot)
{
    FONTTABLE& t = FontSystem.Fonts;
    // A fixed slot, as RecreateAllFonts asks for, is taken only if it is in range and empty, and
    // is refused without a log; a negative one means the lowest empty slot.
    if (fixedSlot >= 0) {
        if (fixedSlot >= static_cast<int>(HANDLECAP_FONT) || t.Records[fixedSlot] != nullptr) return -1;
        return fixedSlot;
    }
    for (std::uint32_t i = 0; i < HANDLECAP_FONT; ++i)
        if (t.Records[i] == nullptr) return static_cast<int>(i);
    WriteLogFormat("作成できるフォントハンドル数 %d の限界を超えました", static_cast<int>(HANDLECAP_FONT));
    return -1;
}

int CommitFont(FONTREC* f, int slot, int fixedCheck)
{
    FONTTABLE& t = FontSystem.Fonts;
    // A fixed check is masked into range so a re-created font gets back the handle value it had;
    // otherwise the table's counter is used and wraps to 0 after HANDLE_CHECK_MAX.
    if (fixedCheck >= 0) {
        f->Head.Check = static_cast<std::uint32_t>(fixedCheck) & HANDLE_CHECK_MAX;
    } else {
        f->Head.Check = t.CheckCounter;
        t.CheckCounter = t.CheckCounter >= HANDLE_CHECK_MAX ? 0 : t.CheckCounter + 1;
    }
    ++t.Count;
    // HighWater is raised to one past this slot, so RecreateAllFonts' walk up to HighWater reaches
    // it.
    t.HighWater = std::max(t.HighWater, static_cast<std::uint32_t>(slot) + 1);
    return MakeHandleValue(f->Head.Check, HANDLETAG_FONT, static_cast<std::uint32_t>(slot));
}

// Cell geometry from the font's metrics: square cells a multiple of 8 wide,
// room for the edge on every side.
bool MeasureCells(FONTREC* f)
{
    // The memory DC exists only to read the font's metrics; the old object is selected back before
    // the DC is deleted.
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        WriteLog("ＤＣの取得に失敗しました\n");
        return false;
    }
    HGDIOBJ old = SelectObject(dc, f->Font);
    TEXTMETRICA tm{};
    const BOOL ok = GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    DeleteDC(dc);
    if (!ok) {
        WriteLog("ＤＣの取得に失敗しました\n");
        return false;
    }
    // Example: tmMaxCharWidth 14 and an edged font of edge size 2 (edge 4) give side (14+2+4+7)&~7
    // = 24; tmHeight 17 gives height 21, made even as 22, so the side stays 24.
    const long long edge = (f->Type & FONTTYPE_EDGE) != 0 ? 2LL * f->EdgeSize : 0;
    long long side = (tm.tmMaxCharWidth + 2LL + edge + 7) & ~7LL;
    long long height = tm.tmHeight + edge;
    if (height & 1) ++height;
    if (side < height) side = height;
    // A cell past the limit is refused when its cache is made; held there, it stays an int.
    f->CellSide = static_cast<int>(std::min<long long>(side, 2 * kMaxCellSide));
    f->CellHeight = static_cast<int>(std::min<long long>(height, 2 * kMaxCellSide));
    return true;
}

bool MakeSoftwareCache(FONTREC* f)
{
    const int side = f->CellSide;
    if (side <= 0 || side > kMaxCellSide) {
        WriteLog("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle\n");
        return false;
    }
    // Plain fonts (type 0) keep 1 bit per pixel; edged or anti-aliased ones keep 8.
    f->SoftBitsPerPixel = f->Type == 0 ? 1 : 8;
    // Rows are rounded up to whole bytes: a 24-pixel side at 1 bit per pixel takes 3 bytes.
    f->SoftRowBytes = (side * f->SoftBitsPerPixel + 7) / 8;
    // Automatic sizing aims at about 0x50000 pixels, at least 20 cells: side 24 gives 327680 / 576
    // = 568 cells, 568 × 24 × 3 = 40896 bytes at 1 bit per pixel.
    int slots = FontSystem.CacheSlotSetting > 0 ? FontSystem.CacheSlotSetting : std::max(0x50000 / (side * side), 20);
    // The cap keeps entry SlotCount, which ClearFontGlyphCache marks with -1, inside the
    // FONT_GLYPH_ENTRIES entries.
    slots = std::min(slots, FONT_MAX_CELLS);
    f->SlotCount = slots;
    // The software cache is one column of cells, one cell wide and SlotCount cells tall.
    f->CacheWidth = side;
    f->CacheHeight = slots * side;
    f->CellsPerColumn = slots;
    const std::size_t bytes = static_cast<std::size_t>(f->CacheHeight) * static_cast<std::size_t>(f->SoftRowBytes);
    f->SoftCache = static_cast<BYTE*>(AllocMemoryZeroed(bytes, __FILE__, __LINE__));
    if (f->SoftCache == nullptr) {
        WriteLog("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle\n");
        return false;
    }
    return true;
}

// What re-creating a font needs, including its handle check and its holder's deleted flag.
struct FontSettings {
    char face[FONT_FACE_SIZE];
    int size, thickness, type, charSet, edgeSize, italic, spacing;
    std::uint32_t check;
    int* deletedFlag;
};

FontSettings ReadSettings(const FONTREC* f)
{
    FontSettings s{};
    std::memcpy(s.face, f->FaceName, sizeof s.face);
    s.size = f->Size;
    s.thickness = f->Thickness;
    s.type = f->Type;
    s.charSet = f->CharSetKind;
    s.edgeSize = f->EdgeSize;
    s.italic = f->Italic;
    s.spacing = f->Spacing;
    s.check = f->Head.Check;
    s.deletedFlag = f->Head.DeletedFlag;
    return s;
}

bool IsGlyphFormat(const COLORFMT* f, DWORD alphaMask)
{
    return f != nullptr && f->BitsPerPixel == 16 && f->AlphaMask == alphaMask;
}

constexpr DWORD kGreyGlyphAlpha = 0xF000;   // 4:4:4:4
constexpr DWORD kTestedGlyphAlpha = 0x8000;  // 1:5:5:5

// Glyph textures need the two 16-bit formats with alpha: 4:4:4:4 for grey
// levels and 1:5:5:5 for alpha-tested plain glyphs.
bool TextureCacheWanted()
{
    // Argument 1 asks for the grey-level glyph format and 0 for the alpha-tested one; both must
    // match, as must the settings and Direct3D being usable.
    const GRAPHICSBACKEND& b = CurrentGraphicsBackend();
    return FontSystem.TextureCacheOff == 0 && DrawState.NewGraphUse3D != 0 && IsDirect3DUsable() == 1 &&
           b.GlyphTextureFormat != nullptr && IsGlyphFormat(b.GlyphTextureFormat(1), kGreyGlyphAlpha) &&
           IsGlyphFormat(b.GlyphTextureFormat(0), kTestedGlyphAlpha);
}

// Square cells in a power-of-two texture of at least 10 cells.
void SizeTextureCache(FONTREC* f)
{
    const int side = f->CellSide;
    const int setting = FontSystem.CacheSlotSetting;
    // With a setting, root is its whole square root: setting 50 gives root 7, 24-pixel cells want
    // 192 pixels, the texture becomes 256 square and holds 10 × 10 = 100 cells.
    if (setting > 0) {
        int root = 0;
        while ((root + 1) * (root + 1) <= setting) ++root;
        const int want = side * (root + 1);
        int size = 8;
        while (size < want) size *= 2;
        f->CacheWidth = f->CacheHeight = size;
        f->SlotCount = (size / side) * (size / side);
    } else {
        // Automatic: 512 square, grown one side at a time, width first, until 10 cells fit;
        // 200-pixel cells give 2 × 2 = 4 cells, then at 1024 × 512 they give 5 × 2 = 10.
        f->CacheWidth = f->CacheHeight = 512;
        f->SlotCount = (512 / side) * (512 / side);
        while (f->SlotCount < 10) {
            if (f->CacheWidth > f->CacheHeight) {
                f->CacheHeight *= 2;
            } else {
                f->CacheWidth *= 2;
            }
            f->SlotCount = (f->CacheWidth / side) * (f->CacheHeight / side);
        }
    }
    f->SlotCount = std::min(f->SlotCount, FONT_MAX_CELLS);
    // GetFontCellPlace fills cells down a column first, so it needs the number of cells per
    // column.
    f->CellsPerColumn = f->CacheHeight / side;
}

// 1 with the cache graph and staging image made; 0 when the graph could not
// be made (the font goes on with a software cache); -1 on a fatal lack of memory.
int MakeTextureCache(FONTREC* f, int handle)
{
    SizeTextureCache(f);
    // Both flags are set first so RefreshFontCacheSurfaces builds the cache graph; on failure both
    // are cleared and the caller makes a software cache.
    f->TextureCache = 1;
    f->CacheGraphMissing = 1;
    if (RefreshFontCacheSurfaces(handle) < 0) {
        WriteLog("テクスチャ文字キャッシュの作成に失敗しました\n");
        f->TextureCache = 0;
        f->CacheGraphMissing = 0;
        return 0;
    }
    const bool antialias = (f->Type & FONTTYPE_ANTIALIAS) != 0;
    const int edge = (f->Type & FONTTYPE_EDGE) != 0 ? f->EdgeSize : 0;
    GraphImage& s = f->Staging;
    s.Format = *StorageBackend(1).GlyphTextureFormat(antialias ? 1 : 0);
    // An edged font's staging image holds two cell-wide halves side by side, as its cache graph
    // does, with room for the edge above and below.
    s.Width = edge > 0 ? 2 * f->CellSide : f->CellSide;
    s.Height = f->CellSide + 2 * edge;
    s.Pitch = s.Width * s.Format.BytesPerPixel;
    s.Pixels = AllocMemoryZeroed(static_cast<std::size_t>(s.Pitch) * static_cast<std::size_t>(s.Height), __FILE__,
                                 __LINE__);
    if (s.Pixels == nullptr) {
        WriteLog("文字キャッシュ処理用メモリの確保に失敗しました\n");
        // Returning -1 makes the caller destroy the handle, which frees the cache graph made
        // above.
        return -1;
    }
    return 1;
}

void DestroyAllFonts()
{
    // Every live font goes through DestroyFontHandle, so its GDI font, memory and graphs are freed
    // too.
    DeleteAllHandleRecords(FontSystem.Fonts, [](int h) { DestroyFontHandle(h); });
}

} // namespace

int CreateFontToHandle(const char* face, int size, int thickness, int type, int charSet, int edgeSize, int italic,
                       int fixedSlot, int fixedCheck)
{
    if (HasScreenLayer() == 0) return -1;
    // A -1 argument takes its default; an edge size above 1 turns the edge type on, checked before
    // -1 becomes 1.
    if (size == -1) size = 16;
    if (thickness == -1) thickness = 6;
    if (type == -1) type = 0;
    if (edgeSize > 1) type |= FONTTYPE_EDGE;
    if (edgeSize == -1) edgeSize = 1;
    // The default character set follows the OEM code page: 949 gives Hangul, any other gives
    // Shift-JIS.
    if (charSet == -1) charSet = GetOEMCP() == 949 ? FONTCHARSET_HANGUL : FONTCHARSET_SHIFTJIS;
    if (italic == -1) italic = 0;
    type &= FONTTYPE_EDGE | FONTTYPE_ANTIALIAS;
    if (edgeSize < 1) edgeSize = 1;

    const int slot = FindFontSlot(fixedSlot);
    if (slot < 0) return -1;
    FONTREC* f = AllocHandleRecord(FontSystem.Fonts, slot, __FILE__, __LINE__);
    if (f == nullptr) {
        WriteLog("フォント管理用メモリ領域の確保に失敗しました\n");
        return -1;
    }
    // Set to -1 before any failure path, so DestroyFontHandle on a half-made font deletes no
    // surface or graph it never had.
    f->DrawSurface = -1;
    f->CacheGraph = -1;
    f->EdgeHalfGraph = -1;
    // With 8-bit colour requested, anti-aliasing is dropped.
    if (GetRequestedColorBits() == 8) type &= ~FONTTYPE_ANTIALIAS;
    f->EdgeSize = edgeSize;
    f->Type = type;
    f->Size = size;
    f->Thickness = thickness;
    f->Italic = italic;
    f->CharSetKind = charSet;
    f->Spacing = 0;
    if (face != nullptr) {
        // At most FONT_FACE_SIZE - 1 bytes are copied, so the last byte of the name buffer is not
        // written.
        std::strncpy(f->FaceName, face, FONT_FACE_SIZE - 1);
    }
    // The handle is made live before the GDI font and caches, so each failure below can free
    // everything through DestroyFontHandle.
    const int handle = CommitFont(f, slot, fixedCheck);

    const bool textureWanted = TextureCacheWanted();
    f->Font = OpenGdiFont(f->FaceName, size, thickness, italic, charSet);
    if (f->Font == nullptr || !MeasureCells(f)) {
        DestroyFontHandle(handle);
        return -1;
    }
    // A texture cache is tried only for cells within kMaxCellSide; when the graph cannot be made
    // (0), the font goes on to a software cache.
    if (textureWanted && f->CellSide <= kMaxCellSide) {
        const int made = MakeTextureCache(f, handle);
        if (made < 0) {
            DestroyFontHandle(handle);
            return -1;
        }
        if (made == 1) {
            ClearFontGlyphCache(handle);
            return handle;
        }
    }
    if (!MakeSoftwareCache(f)) {
        DestroyFontHandle(handle);
        return -1;
    }
    // Only software-cache fonts get a screen-sized draw surface; the flag makes the refresh create
    // it.
    f->DrawSurfaceMissing = 1;
    if (RefreshFontCacheSurfaces(handle) < 0) {
        WriteLog("フォント用描画スクリーンの作成に失敗しました\n");
        DestroyFontHandle(handle);
        return -1;
    }
    ClearFontGlyphCache(handle);
    return handle;
}

int DestroyFontHandle(int handle)
{
    FONTREC* f = GetFontRecord(handle);
    if (f == nullptr) return -1;
    if (f->Font != nullptr) DeleteObject(f->Font);
    if (f->SoftCache != nullptr) FreeMemory(f->SoftCache);
    if (f->DrawSurface != -1) StorageBackend(0).DeleteFontDrawSurface(f->DrawSurface);
    // A graph deleted with all graphs (a mode change) left a stale handle here.
    if (f->EdgeHalfGraph != -1 && f->CacheGraphMissing == 0) DestroyGraphHandle(f->EdgeHalfGraph, 0);
    if (f->CacheGraph != -1 && f->CacheGraphMissing == 0) DestroyGraphHandle(f->CacheGraph, 0);
    if (f->Staging.Pixels != nullptr) FreeGraphImagePixels(&f->Staging);
    return ReleaseHandleRecord(FontSystem.Fonts, handle);
}

FONTREC* GetFontRecord(int handle)
{
    return GetHandleRecord(FontSystem.Fonts, handle);
}

int IsFontHandleLive(int handle)
{
    return GetFontRecord(handle) != nullptr ? 1 : 0;
}

int ReadFontSize(int handle)
{
    const FONTREC* f = GetFontRecord(handle);
    return f != nullptr ? f->Size : -1;
}

int GetFontFaceSizeThick(char* face, int* size, int* thickness, int handle)
{
    const FONTREC* f = GetFontRecord(handle);
    if (f == nullptr) return -1;
    // The caller's buffer must hold the stored name, up to FONT_FACE_SIZE - 1 characters and the
    // terminator.
    if (face != nullptr) std::strcpy(face, f->FaceName);
    if (size != nullptr) *size = f->Size;
    if (thickness != nullptr) *thickness = f->Thickness;
    return 0;
}

int StoreFontSpacing(int spacing, int handle)
{
    FONTREC* f = GetFontRecord(handle);
    if (f == nullptr) return -1;
    // Stored as given, with no range check.
    f->Spacing = spacing;
    return 0;
}

int BindFontDeletedFlag(int handle, int* flag)
{
    return BindHandleDeletedFlag(FontSystem.Fonts, handle, flag);
}

int QueryDefaultFontHandle()
{
    return FontSystem.DefaultFont;
}

// The face argument is not read; -1 gives size 16 and thickness 6, and 0 is returned even if the
// font could not be made.
int SetDefaultFontSizeThick(const char*, int size, int thickness)
{
    if (HasScreenLayer() == 0) return -1;
    FontSystem.DefaultSize = size == -1 ? 16 : size;
    FontSystem.DefaultThickness = thickness == -1 ? 6 : thickness;
    RefreshDefaultFont();
    return 0;
}

int RefreshDefaultFont()
{
    FONTSYSTEM& s = FontSystem;
    const FONTREC* f = GetFontRecord(s.DefaultFont);
    // When every compared setting matches, the current default handle is kept as it is.
    if (f != nullptr && std::strcmp(f->FaceName, s.DefaultFace) == 0 && f->Type == s.DefaultType &&
        f->Size == s.DefaultSize && f->Thickness == s.DefaultThickness && f->CharSetKind == s.DefaultCharSet &&
        f->EdgeSize == s.DefaultEdgeSize && f->Italic == s.DefaultItalic) {
        return 0;
    }
    if (f != nullptr) DestroyFontHandle(s.DefaultFont);
    // An edge size is passed only for edged types, so other types get the default edge size of 1;
    // a failed creation leaves DefaultFont at -1 and the spacing call fails harmlessly.
    s.DefaultFont = CreateFontToHandle(s.DefaultFace[0] != '\0' ? s.DefaultFace : nullptr, s.DefaultSize,
                                       s.DefaultThickness, s.DefaultType, s.DefaultCharSet,
                                       (s.DefaultType & FONTTYPE_EDGE) != 0 ? s.DefaultEdgeSize : -1, s.DefaultItalic,
                                       -1, -1);
    StoreFontSpacing(s.DefaultSpacing, s.DefaultFont);
    return 0;
}

int ResetFontSystem()
{
    if (HasScreenLayer() == 0) return -1;
    FONTSYSTEM& s = FontSystem;
    WriteLog("フォントの初期化を行います\n");
    IncreaseLogIndent();
    // Only the default font's settings are kept across the reset; every other font handle is
    // destroyed and stays invalid.
    const FONTREC* live = GetFontRecord(s.DefaultFont);
    const bool had = live != nullptr;
    const FontSettings kept = had ? ReadSettings(live) : FontSettings{};
    DestroyAllFonts();
    if (had) {
        s.DefaultFont = CreateFontToHandle(kept.face[0] != '\0' ? kept.face : nullptr, kept.size, kept.thickness,
                                           kept.type, kept.charSet, kept.edgeSize, kept.italic, -1, -1);
    } else {
        s.DefaultFont = CreateFontToHandle(nullptr, 16, 6, -1, -1, -1, -1, -1, -1);
    }
    DecreaseLogIndent();
    WriteLog("フォントの初期化は正常に終了しました\n");
    return 0;
}

int StartFontSystem()
{
    FONTSYSTEM& s = FontSystem;
    // The font table goes on with its check counter, as the other handle tables do: a font
    // handle kept from before a restart must not name a font made after it.
    const std::uint32_t check = s.Fonts.CheckCounter;
    // Zeroing drops any record pointers without freeing them, so this is run with no font live.
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.Fonts.CheckCounter = check;
    s.DefaultSize = 16;
    s.DefaultThickness = 6;
    s.DefaultType = 0;
    s.DefaultCharSet = FONTCHARSET_SHIFTJIS;
    s.DefaultEdgeSize = 1;
    s.DefaultItalic = 0;
    s.DefaultSpacing = 0;
    return ResetFontSystem();
}

int EndFontSystem()
{
    // The fonts go below all the same, so a reset that ran out of memory
    // only needs saying.
    SetLastError(0);
    bool shortage = false;
    try {
        ResetFontSystem();
    } catch (const std::bad_alloc&) {
        shortage = true;
    }
    if (shortage || GetLastError() == ERROR_NOT_ENOUGH_MEMORY) WriteLog("フォントの終了処理中にメモリの確保に失敗しました\n");
    // Every font goes, even when the reset was refused without a screen.
    DestroyAllFonts();
    FontSystem.DefaultFont = -1;
    return 0;
}

int RecreateAllFonts()
{
    FONTTABLE& t = FontSystem.Fonts;
    // Slots at or past HighWater were never used, so the walk stops there.
    for (std::uint32_t slot = 0; slot < t.HighWater; ++slot) {
        FONTREC* f = t.Records[slot];
        if (f == nullptr) continue;
        const FontSettings kept = ReadSettings(f);
        const int handle = MakeHandleValue(kept.check, HANDLETAG_FONT, slot);
        // The handle lives on, so its holder's deleted flag is not raised.
        f->Head.DeletedFlag = nullptr;
        // Destroying first frees the slot, which CreateFontToHandle's fixed-slot path requires to
        // be empty.
        DestroyFontHandle(handle);
        // Same slot and same check give the same handle value, so a matching result means the
        // holder's handle still works; any other result, a failure included, raises the holder's
        // deleted flag.
        if (CreateFontToHandle(kept.face[0] != '\0' ? kept.face : nullptr, kept.size, kept.thickness, kept.type,
                               kept.charSet, kept.edgeSize, kept.italic, static_cast<int>(slot),
                               static_cast<int>(kept.check)) == handle) {
            StoreFontSpacing(kept.spacing, handle);
            if (kept.deletedFlag != nullptr) BindFontDeletedFlag(handle, kept.deletedFlag);
        } else if (kept.deletedFlag != nullptr) {
            *kept.deletedFlag = 1;
        }
    }
    return 0;
}

int ClearFontGlyphCache(int handle)
{
    FONTREC* f = GetFontRecord(handle);
    if (f == nullptr) return -1;
    // The code table is a megabyte, of which a cache uses a few pages: a
    // font just made (zeroed) leaves it untouched, and a used one has only
    // those pages written again.
    if (f->CodesInUse != 0) ZeroKeepingCleanPages(f->Codes, sizeof f->Codes);
    f->CodesInUse = 0;
    // Cell i's Slot is i; the extra entry at SlotCount holds -1, and rendering restarts at cell 0.
    std::memset(f->Entries, 0, sizeof f->Entries);
    for (int i = 0; i < f->SlotCount; ++i) f->Entries[i].Slot = i;
    f->Entries[f->SlotCount].Slot = -1;
    f->NextSlot = 0;
    return 0;
}

namespace {

// The cache graph (both halves for edged fonts) as a 16-bit Direct3D graph,
// white and clear; the new-graph settings are left as they were.
int MakeCacheGraph(FONTREC* f)
{
    DRAWSTATE& d = DrawState;
    // The five new-graph settings are saved so they can be put back before either return below.
    const int saved[5] = {d.EmptyGraphAlpha, d.NewGraphAlphaTest, d.NewGraphColorBits, d.NewGraphUse3D,
                          d.NewGraphRenderable};
    const bool antialias = (f->Type & FONTTYPE_ANTIALIAS) != 0;
    const bool edged = (f->Type & FONTTYPE_EDGE) != 0;
    // Anti-aliased fonts get an alpha channel, plain ones alpha testing.
    d.EmptyGraphAlpha = antialias ? 1 : 0;
    d.NewGraphAlphaTest = antialias ? 0 : 1;
    d.NewGraphColorBits = 16;
    d.NewGraphUse3D = 1;
    d.NewGraphRenderable = 0;
    const int graph = CreateBlankGraph(edged ? 2 * f->CacheWidth : f->CacheWidth, f->CacheHeight, 0);
    int half = -1;
    if (graph != -1 && edged) {
        // The derived graph is the right half of the double-width graph; if it fails, the whole
        // graph is dropped.
        half = CreateDerivedGraph(f->CacheWidth, 0, 2 * f->CacheWidth, f->CacheHeight, graph);
        if (half == -1) DestroyGraphHandle(graph, 0);
    }
    d.EmptyGraphAlpha = saved[0];
    d.NewGraphAlphaTest = saved[1];
    d.NewGraphColorBits = saved[2];
    d.NewGraphUse3D = saved[3];
    d.NewGraphRenderable = saved[4];
    const GRAPHREC* g = GetGraphRecord(graph);
    // Only a graph that became a texture is kept.
    if (g == nullptr || g->Format.Texture != 1 || (edged && half == -1)) {
        if (g != nullptr) DestroyGraphHandle(graph, 0);
        f->CacheGraph = -1;
        f->EdgeHalfGraph = -1;
        return -1;
    }
    f->CacheGraph = graph;
    f->EdgeHalfGraph = half;
    // Deleting all graphs raises CacheGraphMissing, which tells RefreshFontCacheSurfaces to build
    // the graph again.
    BindGraphDeletedFlag(graph, &f->CacheGraphMissing);
    // White with zero alpha.
    FillGraphWithColor(graph, 255, 255, 255, 0);
    return 0;
}

} // namespace

int RefreshFontCacheSurfaces(int handle)
{
    FONTREC* f = GetFontRecord(handle);
    if (f == nullptr) return -1;
    if (f->DrawSurfaceMissing == 1) {
        int w = 0;
        int h = 0;
        GetScreenPixelSize(&w, &h);
        const int alpha = (f->Type & FONTTYPE_ANTIALIAS) != 0 ? 1 : 0;
        // The surface takes the current screen size and is given the address of the font's missing
        // flag.
        const int surface = StorageBackend(0).CreateFontDrawSurface(w, h, alpha, &f->DrawSurfaceMissing);
        // A surface that could not be made is tried again at the next refresh.
        if (surface < 0) return -1;
        f->DrawSurfaceMissing = 0;
        f->DrawSurface = surface;
    }
    if (f->CacheGraphMissing == 1) {
        f->CacheGraphMissing = 0;
        if (MakeCacheGraph(f) < 0) {
            // Set back to 1 so the next refresh tries again.
            f->CacheGraphMissing = 1;
            return -1;
        }
        // A new cache graph holds no glyphs, so the code table and cells are reset to match.
        ClearFontGlyphCache(handle);
    }
    return 0;
}

void GetFontCellPlace(const FONTREC* font, int slot, int* x, int* y)
{
    // Cells go down a column first: slot 25 with 10 cells per column and 24-pixel cells is at x =
    // 2 × 24 = 48, y = 5 × 24 = 120; a count of 0 is read as 1.
    const int perColumn = font->CellsPerColumn > 0 ? font->CellsPerColumn : 1;
    *x = (slot / perColumn) * font->CellSide;
    *y = (slot % perColumn) * font->CellSide;
}
