// Owns GDI's device contexts and bitmaps. Window contexts draw into the
// virtual display's desktop at the client origin and show the result at once;
// memory contexts draw into the bitmap selected into them.
#include "platform/gdi/gdi.h"

#include "platform/display/display.h"
#include "platform/display/pixel.h"
#include "platform/gdi/gdi_object.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/nodestroy.h"
#include "platform/kernel/system.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <vector>

namespace {

// isNull brushes paint nothing. color is a COLORREF with red in the low byte, which FillRect swaps
// to 0xRRGGBB.
struct Brush final : GdiObject {
    Brush(bool n, COLORREF c) : isNull(n), color(c) {}
    bool isNull;
    COLORREF color;
};

// Stock objects are never registered, so DeleteObject leaves them alone.
// Like the tables below they are never destroyed: a program may end the
// library from its own static destructors.
NoDestroy<Brush> g_blackBrush{std::in_place, false, 0};
NoDestroy<Brush> g_whiteBrush{std::in_place, false, 0xFFFFFF};
NoDestroy<Brush> g_nullBrush{std::in_place, true, 0};
// When nonzero, GetDeviceCaps reports it as a display context's BITSPIXEL until a display mode
// change is made.
int g_desktopBitsForTest = 0;

// For bitmaps made here, buffer.pixels points into memory, so the vector must not be reassigned
// while the bitmap lives. palette backs buffer.palette for 8-bit DIB sections.
struct Bitmap final : GdiObject {
    GdiPixelBuffer buffer{};
    std::vector<std::uint8_t> memory;
    RGBQUAD palette[256]{};
};

// Window draws into the client area of the desktop, Screen into the whole desktop, Memory into the
// selected bitmap, and Buffer into a caller's pixels.
enum class DCKind { Window, Screen, Memory, Buffer };

// palette holds a copy of a buffer context's palette, so the context keeps no pointer into the
// caller's palette.
struct DeviceContext {
    DCKind kind;
    Bitmap* selected = nullptr;  // memory contexts
    GdiPixelBuffer buffer{};     // buffer contexts
    RGBQUAD palette[256]{};
    // Null stands for the stock font.
    GdiObject* font = nullptr;  // any kind of context
};

// What a fresh context holds; selecting it back leaves no font selected.
struct StockFont final : GdiObject {
    // It is never registered and is recognised by address, so SelectObject accepts it while
    // DeleteObject refuses it.
    bool IsFont() const override { return true; }
};
NoDestroy<StockFont> g_stockFont;

// One mutex guards every table here and the font objects too; font.cpp takes it through GdiMutex.
std::mutex g_mutex;
// Handles are raw pointers, and one is honoured only while its pointer is in these sets. A deleted
// or foreign handle is therefore refused instead of dereferenced.
NoDestroy<std::set<GdiObject*>> g_objects;
NoDestroy<std::set<DeviceContext*>> g_contexts;
// Holds at most one entry: it is pushed only when no change is active and is cleared on restore or
// on a failed first change.
NoDestroy<std::vector<std::pair<DWORD, DWORD>>> g_savedDesktop;  // desktop size before a settings change
// Set by the first successful mode change and cleared by the call without a mode, or when that
// first change fails.
bool g_settingsChanged = false;

// The 1 x 1 bitmap a fresh memory context holds; selecting it back empties the context.
NoDestroy<Bitmap> g_stockBitmap;
// Recognised by address. Being unregistered, it is refused by DeleteObject.
HGDIOBJ StockBitmapHandle()
{
    return reinterpret_cast<HGDIOBJ>(static_cast<GdiObject*>(&*g_stockBitmap));
}

// The caller holds g_mutex. Membership is checked before the pointer is ever used.
DeviceContext* AsDC(HDC dc)
{
    auto* p = reinterpret_cast<DeviceContext*>(dc);
    return g_contexts->count(p) ? p : nullptr;
}

// A registered brush or font becomes null through the cast, so only bitmaps pass.
Bitmap* AsBitmap(HGDIOBJ object)
{
    auto* p = reinterpret_cast<GdiObject*>(object);
    return g_objects->count(p) ? dynamic_cast<Bitmap*>(p) : nullptr;
}

// A context or an object that memory could not hold: null, as GDI answers,
// with the reason in the last error and the refusal counted with the heap's.
template <class Handle>
Handle Refuse()
{
    NoteRefusedAllocation();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// Takes the context made; memory running out answers null, as GDI does,
// with nothing left behind.
HDC Register(DeviceContext* dc)
{
    if (dc == nullptr) return Refuse<HDC>();
    try {
        // Insertion can throw. The context is deleted then, so nothing unregistered is left
        // behind.
        g_contexts->insert(dc);
    } catch (const std::bad_alloc&) {
        delete dc;
        return Refuse<HDC>();
    }
    return reinterpret_cast<HDC>(dc);
}

// Takes the object made, as Register does.
HGDIOBJ RegisterLocked(GdiObject* object)
{
    // Null arrives here when the caller's nothrow new failed.
    if (object == nullptr) return Refuse<HGDIOBJ>();
    try {
        g_objects->insert(object);
    } catch (const std::bad_alloc&) {
        delete object;
        return Refuse<HGDIOBJ>();
    }
    return reinterpret_cast<HGDIOBJ>(object);
}

// DIB rows pad to 4 bytes: width 3 at 24 bits is 72 bits, and (72 + 31) / 32 * 4 gives 12 bytes.
int RowBytes(int width, int bits)
{
    return ((width * bits + 31) / 32) * 4;
}

// The pixels a context draws into, or false when it has none.
bool Target(DeviceContext* dc, GdiPixelBuffer& out)
{
    switch (dc->kind) {
    case DCKind::Window: {
        std::uint32_t* pixels = GetDesktopPixels();
        if (pixels == nullptr) return false;
        RECT c = GetDisplayClientRect();
        DisplayMode desktop = GetVirtualDesktopMode();
        // The client rectangle is clamped to the desktop: left -20 and right 100 give left 0 and
        // width 100, so drawing lands only on the visible part.
        int left = std::clamp<int>(c.left, 0, desktop.width);
        int top = std::clamp<int>(c.top, 0, desktop.height);
        out = GdiPixelBuffer{};
        out.pixels = reinterpret_cast<std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(top) * GetDesktopPitch() + left * 4;
        out.width = std::clamp<int>(c.right, 0, desktop.width) - left;
        out.height = std::clamp<int>(c.bottom, 0, desktop.height) - top;
        out.pitch = GetDesktopPitch();
        out.bits = 32;
        out.redMask = 0xFF0000;
        out.greenMask = 0xFF00;
        out.blueMask = 0xFF;
        // A client area wholly outside the desktop gives no target.
        return out.width > 0 && out.height > 0;
    }
    case DCKind::Screen: {
        DisplayMode desktop = GetVirtualDesktopMode();
        out = GdiPixelBuffer{GetDesktopPixels(), desktop.width, desktop.height, GetDesktopPitch(), 32,
                             0xFF0000, 0xFF00, 0xFF, nullptr};
        return out.pixels != nullptr;
    }
    case DCKind::Memory:
        if (dc->selected == nullptr) return false;
        // The selected bitmap stays valid here because DeleteObject refuses a bitmap selected into
        // any context.
        out = dc->selected->buffer;
        return true;
    case DCKind::Buffer:
        out = dc->buffer;
        return out.pixels != nullptr;
    }
    return false;
}

void Shown(DeviceContext* dc)
{
    // Memory and buffer contexts are not presented; their pixels reach the screen only when copied
    // into a window or screen context.
    if (dc->kind == DCKind::Window || dc->kind == DCKind::Screen) PresentDesktopClientArea();
}

std::uint32_t ReadRGB(const GdiPixelBuffer& b, int x, int y)
{
    const std::uint8_t* row = static_cast<const std::uint8_t*>(b.pixels) + static_cast<std::ptrdiff_t>(y) * b.pitch;
    switch (b.bits) {
    case 8: {
        // An 8-bit buffer without a palette reads as grey, with the index used for every channel.
        const RGBQUAD& q = b.palette != nullptr ? b.palette[row[x]] : RGBQUAD{row[x], row[x], row[x], 0};
        return (static_cast<std::uint32_t>(q.rgbRed) << 16) | (static_cast<std::uint32_t>(q.rgbGreen) << 8) | q.rgbBlue;
    }
    case 16: {
        // A 16-bit pixel is a little-endian word whose channels the masks pick out.
        std::uint32_t v = row[2 * x] | (static_cast<std::uint32_t>(row[2 * x + 1]) << 8);
        return (ExpandChannel(v, b.redMask) << 16) | (ExpandChannel(v, b.greenMask) << 8) | ExpandChannel(v, b.blueMask);
    }
    case 24:
        // 24-bit pixels are stored as blue, green, red.
        return (static_cast<std::uint32_t>(row[3 * x + 2]) << 16) | (static_cast<std::uint32_t>(row[3 * x + 1]) << 8) |
               row[3 * x];
    default: {
        std::uint32_t v;
        // memcpy reads the pixel without needing 4-byte alignment.
        std::memcpy(&v, row + 4 * x, 4);
        return (ExpandChannel(v, b.redMask) << 16) | (ExpandChannel(v, b.greenMask) << 8) | ExpandChannel(v, b.blueMask);
    }
    }
}

// Nearest palette entry by squared distance, the first of equals winning.
BYTE NearestIndex(const RGBQUAD* palette, std::uint32_t rgb)
{
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, bl = rgb & 0xFF;
    int best = 0;
    // -1 means no entry has been tried yet, so entry 0 always starts as best. The strict
    // comparison keeps the first of equal distances.
    long bestDistance = -1;
    for (int i = 0; i < 256; ++i) {
        long dr = r - palette[i].rgbRed, dg = g - palette[i].rgbGreen, db = bl - palette[i].rgbBlue;
        long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return static_cast<BYTE>(best);
}

void WriteRGB(const GdiPixelBuffer& b, int x, int y, std::uint32_t rgb)
{
    std::uint8_t* row = static_cast<std::uint8_t*>(b.pixels) + static_cast<std::ptrdiff_t>(y) * b.pitch;
    std::uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, bl = rgb & 0xFF;
    switch (b.bits) {
    case 8:
        // Without a palette, a pixel becomes grey by 30/59/11 weights: pure red 255 gives 76.
        row[x] = b.palette != nullptr ? NearestIndex(b.palette, rgb) : static_cast<BYTE>((r * 30 + g * 59 + bl * 11) / 100);
        break;
    case 16: {
        std::uint32_t v = PackChannel(r, b.redMask) | PackChannel(g, b.greenMask) | PackChannel(bl, b.blueMask);
        row[2 * x] = static_cast<std::uint8_t>(v);
        row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        break;
    }
    case 24:
        row[3 * x] = static_cast<std::uint8_t>(bl);
        row[3 * x + 1] = static_cast<std::uint8_t>(g);
        row[3 * x + 2] = static_cast<std::uint8_t>(r);
        break;
    default: {
        std::uint32_t v = PackChannel(r, b.redMask) | PackChannel(g, b.greenMask) | PackChannel(bl, b.blueMask);
        std::memcpy(row + 4 * x, &v, 4);
        break;
    }
    }
}

// A DIB given as header and bits, seen as a buffer with rows top-down.
struct DibView {
    GdiPixelBuffer buffer{};
    RGBQUAD palette[256]{};
    bool valid = false;
};

// Palette entries or channel masks are read from just past biSize bytes of the header.
bool DescribeDib(const BITMAPINFO* info, const void* bits, DibView& view)
{
    if (info == nullptr || bits == nullptr) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1) return false;
    // The 65536 bounds keep row sizes and offsets within int.
    if (h.biWidth > 65536 || h.biHeight > 65536 || h.biHeight < -65536) return false;
    int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    int bitCount = h.biBitCount;
    GdiPixelBuffer& b = view.buffer;
    b.width = h.biWidth;
    b.height = height;
    b.bits = bitCount;
    const auto* extra = reinterpret_cast<const std::uint8_t*>(info) + h.biSize;
    if (bitCount == 8) {
        if (h.biCompression != BI_RGB) return false;
        // biClrUsed 0 means 256 colours, and larger counts are capped at 256.
        DWORD count = h.biClrUsed != 0 ? std::min<DWORD>(h.biClrUsed, 256) : 256;
        std::memcpy(view.palette, extra, count * sizeof(RGBQUAD));
        b.palette = view.palette;
    } else if (bitCount == 16 || bitCount == 32) {
        if (h.biCompression == BI_BITFIELDS) {
            DWORD masks[3];
            std::memcpy(masks, extra, sizeof masks);
            b.redMask = masks[0];
            b.greenMask = masks[1];
            b.blueMask = masks[2];
        } else if (h.biCompression == BI_RGB) {
            if (bitCount == 16) {
                b.redMask = 0x7C00;
                b.greenMask = 0x03E0;
                b.blueMask = 0x001F;
            } else {
                b.redMask = 0xFF0000;
                b.greenMask = 0xFF00;
                b.blueMask = 0xFF;
            }
        } else {
            return false;
        }
    } else if (bitCount == 24) {
        if (h.biCompression != BI_RGB) return false;
    } else {
        return false;
    }
    int stride = RowBytes(b.width, bitCount);
    const auto* base = static_cast<const std::uint8_t*>(bits);
    // Whichever way rows are stored, row y ends up at pixels + y * pitch counted from the top. For
    // bottom-up height 4 with stride 12, pixels is base + 36 and row 1 is at base + 24.
    if (h.biHeight < 0) {
        b.pixels = const_cast<std::uint8_t*>(base);
        b.pitch = stride;
    } else {
        b.pixels = const_cast<std::uint8_t*>(base + static_cast<std::ptrdiff_t>(height - 1) * stride);
        b.pitch = -stride;
    }
    view.valid = true;
    return true;
}

// Copies a source rectangle onto a destination rectangle, scaling by nearest
// pixel and mirroring on negative sizes; both rectangles are clipped safely.
int Transfer(const GdiPixelBuffer& dst, int xd, int yd, int wd, int hd, const GdiPixelBuffer& src, int xs, int ys,
             int ws, int hs)
{
    if (wd == 0 || hd == 0 || ws == 0 || hs == 0) return 0;
    // Mirroring happens when exactly one of the two sizes on an axis is negative; two negatives
    // cancel.
    bool mirrorX = (wd < 0) != (ws < 0), mirrorY = (hd < 0) != (hs < 0);
    // A negative size moves the origin to the other edge: xd 10 with wd -4 becomes xd 6 with wd 4.
    if (wd < 0) { xd += wd; wd = -wd; }
    if (hd < 0) { yd += hd; hd = -hd; }
    if (ws < 0) { xs += ws; ws = -ws; }
    if (hs < 0) { ys += hs; hs = -hs; }
    // Between buffers of one layout a copy keeps every bit of a pixel, the
    // ones no channel uses included.
    const bool raw = (src.bits == 16 || src.bits == 32) && src.bits == dst.bits && src.redMask == dst.redMask &&
                     src.greenMask == dst.greenMask && src.blueMask == dst.blueMask;
    const int bytes = src.bits / 8;
    int rows = 0;
    for (int y = 0; y < hd; ++y) {
        int dy = yd + y;
        if (dy < 0 || dy >= dst.height) continue;
        // Nearest pixel: with hd 4 and hs 2, rows 0 and 1 read source row 0 and rows 2 and 3 read
        // row 1. Mirroring reverses that order.
        long long fy = static_cast<long long>(mirrorY ? hd - 1 - y : y) * hs / hd;
        int sy = ys + static_cast<int>(fy);
        if (sy < 0 || sy >= src.height) continue;
        // Counts destination rows that had a source row, and the callers answer this count.
        ++rows;
        // The pointer check keeps memcpy off rows of the same buffer, which could overlap.
        if (raw && !mirrorX && ws == wd && src.pixels != dst.pixels) {
            // Unscaled (every present): the row's part inside both buffers, copied whole.
            const int first = std::max({0, -xd, -xs});
            const int last = std::min({wd, dst.width - xd, src.width - xs});
            if (first < last) {
                std::memcpy(static_cast<std::uint8_t*>(dst.pixels) + static_cast<std::ptrdiff_t>(dy) * dst.pitch +
                                static_cast<std::ptrdiff_t>(xd + first) * bytes,
                            static_cast<const std::uint8_t*>(src.pixels) + static_cast<std::ptrdiff_t>(sy) * src.pitch +
                                static_cast<std::ptrdiff_t>(xs + first) * bytes,
                            static_cast<std::size_t>(last - first) * bytes);
            }
            continue;
        }
        for (int x = 0; x < wd; ++x) {
            int dx = xd + x;
            if (dx < 0 || dx >= dst.width) continue;
            long long fx = static_cast<long long>(mirrorX ? wd - 1 - x : x) * ws / wd;
            int sx = xs + static_cast<int>(fx);
            if (sx < 0 || sx >= src.width) continue;
            // Per-pixel raw copies also keep unused bits, such as the top byte of a 32-bit pixel.
            if (raw) {
                std::memcpy(static_cast<std::uint8_t*>(dst.pixels) + static_cast<std::ptrdiff_t>(dy) * dst.pitch + dx * bytes,
                            static_cast<const std::uint8_t*>(src.pixels) + static_cast<std::ptrdiff_t>(sy) * src.pitch +
                                sx * bytes,
                            static_cast<std::size_t>(bytes));
                continue;
            }
            WriteRGB(dst, dx, dy, ReadRGB(src, sx, sy));
        }
    }
    return rows;
}

} // namespace

std::mutex& GdiMutex()
{
    return g_mutex;
}

// The caller holds GdiMutex, and the registry takes ownership, deleting the object if it cannot be
// registered.
HGDIOBJ RegisterGdiObject(GdiObject* object)
{
    return RegisterLocked(object);
}

// The caller holds GdiMutex. The result is null for an unknown context or when the stock font is
// selected.
GdiObject* SelectedFontLocked(HDC dc)
{
    DeviceContext* p = AsDC(dc);
    return p != nullptr ? p->font : nullptr;
}

HDC GetDC(HWND window)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // A null window gives a screen context that covers the whole desktop.
    return Register(new (std::nothrow) DeviceContext{window != nullptr ? DCKind::Window : DCKind::Screen});
}

