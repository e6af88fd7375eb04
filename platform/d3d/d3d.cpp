// The Direct3D 7 object and its one software device: enumeration, state
// store with value checks, render targets, the pixel layouts of the surfaces
// it locks (through the DirectDraw layer's device lock), vertex fetch and
// primitive assembly. The pixels are drawn by raster.cpp.
#include "platform/d3d/d3d.h"

#include "platform/kernel/nodestroy.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "platform/d3d/d3d_test.h"
#include "platform/d3d/raster.h"
#include "platform/ddraw/ddraw_test.h"

const IID IID_IDirect3DTnLHalDevice = {0x5a41d3d0, 0x0007, 0x4d44, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x54, 0x4e, 0x4c}};
const IID IID_IDirect3DHALDevice = {0x5a41d3d0, 0x0007, 0x4d44, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x48, 0x41, 0x4c}};

namespace {

using namespace d3dsoft;

// 1 or 0, set by InstallSoftwareDirect3D. At 0, EnumDevices reports nothing and CreateDevice
// refuses.
int g_reportDevice = 1;
// Counts every call that passes Draw's checks, including calls with no vertices.
long long g_drawCalls = 0;

// Builds an RGB format from a bit count and channel masks; a nonzero alpha mask also sets the
// alpha flag.
DDPIXELFORMAT Format(DWORD bits, DWORD a, DWORD r, DWORD g, DWORD b)
{
    DDPIXELFORMAT f{};
    f.dwSize = sizeof f;
    f.dwFlags = DDPF_RGB | (a != 0 ? DDPF_ALPHAPIXELS : 0);
    f.dwRGBBitCount = bits;
    f.dwRBitMask = r;
    f.dwGBitMask = g;
    f.dwBBitMask = b;
    f.dwRGBAlphaBitMask = a;
    return f;
}

// Offered in this order: the first 16-bit format without alpha is the one
// most screens share.
const DDPIXELFORMAT kTextureFormats[] = {
    Format(16, 0, 0xF800, 0x07E0, 0x001F),
    Format(32, 0, 0xFF0000, 0x00FF00, 0x0000FF),
    Format(16, 0xF000, 0x0F00, 0x00F0, 0x000F),
    Format(32, 0xFF000000, 0xFF0000, 0x00FF00, 0x0000FF),
    Format(16, 0x8000, 0x7C00, 0x03E0, 0x001F),
};

// The one device EnumDevices reports, carrying the TnL HAL id that CreateDevice accepts. Line caps
// copy the triangle caps: textures are powers of two from 1 to 2048, render targets are 16 or 32
// bits, and depth is 16 bits only.
D3DDEVICEDESC7 DeviceDescription()
{
    D3DDEVICEDESC7 d{};
    d.dwDevCaps = 0;
    d.dpcTriCaps.dwSize = sizeof d.dpcTriCaps;
    d.dpcTriCaps.dwTextureCaps = D3DPTEXTURECAPS_POW2;
    d.dpcLineCaps = d.dpcTriCaps;
    d.dwDeviceRenderBitDepth = DDBD_16 | DDBD_32;
    d.dwDeviceZBufferBitDepth = DDBD_16;
    d.dwMinTextureWidth = 1;
    d.dwMinTextureHeight = 1;
    d.dwMaxTextureWidth = 2048;
    d.dwMaxTextureHeight = 2048;
    d.wMaxTextureBlendStages = 8;
    d.wMaxSimultaneousTextures = 8;
    d.deviceGUID = IID_IDirect3DTnLHalDevice;
    return d;
}

// Each listed state accepts only the range shown. Any unlisted state is refused, so SetRenderState
// stores only these, while GetRenderState can read all 256 entries.
bool ValidRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    switch (state) {
    case D3DRENDERSTATE_ZENABLE: return value <= 2;
    case D3DRENDERSTATE_SHADEMODE: return value >= 1 && value <= 3;
    case D3DRENDERSTATE_CULLMODE: return value >= 1 && value <= 3;
    case D3DRENDERSTATE_ZFUNC:
    case D3DRENDERSTATE_ALPHAFUNC: return value >= D3DCMP_NEVER && value <= D3DCMP_ALWAYS;
    case D3DRENDERSTATE_SRCBLEND:
    case D3DRENDERSTATE_DESTBLEND: return value >= D3DBLEND_ZERO && value <= D3DBLEND_INVDESTCOLOR;
    case D3DRENDERSTATE_ALPHAREF: return value <= 0xFF;
    case D3DRENDERSTATE_ZBIAS: return value <= 16;
    case D3DRENDERSTATE_DIFFUSEMATERIALSOURCE:
    case D3DRENDERSTATE_SPECULARMATERIALSOURCE: return value <= 2;
    case D3DRENDERSTATE_TEXTUREPERSPECTIVE:
    case D3DRENDERSTATE_ZWRITEENABLE:
    case D3DRENDERSTATE_ALPHATESTENABLE:
    case D3DRENDERSTATE_DITHERENABLE:
    case D3DRENDERSTATE_ALPHABLENDENABLE:
    case D3DRENDERSTATE_FOGENABLE:
    case D3DRENDERSTATE_SPECULARENABLE:
    case D3DRENDERSTATE_COLORKEYENABLE:
    case D3DRENDERSTATE_LIGHTING:
    case D3DRENDERSTATE_COLORKEYBLENDENABLE: return value <= 1;
    case D3DRENDERSTATE_TEXTUREFACTOR: return true;
    default: return false;
    }
}

