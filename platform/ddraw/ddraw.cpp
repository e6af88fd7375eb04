// Owns the DirectDraw object, its surfaces, clippers and palettes. Surfaces
// are memory buffers; the primary is the virtual display's picture, shown in
// the window after every write into it.
#include "platform/ddraw/ddraw.h"

#include "platform/com/com.h"
#include "platform/ddraw/ddraw_test.h"
#include "platform/display/display.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/nodestroy.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <set>
#include <typeinfo>
#include <vector>

// Implements DirectDraw 7 over plain memory: a DirectDraw object makes surfaces, clippers and
// palettes, and every surface is a pixel buffer recorded in a shared set for as long as it lives.
// Surface writes through Blt, BltFast, Unlock, ReleaseDC and Flip all end in Shown, which hands
// the primary's pixels to the display layer, while other surfaces stay as memory only. Cooperative
// level and display mode are process-wide state: exclusive mode decides which kind of primary
// CreateSurface builds and whether the mode may change. The free functions after the anonymous
// namespace let tests and the 3D layer inject surface failures, set channel masks, guard buffers,
// lose every surface and lock pixels directly. A static object registers the class factory with
// the COM registry at start-up.
const CLSID CLSID_DirectDraw7 = {0x5a41d001, 0x0001, 0x4d44, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x44, 0x07}};
const IID IID_IDirectDraw7 = {0x5a41d001, 0x0002, 0x4d44, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x44, 0x07}};
const IID IID_IDirectDraw = {0x5a41d001, 0x0003, 0x4d44, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x44, 0x01}};
const IID IID_IDirectDrawSurface7 = {0x5a41d001, 0x0005, 0x4d44, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x07}};
const IID IID_IDirect3D7 = {0x5a41d001, 0x0004, 0x4d44, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x33, 0x07}};

namespace {

class Surface;

// Every live Surface: the constructor inserts it and the destructor erases it, and the set backs
// the live count, MarkAllDirectDrawSurfacesLost and the lookup of the primary's palette.
NoDestroy<std::set<Surface*>> g_surfaces;
// Flags and window from the last successful SetCooperativeLevel; IsExclusive reads only the
// DDSCL_EXCLUSIVE bit.
DWORD g_cooperativeFlags = 0;
HWND g_cooperativeWindow = nullptr;

// Channel masks a test gave the display's 16- and 32-bit modes (all 0: the usual ones).
DWORD g_modeMasks[2][3] = {};

// Guard bytes a test asked for past each new surface's pixels, and how many
// surfaces were found with theirs changed when they went.
constexpr std::size_t kGuardBytes = 256;
// Fill value for the guard bytes; a surface's destructor counts one fault if any of its guard
// bytes no longer holds it.
constexpr std::uint8_t kGuardByte = 0xC7;
// Read only in the Surface constructor, so switching it affects surfaces made afterwards, not
// existing ones.
std::atomic<bool> g_guardSurfaces{false};
std::atomic<int> g_guardFaults{0};

// For 8 bits the format is always palette-indexed; for 16 or 32 bits the test masks win unless
// desktop is true or all three are zero; otherwise 16 gets 5-6-5 masks and every other depth
// 8-8-8. Example: RgbFormat(24) finds no mask slot, so masks is null and it falls to the 8-8-8
// branch with a bit count of 24.
DDPIXELFORMAT RgbFormat(int bits, bool desktop = false)
{
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwRGBBitCount = static_cast<DWORD>(bits);
    const DWORD* masks = bits == 16 ? g_modeMasks[0] : bits == 32 ? g_modeMasks[1] : nullptr;
    if (bits == 8) {
        pf.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
    } else if (!desktop && masks != nullptr && (masks[0] | masks[1] | masks[2]) != 0) {
        pf.dwFlags = DDPF_RGB;
        pf.dwRBitMask = masks[0];
        pf.dwGBitMask = masks[1];
        pf.dwBBitMask = masks[2];
    } else if (bits == 16) {
        pf.dwFlags = DDPF_RGB;
        pf.dwRBitMask = 0xF800;
        pf.dwGBitMask = 0x07E0;
        pf.dwBBitMask = 0x001F;
    } else {
        pf.dwFlags = DDPF_RGB;
        pf.dwRBitMask = 0xFF0000;
        pf.dwGBitMask = 0x00FF00;
        pf.dwBBitMask = 0x0000FF;
    }
    return pf;
}

bool IsExclusive()
{
    return (g_cooperativeFlags & DDSCL_EXCLUSIVE) != 0;
}

// Right and bottom are exclusive, and an empty or inverted rectangle fails. Example: {0,0,640,480}
// fits a 640x480 surface, {0,0,0,10} does not.
bool RectInside(const RECT& r, int w, int h)
{
    return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h && r.left < r.right && r.top < r.bottom;
}

// Clamps r in place; on false r may be inverted and callers must not draw with it.
bool Intersect(RECT& r, const RECT& clip)
{
    r.left = std::max(r.left, clip.left);
    r.top = std::max(r.top, clip.top);
    r.right = std::min(r.right, clip.right);
    r.bottom = std::min(r.bottom, clip.bottom);
    return r.left < r.right && r.top < r.bottom;
}

// Only remembers the window handle; ClipDestination never reads it, clipping to the display client
// rect whenever any clipper is set.
class Clipper final : public RefCounted<IDirectDrawClipper> {
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT SetHWnd(DWORD, HWND window) override
    {
        window_ = window;
        return DD_OK;
    }
    HRESULT GetHWnd(HWND* window) override
    {
        if (window == nullptr) return DDERR_INVALIDPARAMS;
        *window = window_;
        return DD_OK;
    }

private:
    HWND window_ = nullptr;
};

// Holds 256 entries, all zero unless the constructor gets an array; Entries lets GetDC and Shown
// read them without a COM call.
class Palette final : public RefCounted<IDirectDrawPalette> {
public:
    explicit Palette(const PALETTEENTRY* entries)
    {
        if (entries != nullptr) std::memcpy(entries_, entries, sizeof entries_);
    }
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT SetEntries(DWORD, DWORD start, DWORD count, const PALETTEENTRY* entries) override
    {
        // start is checked first so that 256 - start cannot wrap. Example: start 250 with count 6
        // reaches entry 255 and passes; count 7 is refused.
        if (entries == nullptr || start > 256 || count > 256 - start) return DDERR_INVALIDPARAMS;
        std::memcpy(entries_ + start, entries, count * sizeof(PALETTEENTRY));
        return DD_OK;
    }
    HRESULT GetEntries(DWORD, DWORD start, DWORD count, PALETTEENTRY* entries) override
    {
        if (entries == nullptr || start > 256 || count > 256 - start) return DDERR_INVALIDPARAMS;
        std::memcpy(entries, entries_ + start, count * sizeof(PALETTEENTRY));
        return DD_OK;
    }
    const PALETTEENTRY* Entries() const { return entries_; }

private:
    PALETTEENTRY entries_[256]{};
};

// A surface owns its pixel buffer, except a windowed primary, which reads the desktop's pixels on
// every access. Lock and GetDC exclude each other and themselves through locked_ and dc_, and a
// lost surface refuses drawing until Restore.
class Surface final : public RefCounted<IDirectDrawSurface7> {
public:
    // Set by any surface built with DDSCAPS_PRIMARYSURFACE and cleared in its destructor;
    // CreateSurface uses it to refuse a second primary.
    static inline bool primaryAlive = false;

public:
    Surface(int width, int height, const DDPIXELFORMAT& format, DWORD caps, bool windowedPrimary)
        : width_(width), height_(height), format_(format), windowedPrimary_(windowedPrimary)
    {
        caps_.dwCaps = caps;
        // Bytes per pixel, never below one: 8 bits gives 1, 16 gives 2, 32 gives 4.
        bytes_ = static_cast<int>(std::max<DWORD>(format.dwRGBBitCount, 8) / 8);
        if (!windowedPrimary_) {
            // Rows are padded to a multiple of 4 bytes. Example: width 3 at 1 byte is 3 bytes,
            // rounded to 4; width 10 at 2 bytes stays 20.
            pitch_ = (width_ * bytes_ + 3) & ~3;
            const std::size_t size = static_cast<std::size_t>(pitch_) * height_;
            guard_ = g_guardSurfaces ? kGuardBytes : 0;
            // On failure memory_ stays null, HasPixels reports false and NewSurface releases the
            // surface.
            memory_ = AllocZeroedHeapArray<std::uint8_t>(size + guard_);
            if (memory_ != nullptr) std::memset(memory_.get() + size, kGuardByte, guard_);
        }
        // Registered first: if that runs out of memory the surface was never made.
        g_surfaces->insert(this);
        if (caps & DDSCAPS_PRIMARYSURFACE) primaryAlive = true;
    }
    ~Surface() override
    {
        if (caps_.dwCaps & DDSCAPS_PRIMARYSURFACE) primaryAlive = false;
        g_surfaces->erase(this);
        if (memory_ != nullptr && guard_ != 0) {
            const std::uint8_t* guard = memory_.get() + static_cast<std::size_t>(pitch_) * height_;
            if (std::any_of(guard, guard + guard_, [](std::uint8_t b) { return b != kGuardByte; })) ++g_guardFaults;
        }
        if (dc_ != nullptr) DeleteDC(dc_);
        // Each attached surface holds one reference from this surface, including a back buffer
        // whose creation reference AttachBackBuffer took over, so releasing the front also frees
        // its back.
        for (Surface* s : attached_) s->Release();
        if (clipper_ != nullptr) clipper_->Release();
        if (palette_ != nullptr) palette_->Release();
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) return DDERR_INVALIDPARAMS;
        *out = nullptr;
        // Only the surface interface itself is answered; any other IID, IUnknown included, gets
        // E_NOINTERFACE.
        if (!(iid == IID_IDirectDrawSurface7)) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IDirectDrawSurface7*>(this);
        return DD_OK;
    }