int ReleaseDC(HWND, HDC dc)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceContext* p = AsDC(dc);
    // Memory and buffer contexts are not released here; DeleteDC frees them.
    if (p == nullptr || (p->kind != DCKind::Window && p->kind != DCKind::Screen)) return 0;
    g_contexts->erase(p);
    delete p;
    return 1;
}

HDC CreateCompatibleDC(HDC)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return Register(new (std::nothrow) DeviceContext{DCKind::Memory});
}

// The caller's pixels must outlive the context, but its palette is copied. All 256 entries are
// copied, so a given palette must have 256.
HDC CreateBufferDC(const GdiPixelBuffer& buffer)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* dc = new (std::nothrow) DeviceContext{DCKind::Buffer};
    if (dc == nullptr) return nullptr;
    dc->buffer = buffer;
    if (buffer.palette != nullptr) {
        std::memcpy(dc->palette, buffer.palette, sizeof dc->palette);
        dc->buffer.palette = dc->palette;
    }
    return Register(dc);
}

BOOL DeleteDC(HDC dc)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceContext* p = AsDC(dc);
    // Any kind of context is freed here. A font or bitmap still selected stays registered and can
    // then be deleted.
    if (p == nullptr) return FALSE;
    g_contexts->erase(p);
    delete p;
    return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceContext* p = AsDC(dc);
    auto* any = reinterpret_cast<GdiObject*>(object);
    // Fonts go into any kind of context. The previous font is answered, or the stock font when
    // none was selected.
    if (p != nullptr && (any == &*g_stockFont || (g_objects->count(any) && any->IsFont()))) {
        GdiObject* previous = p->font != nullptr ? p->font : &*g_stockFont;
        p->font = any == &*g_stockFont ? nullptr : any;
        return reinterpret_cast<HGDIOBJ>(previous);
    }
    // Bitmaps go only into memory contexts. The stock bitmap empties the context, and the previous
    // bitmap is answered, or the stock handle when the context was empty.
    bool stock = object == StockBitmapHandle();
    Bitmap* bitmap = stock ? nullptr : AsBitmap(object);
    if (p == nullptr || p->kind != DCKind::Memory || (!stock && bitmap == nullptr)) return nullptr;
    Bitmap* previous = p->selected;
    p->selected = bitmap;
    return previous != nullptr ? reinterpret_cast<HGDIOBJ>(static_cast<GdiObject*>(previous)) : StockBitmapHandle();
}