// Only these operations are accepted for colour or alpha; anything else is refused before it is
// stored.
bool ValidOperation(DWORD op)
{
    switch (op) {
    case D3DTOP_DISABLE:
    case D3DTOP_SELECTARG1:
    case D3DTOP_SELECTARG2:
    case D3DTOP_MODULATE:
    case D3DTOP_MODULATE2X:
    case D3DTOP_MODULATE4X:
    case D3DTOP_ADD:
    case D3DTOP_SUBTRACT:
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDCURRENTALPHA: return true;
    default: return false;
    }
}

bool ValidArgument(DWORD arg)
{
    // The low four bits pick the argument, up to D3DTA_SPECULAR, and only bits 4 and 5 may be set
    // above them. For example, 0x12 passes and 0x42 fails.
    return (arg & 0xF) <= D3DTA_SPECULAR && (arg & ~0x3Fu) == 0;
}

// A pixel format as the rasteriser reads it, made once per distinct format
// and kept for the process, as the 16-bit decode tables it points to are.
struct Layout {
    DDPIXELFORMAT format;
    PixelView view;  // the layout fields only
    // False when the rasteriser cannot read the format; Fill then refuses any view of it.
    bool usable;
};

// Up to this many distinct formats are kept; past it a surface's format is
// read again at every lock.
constexpr std::size_t kMaxLayouts = 64;

// What Take fills in a zeroed view from a format: the rasteriser's reading, or
// for a 16-bit depth surface one channel read and written raw.
const Layout* LayoutOf(const DDPIXELFORMAT& format, Layout* scratch)
{
    // Only a surface's first lock comes here; devices on other threads may too.
    static std::mutex lock;
    // A deque keeps the addresses already handed out valid as entries are appended, which matters
    // because surfaces store those addresses in their layout slot.
    static NoDestroy<std::deque<Layout>> known;
    const std::lock_guard<std::mutex> hold(lock);
    // Formats match on every byte of the record, so two formats with equal masks but any other
    // differing field get separate entries.
    for (const Layout& l : *known)
        if (std::memcmp(&l.format, &format, sizeof format) == 0) return &l;
    Layout* l = scratch;
    l->format = format;
    l->view = PixelView{};
    l->usable = DescribeFormat(format, &l->view);
    // Any format flagged as depth that DescribeFormat refuses is made usable with only bytes = 2
    // set in the view.
    if (!l->usable && (format.dwFlags & DDPF_ZBUFFER)) {
        l->view.bytes = 2;
        l->usable = true;
    }
    // A format refused for want of memory may be read at a later lock: refusals are not kept.
    if (!l->usable || known->size() >= kMaxLayouts) return l;
    // emplace_back can throw bad_alloc; the caller then gets scratch, which Take uses but does not
    // store in the surface.
    try {
        return &known->emplace_back(*l);
    } catch (const std::bad_alloc&) {
        return l;
    }
}