    HRESULT GetCaps(DDSCAPS2* caps) override
    {
        if (caps == nullptr) return DDERR_INVALIDPARAMS;
        *caps = caps_;
        return DD_OK;
    }

    HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) override
    {
        if (desc == nullptr) return DDERR_INVALIDPARAMS;
        FillDesc(*desc, nullptr);
        // The pixel address is withheld here, so pixels are only reached through Lock.
        desc->lpSurface = nullptr;
        return DD_OK;
    }

    HRESULT GetPixelFormat(DDPIXELFORMAT* format) override
    {
        if (format == nullptr) return DDERR_INVALIDPARAMS;
        *format = format_;
        return DD_OK;
    }

    // Flags and event are ignored. lpSurface points at the rectangle's top-left pixel. Example:
    // rect left 10, top 2 on a 2-byte surface with pitch 640 gives an offset of 2*640 + 10*2 =
    // 1300 bytes.
    HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD, HANDLE) override
    {
        if (desc == nullptr) return DDERR_INVALIDPARAMS;
        if (lost_) return DDERR_SURFACELOST;
        if (locked_ || dc_ != nullptr) return DDERR_SURFACEBUSY;
        RECT r = rect != nullptr ? *rect : RECT{0, 0, width_, height_};
        if (!RectInside(r, width_, height_)) return DDERR_INVALIDRECT;
        FillDesc(*desc, &r);
        locked_ = true;
        return DD_OK;
    }

    // Locks the whole surface, like Lock, and must be ended with Unlock; format and layout point
    // into this surface and stay valid only while it lives.
    HRESULT LockForDevice(DirectDrawDeviceLock* out)
    {
        if (lost_) return DDERR_SURFACELOST;
        if (locked_ || dc_ != nullptr) return DDERR_SURFACEBUSY;
        out->pixels = Pixels();
        out->pitch = Pitch();
        out->width = width_;
        out->height = height_;
        out->format = &format_;
        out->hasKey = hasKey_;
        out->key = hasKey_ ? key_.dwColorSpaceLowValue : 0;
        // deviceLayout_ is a pointer slot the device may write through this address and find again
        // on the next lock.
        out->layout = &deviceLayout_;
        locked_ = true;
        return DD_OK;
    }

    // Returns the first attached z-buffer without adding a reference.
    IDirectDrawSurface7* AttachedDepth() const
    {
        for (Surface* s : attached_)
            if (s->caps_.dwCaps & DDSCAPS_ZBUFFER) return s;
        return nullptr;
    }

    // The rectangle is ignored; ending either kind of lock presents the primary.
    HRESULT Unlock(RECT*) override
    {
        if (!locked_) return DDERR_NOTLOCKED;
        locked_ = false;
        Shown();
        return DD_OK;
    }

    // Does a colour or depth fill, or a nearest-neighbour scaled copy; on the copy path other
    // flags and fx are not read, so no colour key applies.
    HRESULT Blt(RECT* dstRect, IDirectDrawSurface7* srcInterface, RECT* srcRect, DWORD flags, DDBLTFX* fx) override
    {
        if (lost_) return DDERR_SURFACELOST;
        if (locked_) return DDERR_SURFACEBUSY;
        RECT d = dstRect != nullptr ? *dstRect : RECT{0, 0, width_, height_};
        // If both fill flags are set the colour fill wins; the fill writes the first bytes_ bytes
        // of the value as they lie in memory.
        if (flags & (DDBLT_COLORFILL | DDBLT_DEPTHFILL)) {
            if (fx == nullptr) return DDERR_INVALIDPARAMS;
            if (!ClipDestination(d)) return DD_OK;
            Fill(d, (flags & DDBLT_COLORFILL) ? fx->dwFillColor : fx->dwFillDepth);
            Shown();
            return DD_OK;
        }
        auto* src = static_cast<Surface*>(srcInterface);
        if (src == nullptr) return DDERR_INVALIDPARAMS;
        if (src->lost_) return DDERR_SURFACELOST;
        if (src->locked_ && src != this) return DDERR_SURFACEBUSY;
        // Only the pixel size must match; channel masks are not compared and no conversion is
        // done.
        if (src->bytes_ != bytes_) return DDERR_INVALIDPIXELFORMAT;
        RECT s = srcRect != nullptr ? *srcRect : RECT{0, 0, src->width_, src->height_};
        if (!RectInside(s, src->width_, src->height_)) return DDERR_INVALIDRECT;
        // The destination must be non-empty but may stick out of the surface; clipping trims it
        // below.
        if (d.left >= d.right || d.top >= d.bottom) return DDERR_INVALIDRECT;
        RECT clipped = d;
        if (!ClipDestination(clipped)) return DD_OK;
        // Nearest-neighbour scaling, sampled from the unclipped mapping so a
        // clipped edge shows the same pixels as an unclipped one.
        const long long dw = d.right - d.left, dh = d.bottom - d.top;
        const long long sw = s.right - s.left, sh = s.bottom - s.top;
        HeapArray<std::uint8_t> copy;
        const std::uint8_t* srcBase = src->Pixels();
        int srcPitch = src->Pitch();
        // A self-blit reads from a snapshot of the whole buffer, so overlapping source and
        // destination see the pixels from before the copy.
        if (src == this) {
            const std::size_t size = static_cast<std::size_t>(srcPitch) * height_;
            copy = AllocZeroedHeapArray<std::uint8_t>(size);
            if (copy == nullptr) return DDERR_OUTOFMEMORY;
            std::memcpy(copy.get(), srcBase, size);
            srcBase = copy.get();
        }
        std::uint8_t* dstBase = Pixels();
        // The columns' mapping is the same on every row: worked out once, and
        // an unscaled row (every present) is one copy.
        const long long span = clipped.right - clipped.left;
        // Example: d spanning -50..150 (200 wide) over a 100-wide source at s.left 0, clipped to
        // start at 0, gives firstColumn 0 + 50*100/200 = 25.
        const long long firstColumn = s.left + (clipped.left - d.left) * sw / dw;
        HeapArray<long long> columns;
        if (sw != dw) {
            columns = AllocZeroedHeapArray<long long>(static_cast<std::size_t>(span));
            if (columns == nullptr) return DDERR_OUTOFMEMORY;
            // Byte offsets of each destination column's source pixel; with a 2x stretch each
            // source pixel appears twice.
            for (long long x = 0; x < span; ++x) columns[x] = (s.left + (clipped.left + x - d.left) * sw / dw) * bytes_;
        }
        for (long long y = clipped.top; y < clipped.bottom; ++y) {
            // Rows are mapped separately, so a copy with equal widths but different heights still
            // stretches vertically.
            long long sy = s.top + (y - d.top) * sh / dh;
            const std::uint8_t* srow = srcBase + sy * srcPitch;
            std::uint8_t* drow = dstBase + y * Pitch() + clipped.left * bytes_;
            if (columns == nullptr) {
                std::memcpy(drow, srow + firstColumn * bytes_, static_cast<std::size_t>(span * bytes_));
                continue;
            }
            for (long long x = 0; x < span; ++x) std::memcpy(drow + x * bytes_, srow + columns[x], bytes_);
        }
        Shown();
        return DD_OK;
    }

    // Copies without scaling, optionally skipping source pixels that equal the source's colour
    // key.
    HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* srcInterface, RECT* srcRect, DWORD flags) override
    {
        if (lost_) return DDERR_SURFACELOST;
        if (locked_) return DDERR_SURFACEBUSY;
        auto* src = static_cast<Surface*>(srcInterface);
        if (src == nullptr) return DDERR_INVALIDPARAMS;
        if (src->lost_) return DDERR_SURFACELOST;
        if (src->locked_ && src != this) return DDERR_SURFACEBUSY;
        if (src->bytes_ != bytes_) return DDERR_INVALIDPIXELFORMAT;
        RECT s = srcRect != nullptr ? *srcRect : RECT{0, 0, src->width_, src->height_};
        if (!RectInside(s, src->width_, src->height_)) return DDERR_INVALIDRECT;
        // Clip to this surface; a clipper is not consulted by BltFast.
        long long dx = static_cast<LONG>(x), dy = static_cast<LONG>(y);
        long long w = s.right - s.left, h = s.bottom - s.top;
        if (dx < 0) { s.left -= static_cast<LONG>(dx); w += dx; dx = 0; }
        if (dy < 0) { s.top -= static_cast<LONG>(dy); h += dy; dy = 0; }
        // Right and bottom are cut to the surface; a position at or past the edge leaves w or h at
        // or below zero and nothing is drawn.
        w = std::min<long long>(w, width_ - dx);
        h = std::min<long long>(h, height_ - dy);
        if (w <= 0 || h <= 0) return DD_OK;
        // Keying needs both the flag and a key set on the source; only the key's low value is
        // compared, masked to the pixel size.
        const bool keyed = (flags & DDBLTFAST_SRCCOLORKEY) != 0 && src->hasKey_;
        const std::uint32_t key = src->key_.dwColorSpaceLowValue & src->ValueMask();
        HeapArray<std::uint8_t> copy;
        const std::uint8_t* srcBase = src->Pixels();
        if (src == this) {
            const std::size_t size = static_cast<std::size_t>(Pitch()) * height_;
            copy = AllocZeroedHeapArray<std::uint8_t>(size);
            if (copy == nullptr) return DDERR_OUTOFMEMORY;
            std::memcpy(copy.get(), srcBase, size);
            srcBase = copy.get();
        }
        for (long long row = 0; row < h; ++row) {
            const std::uint8_t* srow = srcBase + (s.top + row) * src->Pitch() + static_cast<long long>(s.left) * bytes_;
            std::uint8_t* drow = Pixels() + (dy + row) * Pitch() + dx * bytes_;
            if (!keyed) {
                // memmove rather than memcpy, since rows may overlap when source and destination
                // share a buffer.
                std::memmove(drow, srow, static_cast<std::size_t>(w) * bytes_);
                continue;
            }
            for (long long col = 0; col < w; ++col) {
                std::uint32_t v = 0;
                std::memcpy(&v, srow + col * bytes_, bytes_);
                if ((v & src->ValueMask()) != key) std::memcpy(drow + col * bytes_, srow + col * bytes_, bytes_);
            }
        }
        Shown();
        return DD_OK;
    }

    // The override surface is ignored. Buffers are swapped with the back buffer, so the back then
    // holds the old front picture; without DDFLIP_NOVSYNC it waits for the start of vertical
    // blank.
    HRESULT Flip(IDirectDrawSurface7*, DWORD flags) override
    {
        if (lost_) return DDERR_SURFACELOST;
        if (!(caps_.dwCaps & DDSCAPS_FLIP) || back_ == nullptr) return DDERR_INVALIDOBJECT;
        if (locked_ || back_->locked_) return DDERR_SURFACEBUSY;
        if (!(flags & DDFLIP_NOVSYNC)) WaitForVerticalBlankBegin();
        std::swap(memory_, back_->memory_);
        Shown();
        return DD_OK;
    }

    HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** out) override
    {
        if (caps == nullptr || out == nullptr) return DDERR_INVALIDPARAMS;
        *out = nullptr;
        for (Surface* s : attached_) {
            // A surface matches when it has every requested cap bit; requesting no bits matches
            // the first attached surface, and the result carries a new reference.
            if ((s->caps_.dwCaps & caps->dwCaps) == caps->dwCaps) {
                s->AddRef();
                *out = s;
                return DD_OK;
            }
        }
        return DDERR_NOTFOUND;
    }

    // Refuses null, itself, one already attached, and a z-buffer of a different size; on success
    // attached_ holds a new reference.
    HRESULT AddAttachedSurface(IDirectDrawSurface7* surfaceInterface) override
    {
        auto* s = static_cast<Surface*>(surfaceInterface);
        if (s == nullptr || s == this) return DDERR_INVALIDPARAMS;
        if (std::find(attached_.begin(), attached_.end(), s) != attached_.end()) return DDERR_INVALIDPARAMS;
        if ((s->caps_.dwCaps & DDSCAPS_ZBUFFER) && (s->width_ != width_ || s->height_ != height_))
            return DDERR_INVALIDPARAMS;
        try {
            attached_.push_back(s);
        } catch (const std::bad_alloc&) {
            NoteRefusedAllocation();
            return DDERR_OUTOFMEMORY;
        }
        s->AddRef();
        return DD_OK;
    }

    HRESULT DeleteAttachedSurface(DWORD, IDirectDrawSurface7* surfaceInterface) override
    {
        auto* s = static_cast<Surface*>(surfaceInterface);
        auto it = std::find(attached_.begin(), attached_.end(), s);
        if (it == attached_.end()) return DDERR_NOTFOUND;
        attached_.erase(it);
        // Detaching the back buffer makes later Flip calls fail with DDERR_INVALIDOBJECT.
        if (s == back_) back_ = nullptr;
        s->Release();
        return DD_OK;
    }

    HRESULT EnumAttachedSurfaces(void* context, LPDDENUMSURFACESCALLBACK7 callback) override
    {
        if (callback == nullptr) return DDERR_INVALIDPARAMS;
        // Enumerates a copy, so a callback that detaches surfaces does not disturb the loop;
        // surfaces are passed without an extra reference.
        std::vector<Surface*> list = attached_;
        for (Surface* s : list) {
            DDSURFACEDESC2 desc{};
            s->FillDesc(desc, nullptr);
            desc.lpSurface = nullptr;
            if (callback(s, &desc, context) == static_cast<HRESULT>(DDENUMRET_CANCEL)) break;
        }
        return DD_OK;
    }

    HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) override
    {
        // Only source blit keys exist here; a null key removes the key.
        if (!(flags & DDCKEY_SRCBLT)) return DDERR_UNSUPPORTED;
        if (key == nullptr) {
            hasKey_ = false;
            return DD_OK;
        }
        key_ = *key;
        hasKey_ = true;
        return DD_OK;
    }

    HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) override
    {
        if (!(flags & DDCKEY_SRCBLT) || key == nullptr) return DDERR_INVALIDPARAMS;
        if (!hasKey_) return DDERR_NOTFOUND;
        *key = key_;
        return DD_OK;
    }

    HRESULT SetClipper(IDirectDrawClipper* clipper) override
    {
        // The new object gets its reference before the old one is released, so setting the same
        // clipper or palette again never frees it.
        if (clipper != nullptr) clipper->AddRef();
        if (clipper_ != nullptr) clipper_->Release();
        clipper_ = clipper;
        return DD_OK;
    }

    HRESULT SetPalette(IDirectDrawPalette* palette) override
    {
        if (palette != nullptr) palette->AddRef();
        if (palette_ != nullptr) palette_->Release();
        palette_ = palette;
        return DD_OK;
    }

    HRESULT GetPalette(IDirectDrawPalette** palette) override
    {
        if (palette == nullptr) return DDERR_INVALIDPARAMS;
        *palette = palette_;
        // The out pointer is written as null before DDERR_NOTFOUND is returned.
        if (palette_ == nullptr) return DDERR_NOTFOUND;
        palette_->AddRef();
        return DD_OK;
    }

    HRESULT IsLost() override { return lost_ ? DDERR_SURFACELOST : DD_OK; }

    HRESULT Restore() override
    {
        // Clears only the flag; contents stay scrambled from MarkLost until the caller redraws
        // them.
        lost_ = false;
        return DD_OK;
    }

    HRESULT GetDC(HDC* dc) override
    {
        if (dc == nullptr) return DDERR_INVALIDPARAMS;
        *dc = nullptr;
        if (lost_) return DDERR_SURFACELOST;
        if (locked_ || dc_ != nullptr) return DDERR_SURFACEBUSY;
        // Z-buffers get no DC; while one is out, Lock, LockForDevice and another GetDC return
        // DDERR_SURFACEBUSY.
        if (caps_.dwCaps & DDSCAPS_ZBUFFER) return DDERR_CANTCREATEDC;
        GdiPixelBuffer buffer{Pixels(), width_, height_, Pitch(), bytes_ * 8,
                              format_.dwRBitMask, format_.dwGBitMask, format_.dwBBitMask, nullptr};
        // With no palette anywhere all 256 colours stay zero.
        RGBQUAD quads[256]{};
        if (bytes_ == 1) {
            // A surface without a palette of its own takes the display's, as GDI does.
            IDirectDrawPalette* palette = palette_ != nullptr ? palette_ : DisplayPalette();
            if (palette != nullptr) {
                const PALETTEENTRY* e = static_cast<Palette*>(palette)->Entries();
                for (int i = 0; i < 256; ++i) quads[i] = RGBQUAD{e[i].peBlue, e[i].peGreen, e[i].peRed, 0};
            }
            buffer.palette = quads;
        }
        dc_ = CreateBufferDC(buffer);
        if (dc_ == nullptr) return DDERR_CANTCREATEDC;
        *dc = dc_;
        return DD_OK;
    }

    HRESULT ReleaseDC(HDC dc) override
    {
        // Only the DC handed out by GetDC is accepted; releasing it presents the primary.
        if (dc == nullptr || dc != dc_) return DDERR_INVALIDPARAMS;
        DeleteDC(dc_);
        dc_ = nullptr;
        Shown();
        return DD_OK;
    }

    // False, with nothing attached, when memory runs out.
    bool AttachBackBuffer(Surface* back)
    {
        try {
            attached_.push_back(back);
        } catch (const std::bad_alloc&) {
            NoteRefusedAllocation();
            return false;
        }
        // No AddRef here: the back buffer's creation reference now belongs to this surface and is
        // released in its destructor.
        back_ = back;
        return true;
    }

    void MarkLost()
    {
        lost_ = true;
        // Contents are undefined after a loss: scramble them so restore paths
        // that forget to refill show it.
        std::uint8_t* p = Pixels();
        std::size_t n = static_cast<std::size_t>(Pitch()) * height_;
        // The byte at offset i becomes 0xA5 XOR the low byte of i, so a restored surface that was
        // not redrawn shows a visible pattern.
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    }