BOOL DeleteObject(HGDIOBJ object)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* p = reinterpret_cast<GdiObject*>(object);
    // Stock objects and unknown handles are not in the set, so they answer FALSE.
    if (!g_objects->count(p)) return FALSE;
    for (DeviceContext* dc : *g_contexts)
        if (dc->selected == p || dc->font == p) return FALSE;  // still selected: refused, as GDI does
    g_objects->erase(p);
    delete p;
    return TRUE;
}

int GetObjectA(HGDIOBJ object, int size, void* out)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Bitmap* bitmap = AsBitmap(object);
    // Only bitmaps answer, and only into room for a whole BITMAP.
    if (bitmap == nullptr || out == nullptr || size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmWidth = bitmap->buffer.width;
    bm.bmHeight = bitmap->buffer.height;
    // The width in bytes is the signed pitch, negative for a bottom-up DIB section, whose bmBits
    // is then the top row at the end of its memory.
    bm.bmWidthBytes = bitmap->buffer.pitch;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<WORD>(bitmap->buffer.bits);
    bm.bmBits = bitmap->buffer.pixels;
    std::memcpy(out, &bm, sizeof bm);
    return sizeof bm;
}

int GetDeviceCaps(HDC dc, int index)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceContext* p = AsDC(dc);
    if (p == nullptr) return 0;
    DisplayMode mode = GetVirtualDisplayMode();
    GdiPixelBuffer b{};
    bool display = p->kind == DCKind::Window || p->kind == DCKind::Screen;
    // Other contexts report their target's size and bits. An empty memory context leaves b zeroed,
    // so it reports 0.
    if (!display) Target(p, b);
    switch (index) {
    case HORZRES: return display ? mode.width : b.width;
    case VERTRES: return display ? mode.height : b.height;
    case BITSPIXEL:
        // Before any mode change a display reports 32 bits, or the test value; after a change it
        // reports the bits of the mode that was set.
        if (display && g_desktopBitsForTest != 0 && !g_settingsChanged) return g_desktopBitsForTest;
        return display ? (g_settingsChanged ? mode.bits : 32) : b.bits;
    case PLANES: return 1;
    // A mode without a refresh rate reports 60.
    case VREFRESH: return display ? (mode.refresh != 0 ? mode.refresh : 60) : 0;
    default: return 0;
    }
}