// The surfaces one draw holds locked; all unlocked when it ends.
class Locks {
public:
    Locks() = default;
    Locks(const Locks&) = delete;
    Locks& operator=(const Locks&) = delete;
    // Unlocks every surface counted in held_, including those whose lock succeeded but whose view
    // failed.
    ~Locks()
    {
        for (int i = 0; i < count_; ++i) held_[i]->Unlock(nullptr);
    }
    // Locks a surface and fills every field of the view; false leaves the view
    // unspecified.
    bool Take(IDirectDrawSurface7* surface, PixelView* view)
    {
        DirectDrawDeviceLock lock;
        const HRESULT hr = LockDirectDrawSurfaceForDevice(surface, &lock);
        // E_NOINTERFACE means the surface does not belong to the DirectDraw layer, so it is locked
        // through its own interface instead.
        if (hr == E_NOINTERFACE) return TakeForeign(surface, view);
        if (hr != DD_OK) return false;
        // The surface counts as held as soon as the lock succeeds, so the destructor unlocks it
        // even when a later step returns false.
        held_[count_++] = surface;
        if (lock.pixels == nullptr) return false;
        // lock.layout is a per-surface slot: null until the first lock, then the cached Layout, so
        // later locks skip LayoutOf's mutex and search.
        const auto* layout = static_cast<const Layout*>(*lock.layout);
        if (layout == nullptr) {
            Layout scratch;
            layout = LayoutOf(*lock.format, &scratch);
            // A scratch result lives only for this call, so it is used but not stored, and the
            // next lock searches again.
            if (layout == &scratch) return Fill(scratch, lock, view);
            *lock.layout = layout;
        }
        return Fill(*layout, lock, view);
    }

private:
    // Copies the format's fields, then the lock's pixels, pitch, size and colour key. An unusable
    // format leaves the view untouched and returns false.
    static bool Fill(const Layout& layout, const DirectDrawDeviceLock& lock, PixelView* view)
    {
        if (!layout.usable) return false;
        *view = layout.view;
        view->pixels = lock.pixels;
        view->pitch = lock.pitch;
        view->width = lock.width;
        view->height = lock.height;
        view->hasKey = lock.hasKey;
        view->key = lock.key;
        return true;
    }

    // A surface of another implementation, through its interface.
    [[gnu::noinline]] bool TakeForeign(IDirectDrawSurface7* surface, PixelView* view)
    {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        // Locks with DDLOCK_WAIT and reads the source colour key through GetColorKey; when the
        // surface has none, hasKey is false. The layout is never cached here, so every foreign
        // lock searches LayoutOf again.
        if (surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) != DD_OK) return false;
        held_[count_++] = surface;
        if (desc.lpSurface == nullptr) return false;
        DirectDrawDeviceLock lock;
        lock.pixels = static_cast<std::uint8_t*>(desc.lpSurface);
        lock.pitch = desc.lPitch;
        lock.width = static_cast<int>(desc.dwWidth);
        lock.height = static_cast<int>(desc.dwHeight);
        DDCOLORKEY key{};
        lock.hasKey = surface->GetColorKey(DDCKEY_SRCBLT, &key) == DD_OK;
        lock.key = key.dwColorSpaceLowValue;
        Layout scratch;
        return Fill(*LayoutOf(desc.ddpfPixelFormat, &scratch), lock, view);
    }

    // Ten is the most one draw takes: the target, a depth surface and one per texture stage.
    IDirectDrawSurface7* held_[10];  // the first count_ are locked
    int count_ = 0;
};