private:
    static IDirectDrawPalette* DisplayPalette()
    {
        // The first primary with a palette, in the set's pointer order.
        for (Surface* s : *g_surfaces)
            if ((s->caps_.dwCaps & DDSCAPS_PRIMARYSURFACE) && s->palette_ != nullptr) return s->palette_;
        return nullptr;
    }

    std::uint8_t* Pixels()
    {
        // A windowed primary has no buffer of its own, so each call fetches the current desktop
        // pixels.
        if (windowedPrimary_) return reinterpret_cast<std::uint8_t*>(GetDesktopPixels());
        return memory_.get();
    }
    int Pitch() const { return windowedPrimary_ ? GetDesktopPitch() : pitch_; }

public:
    // False when the constructor could not get the pixels.
    bool HasPixels() { return Pixels() != nullptr; }

private:

    std::uint32_t ValueMask() const
    {
        // 1 byte gives 0xFF and 2 bytes 0xFFFF; 4 bytes is special-cased because shifting 1u by 32
        // is undefined.
        return bytes_ >= 4 ? 0xFFFFFFFFu : ((1u << (8 * bytes_)) - 1);
    }

    bool ClipDestination(RECT& r)
    {
        // Bounds first, then, only with a clipper attached, the display's client rectangle.
        if (!Intersect(r, RECT{0, 0, width_, height_})) return false;
        if (clipper_ != nullptr) {
            if (!Intersect(r, GetDisplayClientRect())) return false;
        }
        return true;
    }

    // The caller passes a non-empty rectangle already inside the surface.
    void Fill(const RECT& r, std::uint32_t value)
    {
        // The first row is filled pixel by pixel, the others copied from it.
        const std::size_t span = static_cast<std::size_t>(r.right - r.left) * bytes_;
        std::uint8_t* first = Pixels() + static_cast<std::ptrdiff_t>(r.top) * Pitch() + static_cast<std::ptrdiff_t>(r.left) * bytes_;
        for (LONG x = r.left; x < r.right; ++x) std::memcpy(first + static_cast<std::ptrdiff_t>(x - r.left) * bytes_, &value, bytes_);
        for (LONG y = r.top + 1; y < r.bottom; ++y) {
            std::memcpy(Pixels() + static_cast<std::ptrdiff_t>(y) * Pitch() + static_cast<std::ptrdiff_t>(r.left) * bytes_, first, span);
        }
    }

    void FillDesc(DDSURFACEDESC2& desc, const RECT* r)
    {
        // The whole struct is zeroed, so the caller's own dwSize is overwritten; the colour key is
        // copied even when none is set, without DDSD_CKSRCBLT.
        std::memset(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_LPSURFACE;
        desc.dwWidth = static_cast<DWORD>(width_);
        desc.dwHeight = static_cast<DWORD>(height_);
        desc.lPitch = Pitch();
        desc.ddpfPixelFormat = format_;
        desc.ddsCaps = caps_;
        desc.ddckCKSrcBlt = key_;
        std::uint8_t* p = Pixels();
        if (r != nullptr) p += static_cast<std::ptrdiff_t>(r->top) * Pitch() + static_cast<std::ptrdiff_t>(r->left) * bytes_;
        desc.lpSurface = p;
    }

    // A write into the primary reaches the window at once.
    void Shown()
    {
        // Non-primary surfaces stop here. A windowed primary already writes into the desktop, so
        // only a present is asked for; a full-screen primary hands its own buffer and palette
        // entries over.
        if (!(caps_.dwCaps & DDSCAPS_PRIMARYSURFACE)) return;
        if (windowedPrimary_) {
            PresentDesktopClientArea();
        } else {
            const PALETTEENTRY* entries = palette_ != nullptr ? static_cast<Palette*>(palette_)->Entries() : nullptr;
            PresentFullScreenPixels(memory_.get(), pitch_, width_, height_, format_, entries);
        }
    }

    int width_;
    int height_;
    DDPIXELFORMAT format_;
    DDSCAPS2 caps_{};
    bool windowedPrimary_;
    // Bytes per pixel, worked out from the format's bit count in the constructor.
    int bytes_ = 4;
    // Stays zero for a windowed primary, whose pitch comes from the desktop.
    int pitch_ = 0;
    // Null for a windowed primary; swapped with the back buffer's on Flip.
    HeapArray<std::uint8_t> memory_;
    std::size_t guard_ = 0;
    bool locked_ = false;
    bool lost_ = false;
    bool hasKey_ = false;
    DDCOLORKEY key_{};
    IDirectDrawClipper* clipper_ = nullptr;
    IDirectDrawPalette* palette_ = nullptr;
    // Non-owning alias of the back buffer, which attached_ also holds.
    Surface* back_ = nullptr;
    std::vector<Surface*> attached_;
    HDC dc_ = nullptr;
    const void* deviceLayout_ = nullptr;
};