// Nothing is batched, since every drawing call writes its pixels at once.
BOOL GdiFlush()
{
    return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height)
{
    // The 16384 bound keeps width * 4 within int for the pitch.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* bitmap = new (std::nothrow) Bitmap();
    if (bitmap == nullptr) return nullptr;
    bitmap->buffer = GdiPixelBuffer{nullptr, width, height, width * 4, 32, 0xFF0000, 0xFF00, 0xFF, nullptr};
    try {
        bitmap->memory.assign(static_cast<std::size_t>(width) * height * 4, 0);
    } catch (const std::bad_alloc&) {
        delete bitmap;
        return nullptr;
    }
    bitmap->buffer.pixels = bitmap->memory.data();
    return reinterpret_cast<HBITMAP>(RegisterLocked(bitmap));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD)
{
    if (bits != nullptr) *bits = nullptr;
    if (info == nullptr) return nullptr;
    // Describe with a dummy pointer first to validate the header.
    DibView view;
    // DescribeDib needs only some non-null bits to check the header; the pixel pointer it builds
    // is replaced below.
    static const std::uint8_t probe = 0;
    if (!DescribeDib(info, &probe, view)) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* bitmap = new (std::nothrow) Bitmap();
    if (bitmap == nullptr) return nullptr;
    // The memory is laid out as DescribeDib lays out a caller's bits, so a positive height keeps
    // the bottom row first in memory.
    int stride = RowBytes(view.buffer.width, view.buffer.bits);
    try {
        bitmap->memory.assign(static_cast<std::size_t>(stride) * view.buffer.height, 0);
    } catch (const std::bad_alloc&) {
        delete bitmap;
        return nullptr;
    }
    bitmap->buffer = view.buffer;
    std::memcpy(bitmap->palette, view.palette, sizeof bitmap->palette);
    if (view.buffer.bits == 8) bitmap->buffer.palette = bitmap->palette;
    if (info->bmiHeader.biHeight < 0) {
        bitmap->buffer.pixels = bitmap->memory.data();
        bitmap->buffer.pitch = stride;
    } else {
        bitmap->buffer.pixels = bitmap->memory.data() + static_cast<std::ptrdiff_t>(view.buffer.height - 1) * stride;
        bitmap->buffer.pitch = -stride;
    }
    // The caller gets the start of memory, which is the bottom row for a positive height, as in a
    // DIB. It is read before RegisterLocked, which deletes the bitmap on failure.
    void* pixels = bitmap->memory.data();
    HGDIOBJ made = RegisterLocked(bitmap);
    // *bits stays null whenever no handle is answered.
    if (made != nullptr && bits != nullptr) *bits = pixels;
    return reinterpret_cast<HBITMAP>(made);
}