// One float of a vertex. The batch was just written a float at a time: a wider read across
// two of those stores would wait for both to reach the cache instead of taking them forwarded.
inline float FloatAt(const std::uint8_t* p)
{
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

// Reads the vertices of one of the three formats the device draws: 0x44
// position and colour, 0x144 with one texture, 0x2C4 with specular and two.
// INDEXED: vertex i is the one indices[i] names, else the i-th.
template <DWORD FVF, bool INDEXED>
struct VertexReader {
    // The byte past the last field Read touches: colour ends at 20, the 0x144 texture coordinates
    // at 28, and the second pair at 40.
    static constexpr std::size_t kStride = FVF == 0x44 ? 20 : FVF == 0x144 ? 28 : 40;
    const std::uint8_t* base;
    const WORD* indices;

    const std::uint8_t* At(DWORD i) const
    {
        // For indexed draws, DrawIndexedPrimitive has already checked every index against the
        // vertex count.
        if constexpr (INDEXED) return base + static_cast<std::size_t>(indices[i]) * kStride;
        return base + static_cast<std::size_t>(i) * kStride;
    }
    void Read(DWORD i, Vertex* v) const
    {
        const std::uint8_t* p = At(i);
        v->x = FloatAt(p);
        v->y = FloatAt(p + 4);
        v->z = FloatAt(p + 8);
        std::memcpy(v->diffuse, p + 16, 4);
        // The second texture coordinates stay zero except in 0x2C4; formats without specular get
        // all four specular bytes set to 0xFF.
        v->u[1] = v->v[1] = 0.0f;
        if constexpr (FVF == 0x44) {
            std::memset(v->specular, 0xFF, 4);
            v->u[0] = v->v[0] = 0.0f;
        } else if constexpr (FVF == 0x144) {
            std::memset(v->specular, 0xFF, 4);
            v->u[0] = FloatAt(p + 20);
            v->v[0] = FloatAt(p + 24);
        } else {
            std::memcpy(v->specular, p + 20, 4);
            v->u[0] = FloatAt(p + 24);
            v->v[0] = FloatAt(p + 28);
            v->u[1] = FloatAt(p + 32);
            v->v[1] = FloatAt(p + 36);
        }
    }
};

// Three positions on one vertical or horizontal line snap to one line too:
// such a triangle has no area and is dropped before it is fetched whole.
bool OnOneAxis(const std::uint8_t* p, const std::uint8_t* q, const std::uint8_t* r)
{
    // Only x and y, the first two floats, are compared, and with exact equality; for example, x
    // values of 10, 10 and 10 drop the triangle.
    const float ax = FloatAt(p), bx = FloatAt(q), cx = FloatAt(r);
    const float ay = FloatAt(p + 4), by = FloatAt(q + 4), cy = FloatAt(r + 4);
    return (ax == bx && bx == cx) || (ay == by && by == cy);
}

template <class READER>
void Assemble(const DrawContext& c, D3DPRIMITIVETYPE type, const READER& in, DWORD count)
{
    Vertex a, b, d;
    switch (type) {
    case D3DPT_POINTLIST:
        for (DWORD i = 0; i < count; ++i) {
            in.Read(i, &a);
            DrawPoint(c, a);
        }
        break;
    case D3DPT_LINELIST:
    case D3DPT_LINESTRIP:
        // Lists step by two and strips by one. Five vertices as a strip draw 0-1, 1-2, 2-3 and
        // 3-4; as a list they draw 0-1 and 2-3, leaving vertex 4 unused.
        for (DWORD i = 0; i + 1 < count; i += (type == D3DPT_LINELIST ? 2 : 1)) {
            in.Read(i, &a);
            in.Read(i + 1, &b);
            DrawLine(c, a, b);
        }
        break;
    case D3DPT_TRIANGLELIST: {
        // q[0..2] hold the triangle at i when `ahead` says so: read for a
        // rectangle that turned out not to be one.
        Vertex q[6];
        bool ahead = false;
        // Trailing vertices short of a whole triangle are ignored.
        for (DWORD i = 0; i + 2 < count; i += 3) {
            // Checked first: a rectangle's first half on one axis makes it no rectangle,
            // and the many quads clamped flat at the area's edge then cost no fetch.
            if (OnOneAxis(in.At(i), in.At(i + 1), in.At(i + 2))) {
                CountRejected();
                // The next triangle was not read ahead, so it is read fresh.
                ahead = false;
                continue;
            }
            if (!ahead)
                for (DWORD k = 0; k < 3; ++k) in.Read(i + k, &q[k]);
            ahead = false;
            // When a second triangle follows, both are offered to DrawRectangle as one quad; if it
            // draws them, the second triangle is skipped.
            if (i + 5 < count) {
                for (DWORD k = 3; k < 6; ++k) in.Read(i + k, &q[k]);
                if (DrawRectangle(c, q, q + 3)) {
                    i += 3;
                    continue;
                }
                // Not a rectangle: the first triangle is drawn and the second is moved into
                // q[0..2], so the next pass tests it without reading it again.
                DrawTriangle(c, q[0], q[1], q[2]);
                std::memcpy(static_cast<void*>(q), q + 3, 3 * sizeof q[0]);
                ahead = true;
                continue;
            }
            // The last triangle, with no partner to pair with, is drawn alone.
            DrawTriangle(c, q[0], q[1], q[2]);
        }
        break;
    }
    case D3DPT_TRIANGLESTRIP:
        for (DWORD i = 0; i + 2 < count; ++i) {
            in.Read(i, &a);
            // Every other triangle of a strip keeps its winding by trading
            // its last two vertices; the first still gives the flat colour.
            in.Read(i + 1 + (i & 1), &b);
            in.Read(i + 2 - (i & 1), &d);
            DrawTriangle(c, a, b, d);
        }
        break;
    case D3DPT_TRIANGLEFAN:
        in.Read(0, &a);
        for (DWORD i = 1; i + 1 < count; ++i) {
            in.Read(i, &b);
            in.Read(i + 1, &d);
            // The shared first vertex goes last. Five vertices give (1,2,0), (2,3,0) and (3,4,0).
            DrawTriangle(c, b, d, a);
        }
        break;
    }
}

class Device final : public RefCounted<IDirect3DDevice7> {
public:
    // Holds a reference on the target for the device's life. The viewport starts as the target's
    // full size with depth 0 to 1. States not set below stay zero. Beyond stage 0, each stage
    // keeps zeroed fields except its texture coordinate index, which starts as its own number.
    explicit Device(IDirectDrawSurface7* target) : target_(target)
    {
        target_->AddRef();
        std::memset(rs_, 0, sizeof rs_);
        // The states a fresh device starts with.
        rs_[D3DRENDERSTATE_ZENABLE] = 0;
        rs_[D3DRENDERSTATE_SHADEMODE] = D3DSHADE_GOURAUD;
        rs_[D3DRENDERSTATE_ZWRITEENABLE] = 1;
        rs_[D3DRENDERSTATE_SRCBLEND] = D3DBLEND_ONE;
        rs_[D3DRENDERSTATE_DESTBLEND] = D3DBLEND_ZERO;
        rs_[D3DRENDERSTATE_CULLMODE] = D3DCULL_CCW;
        rs_[D3DRENDERSTATE_ZFUNC] = D3DCMP_LESSEQUAL;
        rs_[D3DRENDERSTATE_ALPHAFUNC] = D3DCMP_ALWAYS;
        rs_[D3DRENDERSTATE_TEXTUREPERSPECTIVE] = 1;
        rs_[D3DRENDERSTATE_LIGHTING] = 1;
        rs_[D3DRENDERSTATE_TEXTUREFACTOR] = 0xFFFFFFFF;
        rs_[D3DRENDERSTATE_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
        rs_[D3DRENDERSTATE_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
        stages_[0].colorOp = D3DTOP_MODULATE;
        stages_[0].alphaOp = D3DTOP_SELECTARG1;
        for (int s = 0; s < 8; ++s) stages_[s].texCoordIndex = static_cast<DWORD>(s);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        target_->GetSurfaceDesc(&desc);
        viewport_ = D3DVIEWPORT7{0, 0, desc.dwWidth, desc.dwHeight, 0.0f, 1.0f};
    }
    // Releases every stage's texture and the current target, matching the references taken in
    // SetTexture, SetRenderTarget and the constructor.
    ~Device() override
    {
        for (Stage& s : stages_)
            if (s.texture != nullptr) s.texture->Release();
        target_->Release();
    }

    HRESULT QueryInterface(REFIID, void** out) override
    {
        // No interface is handed out, not even IUnknown; out is cleared when one is given.
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, void* context) override
    {
        if (callback == nullptr) return D3DERR_INVALIDCALL;
        for (const DDPIXELFORMAT& f : kTextureFormats) {
            // Each format is passed as a copy so the callback cannot change the table;
            // D3DENUMRET_CANCEL ends the walk early.
            DDPIXELFORMAT copy = f;
            if (callback(&copy, context) == D3DENUMRET_CANCEL) break;
        }
        return D3D_OK;
    }

    // Scenes need no setup, since Draw checks no scene state.
    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }

    HRESULT SetRenderTarget(IDirectDrawSurface7* surface, DWORD) override
    {
        if (surface == nullptr) return D3DERR_INVALIDCALL;
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        if (surface->GetSurfaceDesc(&desc) != DD_OK) return D3DERR_INVALIDCALL;
        PixelView probe;
        // A format DescribeFormat refuses is rejected before any reference changes.
        if (!DescribeFormat(desc.ddpfPixelFormat, &probe)) return D3DERR_INVALIDCALL;
        // The new target is referenced before the old is released, so passing the current target
        // again keeps it alive.
        surface->AddRef();
        target_->Release();
        // The viewport stays as set; draws clip it to the new target's size.
        target_ = surface;
        return D3D_OK;
    }

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override
    {
        // Only world matrices are accepted; each is stored by its state number.
        if (matrix == nullptr || state < D3DTRANSFORMSTATE_WORLD || state > D3DTRANSFORMSTATE_WORLD3)
            return D3DERR_INVALIDCALL;
        transforms_[state] = *matrix;
        return D3D_OK;
    }

    HRESULT SetViewport(D3DVIEWPORT7* viewport) override
    {
        if (viewport == nullptr) return D3DERR_INVALIDCALL;
        // Sums are taken in 64 bits so a large x plus width cannot wrap. Right and bottom must fit
        // a LONG for Draw's clip rectangle; for example, x 100 with width 0x7FFFFFF0 is refused.
        const unsigned long long right = static_cast<unsigned long long>(viewport->dwX) + viewport->dwWidth;
        const unsigned long long bottom = static_cast<unsigned long long>(viewport->dwY) + viewport->dwHeight;
        if (viewport->dwWidth == 0 || viewport->dwHeight == 0 || right > 0x7FFFFFFF || bottom > 0x7FFFFFFF)
            return D3DERR_INVALIDCALL;
        viewport_ = *viewport;
        return D3D_OK;
    }

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        if (!ValidRenderState(state, value)) return D3DERR_INVALIDCALL;
        rs_[state] = value;
        return D3D_OK;
    }

    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override
    {
        // Any of the 256 entries can be read, including states SetRenderState refuses, which
        // report their zero or constructor value.
        if (value == nullptr || static_cast<DWORD>(state) >= 256) return D3DERR_INVALIDCALL;
        *value = rs_[state];
        return D3D_OK;
    }

    HRESULT SetTexture(DWORD stage, IDirectDrawSurface7* texture) override
    {
        if (stage >= 8) return D3DERR_INVALIDCALL;
        // AddRef before Release, so setting the same texture again cannot free it in between.
        if (texture != nullptr) texture->AddRef();
        if (stages_[stage].texture != nullptr) stages_[stage].texture->Release();
        stages_[stage].texture = texture;
        return D3D_OK;
    }

    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) override
    {
        if (stage >= 8) return D3DERR_INVALIDCALL;
        Stage& s = stages_[stage];
        switch (state) {
        case D3DTSS_COLOROP:
        case D3DTSS_ALPHAOP:
            if (!ValidOperation(value)) return D3DERR_INVALIDCALL;
            (state == D3DTSS_COLOROP ? s.colorOp : s.alphaOp) = value;
            return D3D_OK;
        case D3DTSS_COLORARG1:
        case D3DTSS_COLORARG2:
        case D3DTSS_ALPHAARG1:
        case D3DTSS_ALPHAARG2:
            if (!ValidArgument(value)) return D3DERR_INVALIDCALL;
            (state == D3DTSS_COLORARG1   ? s.colorArg1
             : state == D3DTSS_COLORARG2 ? s.colorArg2
             : state == D3DTSS_ALPHAARG1 ? s.alphaArg1
                                         : s.alphaArg2) = value;
            return D3D_OK;
        case D3DTSS_TEXCOORDINDEX:
            // One index per possible stage, 0 to 7.
            if (value > 7) return D3DERR_INVALIDCALL;
            s.texCoordIndex = value;
            return D3D_OK;
        case D3DTSS_ADDRESS:
            if (value < D3DTADDRESS_WRAP || value > D3DTADDRESS_BORDER) return D3DERR_INVALIDCALL;
            s.address = value;
            return D3D_OK;
        case D3DTSS_MAGFILTER:
            if (value < 1 || value > 5) return D3DERR_INVALIDCALL;
            s.magFilter = value;
            return D3D_OK;
        case D3DTSS_MINFILTER:
        case D3DTSS_MIPFILTER:
            if (value < 1 || value > 3) return D3DERR_INVALIDCALL;
            (state == D3DTSS_MINFILTER ? s.minFilter : s.mipFilter) = value;
            return D3D_OK;
        default: return D3DERR_INVALIDCALL;
        }
    }

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD count, DWORD) override
    {
        // The vertex count doubles as the draw count, with no index list.
        return Draw(type, fvf, vertices, count, nullptr, count);
    }

    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD vertexCount, WORD* indices,
                                 DWORD indexCount, DWORD) override
    {
        if (indices == nullptr) return D3DERR_INVALIDCALL;
        // Every index is checked before drawing, so each read stays within the vertexCount
        // vertices the caller declares.
        for (DWORD i = 0; i < indexCount; ++i)
            if (indices[i] >= vertexCount) return D3DERR_INVALIDCALL;
        return Draw(type, fvf, vertices, vertexCount, indices, indexCount);
    }

    HRESULT Load(IDirectDrawSurface7* dst, POINT* point, IDirectDrawSurface7* src, RECT* rect, DWORD) override
    {
        if (dst == nullptr || src == nullptr) return D3DERR_INVALIDCALL;
        DDSURFACEDESC2 sd{}, dd{};
        sd.dwSize = dd.dwSize = sizeof sd;
        src->GetSurfaceDesc(&sd);
        dst->GetSurfaceDesc(&dd);
        // Copies only between surfaces whose pixel formats match byte for byte.
        if (std::memcmp(&sd.ddpfPixelFormat, &dd.ddpfPixelFormat, sizeof sd.ddpfPixelFormat) != 0)
            return D3DERR_INVALIDCALL;
        // With no rect the whole source is copied; with no point the rect keeps its own position
        // in dst.
        RECT r = rect != nullptr ? *rect : RECT{0, 0, static_cast<LONG>(sd.dwWidth), static_cast<LONG>(sd.dwHeight)};
        POINT p = point != nullptr ? *point : POINT{r.left, r.top};
        // Coordinates are passed to BltFast without a colour key.
        return dst->BltFast(static_cast<DWORD>(p.x), static_cast<DWORD>(p.y), src, &r, DDBLTFAST_NOCOLORKEY);
    }