// Null for a surface made by another implementation of the interface.
Surface* OwnSurface(IDirectDrawSurface7* surface)
{
    // typeid on the dereferenced interface checks the most-derived type, so only a Surface passes.
    return surface != nullptr && typeid(*surface) == typeid(Surface) ? static_cast<Surface*>(surface) : nullptr;
}

// Null when the surface's pixels cannot be had.
Surface* NewSurface(int width, int height, const DDPIXELFORMAT& format, DWORD caps, bool windowedPrimary)
{
    // Memory running out here answers DDERR_OUTOFMEMORY through the callers.
    Surface* made = nullptr;
    try {
        // Both the allocation and the constructor's set insert can throw bad_alloc; either case
        // yields null.
        made = new Surface(width, height, format, caps, windowedPrimary);
    } catch (const std::bad_alloc&) {
        NoteRefusedAllocation();
        return nullptr;
    }
    if (!made->HasPixels()) {
        // Release runs the destructor, which unregisters the surface again.
        made->Release();
        made = nullptr;
    }
    return made;
}

// Calls that need Initialize(nullptr) first answer DDERR_NOTINITIALIZED; initialized_ is the only
// per-object state.
class DirectDraw final : public RefCounted<IDirectDraw7> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) return DDERR_INVALIDPARAMS;
        *out = nullptr;
        if (iid == IID_IDirectDraw7) {
            AddRef();
            *out = static_cast<IDirectDraw7*>(this);
            return DD_OK;
        }
        // IDirect3D7 is answered only once SetDirect3DFactory has set a factory, which fills out
        // and returns its own HRESULT.
        if (iid == IID_IDirect3D7 && g_direct3DFactory != nullptr) return g_direct3DFactory(this, out);
        // No first-version interface: the overlay probe has no overlays to find.
        return E_NOINTERFACE;
    }

    HRESULT Initialize(GUID* device) override
    {
        if (device != nullptr) return DDERR_INVALIDPARAMS;
        initialized_ = true;
        return DD_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override
    {
        if (!initialized_) return DDERR_NOTINITIALIZED;
        bool exclusive = (flags & DDSCL_EXCLUSIVE) != 0;
        // Exclusive and full-screen must be both set or both clear.
        if (exclusive != ((flags & DDSCL_FULLSCREEN) != 0)) return DDERR_INVALIDPARAMS;
        // Asking for exclusive mode again with the same window is refused; a different window
        // replaces the old one.
        if (exclusive && IsExclusive() && g_cooperativeWindow == window) return DDERR_EXCLUSIVEMODEALREADYSET;
        // Leaving exclusive mode gives the display back its desktop mode.
        if (!exclusive && IsExclusive() && IsVirtualDisplayModeChanged()) RestoreVirtualDisplayMode();
        g_cooperativeFlags = flags;
        g_cooperativeWindow = window;
        return DD_OK;
    }

    HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bits, DWORD refresh, DWORD) override
    {
        if (!initialized_) return DDERR_NOTINITIALIZED;
        if (!IsExclusive()) return DDERR_INVALIDPARAMS;
        // Bit depth is not checked here; SetVirtualDisplayMode decides whether the mode exists.
        if (width > 16384 || height > 16384) return DDERR_INVALIDMODE;
        DisplayMode mode{static_cast<int>(width), static_cast<int>(height), static_cast<int>(bits), static_cast<int>(refresh)};
        if (!SetVirtualDisplayMode(mode)) return DDERR_INVALIDMODE;
        return DD_OK;
    }

    HRESULT RestoreDisplayMode() override
    {
        RestoreVirtualDisplayMode();
        return DD_OK;
    }

    HRESULT GetDisplayMode(DDSURFACEDESC2* desc) override
    {
        if (desc == nullptr) return DDERR_INVALIDPARAMS;
        DisplayMode mode = GetVirtualDisplayMode();
        std::memset(desc, 0, sizeof *desc);
        desc->dwSize = sizeof *desc;
        desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
        desc->dwWidth = static_cast<DWORD>(mode.width);
        desc->dwHeight = static_cast<DWORD>(mode.height);
        // Pitch is reported unpadded. Example: 640 wide at 16 bits gives 1280.
        desc->lPitch = mode.width * (mode.bits / 8);
        desc->dwRefreshRate = static_cast<DWORD>(mode.refresh);
        // While the desktop mode is unchanged the usual masks are reported and test masks are
        // ignored.
        desc->ddpfPixelFormat = RgbFormat(mode.bits, !IsVirtualDisplayModeChanged());
        return DD_OK;
    }

    HRESULT CreateClipper(DWORD, IDirectDrawClipper** out, IUnknown*) override
    {
        if (out == nullptr) return DDERR_INVALIDPARAMS;
        *out = new Clipper();
        return DD_OK;
    }

    HRESULT CreatePalette(DWORD flags, PALETTEENTRY* entries, IDirectDrawPalette** out, IUnknown*) override
    {
        if (out == nullptr) return DDERR_INVALIDPARAMS;
        *out = nullptr;
        if (!(flags & DDPCAPS_8BIT)) return DDERR_UNSUPPORTED;
        *out = new Palette(entries);
        return DD_OK;
    }

    HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out, IUnknown*) override
    {
        if (desc == nullptr || out == nullptr) return DDERR_INVALIDPARAMS;
        *out = nullptr;
        if (!initialized_) return DDERR_NOTINITIALIZED;
        if (!(desc->dwFlags & DDSD_CAPS)) return DDERR_INVALIDPARAMS;
        DWORD caps = desc->ddsCaps.dwCaps;
        if (caps & DDSCAPS_OVERLAY) return DDERR_NOOVERLAYHW;
        // Each matching create uses up one injected failure; a surface matches when it has every
        // bit of g_failSurfaceCaps, so 0 matches every create.
        if (g_failNextSurfaces > 0 && (caps & g_failSurfaceCaps) == g_failSurfaceCaps) {
            --g_failNextSurfaces;
            return DDERR_OUTOFMEMORY;
        }
        // Where a surface lives is only echoed back: video memory when asked,
        // or when neither was asked for.
        if (!(caps & (DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY))) caps |= DDSCAPS_VIDEOMEMORY;
        DisplayMode mode = GetVirtualDisplayMode();

        // A primary is built one of three ways: a front/back flip pair, an exclusive mode-sized
        // buffer, or a windowed view of the desktop.
        if (caps & DDSCAPS_PRIMARYSURFACE) {
            if (Surface::primaryAlive) return DDERR_INVALIDPARAMS;
            if (caps & DDSCAPS_FLIP) {
                // A flip chain needs exclusive mode and exactly one back buffer.
                if (!IsExclusive() || !(desc->dwFlags & DDSD_BACKBUFFERCOUNT) || desc->dwBackBufferCount != 1)
                    return DDERR_INVALIDPARAMS;
                DDPIXELFORMAT pf = RgbFormat(mode.bits);
                Surface* front = NewSurface(mode.width, mode.height, pf, caps | DDSCAPS_FRONTBUFFER, false);
                if (front == nullptr) return DDERR_OUTOFMEMORY;
                // The back buffer keeps the request's other caps but not primary or front-buffer,
                // so Shown ignores it.
                DWORD backCaps = (caps & ~(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER)) | DDSCAPS_BACKBUFFER;
                Surface* back = NewSurface(mode.width, mode.height, pf, backCaps, false);
                if (back == nullptr) {
                    front->Release();
                    return DDERR_OUTOFMEMORY;
                }
                if (!front->AttachBackBuffer(back)) {
                    back->Release();
                    front->Release();
                    return DDERR_OUTOFMEMORY;
                }
                *out = front;
                return DD_OK;
            }
            if (IsExclusive()) {
                // Full screen without a flip chain: the picture is the mode's own buffer.
                *out = NewSurface(mode.width, mode.height, RgbFormat(mode.bits), caps, false);
                return *out != nullptr ? DD_OK : DDERR_OUTOFMEMORY;
            }
            DisplayMode desktop = GetVirtualDesktopMode();
            *out = NewSurface(desktop.width, desktop.height, RgbFormat(32, true), caps, true);
            return *out != nullptr ? DD_OK : DDERR_OUTOFMEMORY;
        }

        if (!(desc->dwFlags & DDSD_WIDTH) || !(desc->dwFlags & DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
        // Off-screen sizes run from 1 to 16384 in each direction.
        if (desc->dwWidth == 0 || desc->dwHeight == 0 || desc->dwWidth > 16384 || desc->dwHeight > 16384)
            return DDERR_INVALIDPARAMS;
        DDPIXELFORMAT pf{};
        if (caps & DDSCAPS_ZBUFFER) {
            // Only 16-bit depth buffers are made; the caller's format is kept apart from dwSize.
            if (!(desc->dwFlags & DDSD_PIXELFORMAT) || desc->ddpfPixelFormat.dwZBufferBitDepth != 16)
                return DDERR_INVALIDPIXELFORMAT;
            pf = desc->ddpfPixelFormat;
            pf.dwSize = sizeof pf;
        } else if (desc->dwFlags & DDSD_PIXELFORMAT) {
            pf = desc->ddpfPixelFormat;
            DWORD bits = pf.dwRGBBitCount;
            // FourCC and any RGB depth other than 8, 16 or 32 are refused; the caller's masks are
            // kept as given.
            if ((pf.dwFlags & DDPF_FOURCC) || (bits != 8 && bits != 16 && bits != 32)) return DDERR_INVALIDPIXELFORMAT;
            pf.dwSize = sizeof pf;
        } else {
            // Without a format the surface takes the current mode's format.
            pf = RgbFormat(mode.bits, !IsVirtualDisplayModeChanged());
        }
        *out = NewSurface(static_cast<int>(desc->dwWidth), static_cast<int>(desc->dwHeight), pf, caps, false);
        return *out != nullptr ? DD_OK : DDERR_OUTOFMEMORY;
    }

    HRESULT WaitForVerticalBlank(DWORD flags, HANDLE) override
    {
        // BLOCKBEGIN wins when both flags are given; neither gives DDERR_UNSUPPORTED.
        if (flags & DDWAITVB_BLOCKBEGIN) {
            WaitForVerticalBlankBegin();
        } else if (flags & DDWAITVB_BLOCKEND) {
            WaitForVerticalBlankEnd();
        } else {
            return DDERR_UNSUPPORTED;
        }
        return DD_OK;
    }

    HRESULT GetVerticalBlankStatus(BOOL* inBlank) override
    {
        if (inBlank == nullptr) return DDERR_INVALIDPARAMS;
        *inBlank = IsInVerticalBlank() ? TRUE : FALSE;
        return DD_OK;
    }

    HRESULT GetScanLine(DWORD* line) override
    {
        if (line == nullptr) return DDERR_INVALIDPARAMS;
        *line = GetCurrentScanLine();
        return DD_OK;
    }

    HRESULT FlipToGDISurface() override { return DD_OK; }

    HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* helCaps) override
    {
        // Either pointer may be null; each given one is zeroed and reports 16 MiB (16u << 20 =
        // 16777216 bytes) total and free.
        for (DDCAPS* caps : {driverCaps, helCaps}) {
            if (caps == nullptr) continue;
            std::memset(caps, 0, sizeof *caps);
            caps->dwSize = sizeof *caps;
            caps->dwVidMemTotal = 16u << 20;
            caps->dwVidMemFree = 16u << 20;
        }
        return DD_OK;
    }

    HRESULT GetDeviceIdentifier(DDDEVICEIDENTIFIER2* id, DWORD) override
    {
        if (id == nullptr) return DDERR_INVALIDPARAMS;
        std::memset(id, 0, sizeof *id);
        std::strcpy(id->szDriver, "zarvo-memory");
        std::strcpy(id->szDescription, "Memory surfaces shown in an SDL window");
        // Sets the highest 16 bits of the 64-bit version to 1 and the rest to zero.
        id->liDriverVersion.QuadPart = (1LL << 48) | 0;
        return DD_OK;
    }

    HRESULT GetAvailableVidMem(DDSCAPS2*, DWORD* total, DWORD* free) override
    {
        if (total != nullptr) *total = 16u << 20;
        if (free != nullptr) *free = 16u << 20;
        return DD_OK;
    }

private:
    bool initialized_ = false;

public:
    // Process-wide test and factory settings, written by the free functions below and read by
    // CreateSurface and QueryInterface.
    static inline int g_failNextSurfaces = 0;
    static inline DWORD g_failSurfaceCaps = 0;
    static inline Direct3DFactory g_direct3DFactory = nullptr;
};

} // namespace