int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT scanLines, const void* bits, const BITMAPINFO* info, UINT)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceContext* p = AsDC(dc);
    DibView view;
    GdiPixelBuffer target{};
    if (p == nullptr || !DescribeDib(info, bits, view) || !Target(p, target)) return 0;
    // Only a whole DIB is drawn: the scan must start at 0 and cover every row.
    if (startScan != 0 || scanLines < static_cast<UINT>(view.buffer.height)) return 0;
    // The source's y counts from the bottom of the DIB, as for StretchDIBits.
    int top = view.buffer.height - ySrc - static_cast<int>(height);
    int rows = Transfer(target, xDest, yDest, static_cast<int>(width), static_cast<int>(height), view.buffer, xSrc, top,
                        static_cast<int>(width), static_cast<int>(height));
    Shown(p);
    return rows;
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT, DWORD rop)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceContext* p = AsDC(dc);
    DibView view;
    GdiPixelBuffer target{};
    if (rop != SRCCOPY || p == nullptr || !DescribeDib(info, bits, view) || !Target(p, target)) return 0;
    // Whatever the row order, the source rectangle's y counts from the DIB's
    // bottom edge: callers with top-down DIBs pass height - rows - top.
    int top = view.buffer.height - ySrc - srcHeight;
    int rows = Transfer(target, xDest, yDest, destWidth, destHeight, view.buffer, xSrc, top, srcWidth, srcHeight);
    Shown(p);
    return rows != 0 ? rows : (destHeight != 0 ? 0 : 0);
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceContext* d = AsDC(dest);
    DeviceContext* s = AsDC(src);
    GdiPixelBuffer to{}, from{};
    // SRCCOPY is the only raster operation served.
    if (rop != SRCCOPY || d == nullptr || s == nullptr || !Target(d, to) || !Target(s, from)) return FALSE;
    if (width < 0 || height < 0) return FALSE;
    // Within one buffer, copying pixel by pixel could read pixels already overwritten, so every
    // source pixel is read first.
    if (d == s || to.pixels == from.pixels) {
        // Overlapping copy within one buffer: go through a snapshot.
        std::vector<std::uint32_t> snapshot(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0));
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) {
                int sx = xSrc + i, sy = ySrc + j;
                snapshot[static_cast<std::size_t>(j) * width + i] =
                    (sx >= 0 && sy >= 0 && sx < from.width && sy < from.height) ? ReadRGB(from, sx, sy) : 0xFFFFFFFFu;
            }
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) {
                std::uint32_t v = snapshot[static_cast<std::size_t>(j) * width + i];
                int dx = x + i, dy = y + j;
                if (v != 0xFFFFFFFFu && dx >= 0 && dy >= 0 && dx < to.width && dy < to.height) WriteRGB(to, dx, dy, v);
            }
    } else {
        Transfer(to, x, y, width, height, from, xSrc, ySrc, width, height);
    }
    Shown(d);
    return TRUE;
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Bitmap* b = AsBitmap(bitmap);
    DibView view;
    if (AsDC(dc) == nullptr || b == nullptr || bits == nullptr || !DescribeDib(info, bits, view)) return 0;
    // An 8-bit DIB would need a palette written out, which is not done.
    if (view.buffer.bits == 8) return 0;  // no palette output
    int height = view.buffer.height;
    if (view.buffer.width != b->buffer.width || height != b->buffer.height) return 0;
    if (start >= static_cast<UINT>(height)) return 0;
    UINT count = std::min<UINT>(lines, static_cast<UINT>(height) - start);
    // Scan lines count from the bottom of the bitmap.
    int copied = 0;
    for (UINT i = 0; i < count; ++i) {
        int y = height - 1 - static_cast<int>(start + i);
        for (int x = 0; x < view.buffer.width; ++x) WriteRGB(view.buffer, x, y, ReadRGB(b->buffer, x, y));
        ++copied;
    }
    return copied;
}

LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD)
{
    // A mode change is announced to every window, which takes the window lock;
    // it is made outside the GDI lock, so the window lock always comes first.
    if (mode == nullptr) {
        std::pair<DWORD, DWORD> desktop;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // With no change active there is nothing to restore.
            if (!g_settingsChanged) return DISP_CHANGE_SUCCESSFUL;
            desktop = g_savedDesktop->back();
            g_savedDesktop->clear();
            g_settingsChanged = false;
        }
        // The desktop and mode are restored only after the GDI lock is released.
        SetVirtualDesktopSize(static_cast<int>(desktop.first), static_cast<int>(desktop.second));
        RestoreVirtualDisplayMode();
        return DISP_CHANGE_SUCCESSFUL;
    }
    const DWORD needed = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    // Width, height and bits must all be given.
    if ((mode->dmFields & needed) != needed) return DISP_CHANGE_BADMODE;
    DisplayMode wanted{static_cast<int>(mode->dmPelsWidth), static_cast<int>(mode->dmPelsHeight),
                       static_cast<int>(mode->dmBitsPerPel),
                       (mode->dmFields & DM_DISPLAYFREQUENCY) ? static_cast<int>(mode->dmDisplayFrequency) : 0};
    if (wanted.width <= 0 || wanted.height <= 0 || wanted.width > 16384 || wanted.height > 16384)
        return DISP_CHANGE_BADMODE;
    DisplayMode desktop = GetVirtualDesktopMode();
    bool saved = false;
    {
        // The desktop is saved before the mode changes: memory that cannot
        // hold it refuses the change with the display as it was, and a
        // change made is always undone by the call without a mode.
        std::lock_guard<std::mutex> lock(g_mutex);
        // A second change keeps the first saved desktop, so the restore returns to the desktop
        // from before any change.
        if (!g_settingsChanged) {
            try {
                g_savedDesktop->push_back({static_cast<DWORD>(desktop.width), static_cast<DWORD>(desktop.height)});
            } catch (const std::bad_alloc&) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return DISP_CHANGE_FAILED;
            }
            g_settingsChanged = true;
            saved = true;
        }
    }
    if (!SetVirtualDisplayMode(wanted)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Only state this call made is undone; a change made earlier stays active.
        if (saved) {
            g_savedDesktop->clear();
            g_settingsChanged = false;
        }
        return DISP_CHANGE_BADMODE;
    }
    // The desktop takes the new mode's size.
    SetVirtualDesktopSize(wanted.width, wanted.height);
    return DISP_CHANGE_SUCCESSFUL;
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return reinterpret_cast<HBRUSH>(RegisterLocked(new (std::nothrow) Brush(false, color)));
}