private:
    HRESULT Draw(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD, const WORD* indices, DWORD count)
    {
        if ((fvf != 0x44 && fvf != 0x144 && fvf != 0x2C4) || vertices == nullptr || type < D3DPT_POINTLIST ||
            type > D3DPT_TRIANGLEFAN)
            return D3DERR_INVALIDCALL;
        // Checks come before counting, so refused calls are not counted. Locks lives until this
        // call returns, so every surface locked for the draw is unlocked on any return, including
        // out of memory.
        ++g_drawCalls;
        if (count == 0) return D3D_OK;

        // The context is kept between draws; what the last draw filled and
        // this one does not is cleared, so it reads as freshly zeroed.
        DrawContext& c = context_;
        // Clears only the texture views the last draw wrote. live &= live - 1 drops the lowest set
        // bit, so 0b101 clears views 0 and then 2.
        for (unsigned live = texturesFilled_; live != 0; live &= live - 1)
            c.textures[__builtin_ctz(live)] = PixelView{};
        texturesFilled_ = 0;
        Locks locks;
        if (!locks.Take(target_, &c.target)) {
            c.target = PixelView{};
            // Without a target the draw is refused and the target view is emptied for the next
            // call.
            return DDERR_SURFACEBUSY;
        }
        if (depthFilled_) c.depth = PixelView{};
        depthFilled_ = false;
        // The rasteriser reads the depth surface only while depth is enabled.
        if (rs_[D3DRENDERSTATE_ZENABLE] != 0) {
            depthFilled_ = true;
            IDirectDrawSurface7* z = nullptr;
            // The depth surface is found through the DirectDraw layer first, else as an attached
            // z-buffer. The reference GetAttachedSurface adds is released at once, so z is used
            // without one of its own.
            if (!FindAttachedDepthSurface(target_, &z)) {
                DDSCAPS2 zcaps{DDSCAPS_ZBUFFER, 0, 0, 0};
                if (target_->GetAttachedSurface(&zcaps, &z) == DD_OK && z != nullptr) z->Release();
            }
            // A depth surface that cannot be locked leaves depth empty, and the draw goes on.
            if (z != nullptr && !locks.Take(z, &c.depth)) c.depth = PixelView{};
        }
        for (int s = 0; s < 8; ++s) {
            // Stages are walked until the first whose colour operation is disable. A stage without
            // a texture leaves its view empty but does not end the walk.
            if (stages_[s].colorOp == D3DTOP_DISABLE) break;
            IDirectDrawSurface7* t = stages_[s].texture;
            if (t == nullptr) continue;
            texturesFilled_ |= 1u << s;
            int same = -1;
            for (int q = 0; q < s; ++q)
                if (stages_[q].texture == t && c.textures[q].pixels != nullptr) same = q;
            if (same >= 0) {
                c.textures[s] = c.textures[same];
            } else if (t == target_) {
                // A target drawn onto itself reads its pixels as they were before the draw.
                if (!SnapshotTarget(c.target, &c.textures[s])) return DDERR_OUTOFMEMORY;
            } else if (!locks.Take(t, &c.textures[s])) {
                c.textures[s] = PixelView{};
            }
        }
        c.stages = stages_;
        c.renderStates = rs_;
        c.clip = RECT{static_cast<LONG>(viewport_.dwX), static_cast<LONG>(viewport_.dwY),
                      static_cast<LONG>(viewport_.dwX + viewport_.dwWidth),
                      static_cast<LONG>(viewport_.dwY + viewport_.dwHeight)};
        // A viewport larger than the current target is cut to it; for example, a 1024x768 viewport
        // on a 640x480 target clips to 640x480.
        if (c.clip.right > c.target.width) c.clip.right = c.target.width;
        if (c.clip.bottom > c.target.height) c.clip.bottom = c.target.height;
        Decide(&c, type == D3DPT_LINELIST || type == D3DPT_LINESTRIP);

        const auto* base = static_cast<const std::uint8_t*>(vertices);
        try {
            if (indices != nullptr) {
                // Stride and index path are chosen at compile time. Only one of the three calls
                // runs, because fvf has already been checked to be one of the three.
                if (fvf == 0x44) Assemble(c, type, VertexReader<0x44, true>{base, indices}, count);
                if (fvf == 0x144) Assemble(c, type, VertexReader<0x144, true>{base, indices}, count);
                if (fvf == 0x2C4) Assemble(c, type, VertexReader<0x2C4, true>{base, indices}, count);
            } else {
                if (fvf == 0x44) Assemble(c, type, VertexReader<0x44, false>{base, nullptr}, count);
                if (fvf == 0x144) Assemble(c, type, VertexReader<0x144, false>{base, nullptr}, count);
                if (fvf == 0x2C4) Assemble(c, type, VertexReader<0x2C4, false>{base, nullptr}, count);
            }
        } catch (const std::bad_alloc&) {
            // The rasteriser's scratch rows could not grow: the draw stops where it was.
            return DDERR_OUTOFMEMORY;
        }
        return D3D_OK;
    }

    bool SnapshotTarget(const PixelView& target, PixelView* view)
    {
        // pitch × height bytes of the locked target go into a buffer kept across draws, grown only
        // when too small. The view is the target's, with pixels pointing at the copy; for example,
        // pitch 1280 and height 480 need 614400 bytes.
        const std::size_t size = static_cast<std::size_t>(target.pitch) * static_cast<std::size_t>(target.height);
        if (target.pixels == nullptr || target.pitch <= 0) return false;
        if (snapshotSize_ < size) {
            snapshot_.reset(new (std::nothrow) std::uint8_t[size]);
            // A failed growth records size 0, so the next snapshot tries to allocate again.
            snapshotSize_ = snapshot_ != nullptr ? size : 0;
            if (snapshot_ == nullptr) return false;
        }
        std::memcpy(snapshot_.get(), target.pixels, size);
        *view = target;
        view->pixels = snapshot_.get();
        return true;
    }

    IDirectDrawSurface7* target_;
    // Indexed directly by render-state number.
    DWORD rs_[256];
    Stage stages_[8];
    D3DVIEWPORT7 viewport_{};
    D3DMATRIX transforms_[7]{};
    // Kept between draws; texturesFilled_ and depthFilled_ say which parts Draw must clear before
    // reuse.
    DrawContext context_;
    unsigned texturesFilled_ = 0;  // bit s: context_.textures[s] was written by the last draw
    bool depthFilled_ = false;
    std::unique_ptr<std::uint8_t[]> snapshot_;  // a target's pixels while it is also a texture
    std::size_t snapshotSize_ = 0;
};