// The new object starts uninitialised; Initialize(nullptr) must come before setting levels, modes
// or creating surfaces.
HRESULT CreateDirectDraw7Object(IDirectDraw7** out)
{
    if (out == nullptr) return DDERR_INVALIDPARAMS;
    *out = new DirectDraw();
    return DD_OK;
}

int GetLiveDirectDrawSurfaceCount()
{
    return static_cast<int>(g_surfaces->size());
}

void MarkAllDirectDrawSurfacesLost()
{
    // Every live surface becomes lost and gets its bytes scrambled.
    for (Surface* s : *g_surfaces) s->MarkLost();
}

void SetDirectDrawSurfaceGuards(bool on)
{
    // Affects only surfaces constructed after the call.
    g_guardSurfaces = on;
}

int GetDirectDrawSurfaceGuardFaults()
{
    return g_guardFaults;
}

// count creates whose caps include every bit of withCaps will fail with DDERR_OUTOFMEMORY.
void FailNextDirectDrawSurfaces(int count, DWORD withCaps)
{
    DirectDraw::g_failNextSurfaces = count;
    DirectDraw::g_failSurfaceCaps = withCaps;
}

void SetDirectDrawModeMasks(int bits, DWORD red, DWORD green, DWORD blue)
{
    // Other depths are ignored; setting all three masks to zero brings back the usual masks.
    if (bits != 16 && bits != 32) return;
    DWORD* m = g_modeMasks[bits == 16 ? 0 : 1];
    m[0] = red;
    m[1] = green;
    m[2] = blue;
}