HGDIOBJ GetStockObject(int index)
{
    switch (index) {
    case BLACK_BRUSH: return reinterpret_cast<HGDIOBJ>(static_cast<GdiObject*>(&*g_blackBrush));
    case WHITE_BRUSH: return reinterpret_cast<HGDIOBJ>(static_cast<GdiObject*>(&*g_whiteBrush));
    case NULL_BRUSH: return reinterpret_cast<HGDIOBJ>(static_cast<GdiObject*>(&*g_nullBrush));
    default: return nullptr;
    }
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceContext* p = AsDC(dc);
    auto* object = reinterpret_cast<GdiObject*>(brush);
    Brush* b = nullptr;
    // Stock brushes are unregistered, so they are recognised by address.
    if (object == &*g_blackBrush || object == &*g_whiteBrush || object == &*g_nullBrush) {
        b = static_cast<Brush*>(object);
    } else if (g_objects->count(object)) {
        b = dynamic_cast<Brush*>(object);
    }
    if (p == nullptr || rect == nullptr || b == nullptr) return 0;
    // A null brush succeeds and draws nothing.
    if (b->isNull) return 1;
    GdiPixelBuffer target{};
    // A context with no target still answers success.
    if (!Target(p, target)) return 1;
    // COLORREF red 0x0000FF becomes 0xFF0000.
    const std::uint32_t rgb = ((b->color & 0xFF) << 16) | (b->color & 0xFF00) | ((b->color >> 16) & 0xFF);
    const int left = std::max<int>(rect->left, 0);
    const int top = std::max<int>(rect->top, 0);
    const int right = std::min<int>(rect->right, target.width);
    const int bottom = std::min<int>(rect->bottom, target.height);
    if (left < right && top < bottom) {
        // Every pixel takes the same bytes: the first is converted, the rest
        // are copies of it.
        WriteRGB(target, left, top, rgb);
        const int bytes = target.bits / 8;
        const auto at = [&](int x, int y) {
            return static_cast<std::uint8_t*>(target.pixels) + static_cast<std::ptrdiff_t>(y) * target.pitch +
                   static_cast<std::ptrdiff_t>(x) * bytes;
        };
        std::uint8_t* first = at(left, top);
        for (int x = left + 1; x < right; ++x) std::memcpy(at(x, top), first, static_cast<std::size_t>(bytes));
        // Each later row copies the finished span of the top row in one memcpy.
        for (int y = top + 1; y < bottom; ++y)
            std::memcpy(at(left, y), first, static_cast<std::size_t>(right - left) * bytes);
    }
    Shown(p);
    return 1;
}

// Applies to window and screen contexts until a display mode change is made.
void SetDesktopBitsForTest(int bits)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_desktopBitsForTest = bits;
}