class Direct3D final : public RefCounted<IDirect3D7> {
public:
    // Holds a reference on the DirectDraw object it was made from for its whole life.
    explicit Direct3D(IDirectDraw7* owner) : owner_(owner) { owner_->AddRef(); }
    ~Direct3D() override { owner_->Release(); }

    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, void* context) override
    {
        if (callback == nullptr) return D3DERR_INVALIDCALL;
        // Reports the one device, or nothing at all when g_reportDevice is 0. The callback's
        // return value is ignored, and the strings are passed as writable copies.
        if (g_reportDevice == 0) return D3D_OK;
        D3DDEVICEDESC7 desc = DeviceDescription();
        char description[] = "Software rasteriser over memory surfaces";
        char name[] = "Zarvo T&L HAL";
        callback(description, name, &desc, context);
        return D3D_OK;
    }

    HRESULT EnumZBufferFormats(REFCLSID device, LPD3DENUMPIXELFORMATSCALLBACK callback, void* context) override
    {
        if (callback == nullptr) return D3DERR_INVALIDCALL;
        // Other device ids get no formats but still succeed.
        if (!(device == IID_IDirect3DHALDevice) && !(device == IID_IDirect3DTnLHalDevice)) return D3D_OK;
        DDPIXELFORMAT f{};
        f.dwSize = sizeof f;
        f.dwFlags = DDPF_ZBUFFER;
        f.dwZBufferBitDepth = 16;
        f.dwZBitMask = 0xFFFF;
        callback(&f, context);
        return D3D_OK;
    }

    HRESULT CreateDevice(REFCLSID device, IDirectDrawSurface7* target, IDirect3DDevice7** out) override
    {
        if (out == nullptr) return D3DERR_INVALIDCALL;
        *out = nullptr;
        if (target == nullptr || g_reportDevice == 0) return D3DERR_INVALIDCALL;
        if (!(device == IID_IDirect3DHALDevice) && !(device == IID_IDirect3DTnLHalDevice)) return D3DERR_INVALIDCALL;
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        if (target->GetSurfaceDesc(&desc) != DD_OK) return D3DERR_INVALIDCALL;
        // The target is checked with the same format test as SetRenderTarget before a device is
        // made.
        PixelView probe;
        if (!DescribeFormat(desc.ddpfPixelFormat, &probe)) return D3DERR_INVALIDCALL;
        *out = new Device(target);
        return D3D_OK;
    }

private:
    IDirectDraw7* owner_;
};

HRESULT MakeDirect3D(IDirectDraw7* owner, void** out)
{
    *out = static_cast<IDirect3D7*>(new Direct3D(owner));
    return S_OK;
}

} // namespace

void InstallSoftwareDirect3D(int reportDevice)
{
    // Any nonzero value is stored as 1. RemoveSoftwareDirect3D undoes the install by passing null.
    g_reportDevice = reportDevice != 0 ? 1 : 0;
    SetDirect3DFactory(MakeDirect3D);
}

void RemoveSoftwareDirect3D()
{
    SetDirect3DFactory(nullptr);
}

long long GetDirect3DDrawCallCount()
{
    return g_drawCalls;
}

long long GetDirect3DRejectedTriangleCount()
{
    return g_counters.rejected;
}