// Surfaces made by another implementation get E_NOINTERFACE.
HRESULT LockDirectDrawSurfaceForDevice(IDirectDrawSurface7* surface, DirectDrawDeviceLock* out)
{
    Surface* own = OwnSurface(surface);
    if (own == nullptr) return E_NOINTERFACE;
    return own->LockForDevice(out);
}

// False for a foreign surface; true with a null depth when none is attached. The depth surface
// carries no added reference.
bool FindAttachedDepthSurface(IDirectDrawSurface7* surface, IDirectDrawSurface7** depth)
{
    const Surface* own = OwnSurface(surface);
    if (own == nullptr) return false;
    *depth = own->AttachedDepth();
    return true;
}

void SetDirect3DFactory(Direct3DFactory factory)
{
    DirectDraw::g_direct3DFactory = factory;
}

namespace {

// The object handed to COM is uninitialised, like any from CreateDirectDraw7Object.
IUnknown* MakeDirectDrawForCom()
{
    IDirectDraw7* object = nullptr;
    CreateDirectDraw7Object(&object);
    return object;
}

// CoCreateInstance(CLSID_DirectDraw7) reaches the factory through COM's class
// registry, whose table is constant-initialised and so ready before this runs.
struct DirectDrawComRegistration {
    // Runs during static initialisation, before main.
    DirectDrawComRegistration() { RegisterComClass(CLSID_DirectDraw7, MakeDirectDrawForCom); }
} g_directDrawComRegistration;

} // namespace
