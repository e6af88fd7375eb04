// The software device's pixel rules: pixel centres on integers, the top-left
// fill rule on positions snapped to 1/256 pixel, flat colours from a
// primitive's first vertex, lines without their last pixel, point and
// bilinear sampling, the stage combiner, alpha test, key, depth and blending.
// Each draw's span routines are chosen once, from the tables of
// raster_sse2.cpp and raster_avx2.cpp or the scalar loop here (Decide).
#include "platform/d3d/raster.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/d3d/raster_span.h"
#include "platform/kernel/nodestroy.h"
#include "platform/simd/isa.h"
#include "platform/simd/vec128.h"

namespace d3dsoft {

RasterCounters g_counters;

namespace {

// A thread's scratch, freed when the thread ends. The thread that ends the
// process loses its locals before the program's own static destructors run,
// and those may still draw: such a late draw makes a fresh one, which the
// process keeps to its end. Site tells apart scratch of the same type.
template <typename T, int Site>
T& ThreadScratch()
{
    struct Release {
        T** held;
        ~Release()
        {
            delete *held;
            *held = nullptr;
        }
    };
    thread_local T* scratch = nullptr;
    if (scratch == nullptr) [[unlikely]] {
        scratch = new T();
        thread_local Release release{&scratch};
    }
    return *scratch;
}

} // namespace

const ProductTable& Products()
{
    static const ProductTable table = [] {
        ProductTable t;
        for (int a = 0; a < 256; ++a)
            for (int b = 0; b < 256; ++b) t.v[a][b] = static_cast<std::uint8_t>(Mul(a, b));
        return t;
    }();
    return table;
}

double* ColumnSums(std::size_t n)
{
    std::vector<double>& sums = ThreadScratch<std::vector<double>, 0>();
    Reserve(&sums, n);
    return sums.data();
}

namespace {

DWORD Encode(const PixelView& v, const C& c)
{
    const int ch[4] = {c.b, c.g, c.r, c.a};
    DWORD raw = v.spare;
    for (int i = 0; i < 4; ++i) {
        if (v.bits[i] == 0) continue;
        DWORD x = static_cast<DWORD>(ch[i]);
        x = v.bits[i] >= 8 ? x << (v.bits[i] - 8) : x >> (8 - v.bits[i]);
        raw |= (x << v.shift[i]) & v.mask[i];
    }
    return raw;
}

void WriteRaw(const PixelView& v, int x, int y, DWORD raw)
{
    std::uint8_t* p = v.pixels + static_cast<std::ptrdiff_t>(y) * v.pitch + x * v.bytes;
    if (v.bytes == 2) {
        const std::uint16_t w = static_cast<std::uint16_t>(raw);
        std::memcpy(p, &w, 2);
    } else {
        std::memcpy(p, &raw, 4);
    }
}

int Address(long long i, int n, DWORD mode)
{
    if (mode == D3DTADDRESS_WRAP) return static_cast<int>(((i % n) + n) % n);
    if (mode == D3DTADDRESS_MIRROR) {
        long long m = ((i % (2LL * n)) + 2LL * n) % (2LL * n);
        return static_cast<int>(m < n ? m : 2LL * n - 1 - m);
    }
    return static_cast<int>(std::clamp<long long>(i, 0, n - 1));
}

long long FloorToLong(double v)
{
    if (!(v > -1e15)) return -1000000000000000LL;
    if (v > 1e15) return 1000000000000000LL;
    // Inside the limits the value's whole part is exact, so truncating and stepping down
    // below a negative fraction floors without a library call.
    const long long i = static_cast<long long>(v);
    return i - (static_cast<double>(i) > v ? 1 : 0);
}

// One texel lookup; *keyed reports a point sample equal to the key.
C Sample(const PixelView& t, const Stage& s, double u, double v, bool* keyed)
{
    if (s.magFilter != D3DTFG_LINEAR) {
        const int x = Address(FloorToLong(u * t.width), t.width, s.address);
        const int y = Address(FloorToLong(v * t.height), t.height, s.address);
        const DWORD raw = ReadRaw(t, x, y);
        if (t.hasKey && (raw & t.colourMask) == (t.key & t.colourMask)) *keyed = true;
        return Decode(t, raw);
    }
    const double sx = u * t.width - 0.5, sy = v * t.height - 0.5;
    const long long ix = FloorToLong(sx), iy = FloorToLong(sy);
    const int fx = static_cast<int>((sx - static_cast<double>(ix)) * 256.0);
    const int fy = static_cast<int>((sy - static_cast<double>(iy)) * 256.0);
    const int x0 = Address(ix, t.width, s.address), x1 = Address(ix + 1, t.width, s.address);
    const int y0 = Address(iy, t.height, s.address), y1 = Address(iy + 1, t.height, s.address);
    const C c00 = Decode(t, ReadRaw(t, x0, y0)), c10 = Decode(t, ReadRaw(t, x1, y0));
    const C c01 = Decode(t, ReadRaw(t, x0, y1)), c11 = Decode(t, ReadRaw(t, x1, y1));
    auto mix = [&](int a, int b, int c, int d) {
        const int top = a * (256 - fx) + b * fx;
        const int bottom = c * (256 - fx) + d * fx;
        return (top * (256 - fy) + bottom * fy + 32768) >> 16;
    };
    return C{mix(c00.b, c10.b, c01.b, c11.b), mix(c00.g, c10.g, c01.g, c11.g), mix(c00.r, c10.r, c01.r, c11.r),
             mix(c00.a, c10.a, c01.a, c11.a)};
}

struct Fragment {
    double u[2], v[2];
    double z;
    C diffuse, specular;
};

C Argument(DWORD arg, const C& diffuse, const C& current, const C& texel, const C& factor, const C& specular)
{
    C c;
    switch (arg & 0xF) {
    case D3DTA_DIFFUSE: c = diffuse; break;
    case D3DTA_CURRENT: c = current; break;
    case D3DTA_TEXTURE: c = texel; break;
    case D3DTA_TFACTOR: c = factor; break;
    default: c = specular; break;
    }
    if (arg & D3DTA_COMPLEMENT) c = C{255 - c.b, 255 - c.g, 255 - c.r, 255 - c.a};
    if (arg & 0x20) c.b = c.g = c.r = c.a;
    return c;
}

int Operate(DWORD op, int a1, int a2, int diffuseAlpha, int currentAlpha)
{
    switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return Mul(a1, a2);
    case D3DTOP_MODULATE2X: return std::min(255, Mul(a1, a2) * 2);
    case D3DTOP_MODULATE4X: return std::min(255, Mul(a1, a2) * 4);
    case D3DTOP_ADD: return std::min(255, a1 + a2);
    case D3DTOP_SUBTRACT: return std::max(0, a1 - a2);
    case D3DTOP_BLENDDIFFUSEALPHA: return Mul(a1, diffuseAlpha) + Mul(a2, 255 - diffuseAlpha);
    case D3DTOP_BLENDCURRENTALPHA: return Mul(a1, currentAlpha) + Mul(a2, 255 - currentAlpha);
    default: return a1;
    }
}

// The band of Compare(func, alpha, ref) over alphas 0..255.
AlphaBand BandOf(DWORD func, DWORD ref)
{
    const int r = static_cast<int>(ref);
    switch (func) {
    case D3DCMP_NEVER: return AlphaBand{1, 0, false};
    case D3DCMP_LESS: return AlphaBand{0, r - 1, false};
    case D3DCMP_EQUAL: return AlphaBand{r, r, false};
    case D3DCMP_LESSEQUAL: return AlphaBand{0, r, false};
    case D3DCMP_GREATER: return AlphaBand{r + 1, 255, false};
    case D3DCMP_NOTEQUAL: return AlphaBand{r, r, true};
    case D3DCMP_GREATEREQUAL: return AlphaBand{r, 255, false};
    default: return AlphaBand{0, 255, false};
    }
}

int Factor(DWORD f, int x, int k, const C& src, const C& dst)
{
    const int sk[4] = {src.b, src.g, src.r, src.a};
    const int dk[4] = {dst.b, dst.g, dst.r, dst.a};
    switch (f) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return x;
    case D3DBLEND_SRCCOLOR: return Mul(x, sk[k]);
    case D3DBLEND_INVSRCCOLOR: return Mul(x, 255 - sk[k]);
    case D3DBLEND_SRCALPHA: return Mul(x, src.a);
    case D3DBLEND_INVSRCALPHA: return Mul(x, 255 - src.a);
    case D3DBLEND_DESTALPHA: return Mul(x, dst.a);
    case D3DBLEND_INVDESTALPHA: return Mul(x, 255 - dst.a);
    case D3DBLEND_DESTCOLOR: return Mul(x, dk[k]);
    case D3DBLEND_INVDESTCOLOR: return Mul(x, 255 - dk[k]);
    default: return x;
    }
}

void Shade(const DrawContext& c, const Fragment& f, int px, int py)
{
    const DWORD* rs = c.renderStates;
    const DWORD tf = rs[D3DRENDERSTATE_TEXTUREFACTOR];
    const C factor{static_cast<int>(tf & 0xFF), static_cast<int>((tf >> 8) & 0xFF),
                   static_cast<int>((tf >> 16) & 0xFF), static_cast<int>(tf >> 24)};
    C current = f.diffuse;
    bool keyed = false;
    for (int s = 0; s < 8; ++s) {
        const Stage& st = c.stages[s];
        if (st.colorOp == D3DTOP_DISABLE) break;
        C texel{255, 255, 255, 255};
        if (c.textures[s].pixels != nullptr) {
            const int set = st.texCoordIndex < 2 ? static_cast<int>(st.texCoordIndex) : 0;
            texel = Sample(c.textures[s], st, f.u[set], f.v[set], &keyed);
        }
        const C c1 = Argument(st.colorArg1, f.diffuse, current, texel, factor, f.specular);
        const C c2 = Argument(st.colorArg2, f.diffuse, current, texel, factor, f.specular);
        C next;
        next.b = Operate(st.colorOp, c1.b, c2.b, f.diffuse.a, current.a);
        next.g = Operate(st.colorOp, c1.g, c2.g, f.diffuse.a, current.a);
        next.r = Operate(st.colorOp, c1.r, c2.r, f.diffuse.a, current.a);
        if (st.alphaOp == D3DTOP_DISABLE) {
            next.a = current.a;
        } else {
            const int a1 = Argument(st.alphaArg1, f.diffuse, current, texel, factor, f.specular).a;
            const int a2 = Argument(st.alphaArg2, f.diffuse, current, texel, factor, f.specular).a;
            next.a = Operate(st.alphaOp, a1, a2, f.diffuse.a, current.a);
        }
        current = next;
    }
    if (keyed && rs[D3DRENDERSTATE_COLORKEYENABLE] != 0) return;
    if (rs[D3DRENDERSTATE_ALPHATESTENABLE] != 0 &&
        !Compare(rs[D3DRENDERSTATE_ALPHAFUNC], static_cast<DWORD>(current.a), rs[D3DRENDERSTATE_ALPHAREF] & 0xFF))
        return;
    if (c.depth.pixels != nullptr && rs[D3DRENDERSTATE_ZENABLE] != 0) {
        const double z = std::clamp(f.z, 0.0, 1.0);
        const DWORD z16 = static_cast<DWORD>(z * 65535.0 + 0.5);
        if (!Compare(rs[D3DRENDERSTATE_ZFUNC], z16, ReadRaw(c.depth, px, py))) return;
        if (rs[D3DRENDERSTATE_ZWRITEENABLE] != 0) WriteRaw(c.depth, px, py, z16);
    }
    C out = current;
    if (rs[D3DRENDERSTATE_ALPHABLENDENABLE] != 0) {
        const C dst = Decode(c.target, ReadRaw(c.target, px, py));
        const int sk[4] = {current.b, current.g, current.r, current.a};
        const int dk[4] = {dst.b, dst.g, dst.r, dst.a};
        int o[4];
        for (int k = 0; k < 4; ++k) {
            o[k] = std::min(255, Factor(rs[D3DRENDERSTATE_SRCBLEND], sk[k], k, current, dst) +
                                     Factor(rs[D3DRENDERSTATE_DESTBLEND], dk[k], k, current, dst));
        }
        out = C{o[0], o[1], o[2], o[3]};
    }
    WriteRaw(c.target, px, py, Encode(c.target, out));
    ++g_counters.pixels;
}
// The usual blends the span code and plain lines draw; false for any other.
bool BlendOf(const DWORD* rs, SpanBlend* blend)
{
    *blend = SpanBlend::Replace;
    if (rs[D3DRENDERSTATE_ALPHABLENDENABLE] == 0) return true;
    const DWORD sb = rs[D3DRENDERSTATE_SRCBLEND], db = rs[D3DRENDERSTATE_DESTBLEND];
    if (sb == D3DBLEND_SRCALPHA && db == D3DBLEND_INVSRCALPHA) *blend = SpanBlend::Alpha;
    else if (sb == D3DBLEND_SRCALPHA && db == D3DBLEND_ONE) *blend = SpanBlend::Add;
    else return false;
    return true;
}

// The draw's span setup: the common single-stage case, decided once per draw.
FastSetup DecideFast(const DrawContext& c)
{
    FastSetup f;
    const DWORD* rs = c.renderStates;
    const Stage& s0 = c.stages[0];
    const PixelView& t = c.textures[0];
    const PixelView& d = c.target;
    if (c.stages[1].colorOp != D3DTOP_DISABLE || t.pixels == nullptr) return f;
    if (s0.magFilter == D3DTFG_LINEAR || s0.address != D3DTADDRESS_CLAMP || s0.texCoordIndex != 0) return f;
    if (rs[D3DRENDERSTATE_SHADEMODE] != D3DSHADE_FLAT) return f;
    if (c.depth.pixels != nullptr && rs[D3DRENDERSTATE_ZENABLE] != 0) return f;
    if (d.bytes != 4 || d.mask[0] != 0xFF || d.mask[1] != 0xFF00 || d.mask[2] != 0xFF0000 || d.mask[3] != 0) return f;
    if (s0.colorArg1 != D3DTA_TEXTURE) return f;
    if (s0.colorOp == D3DTOP_MODULATE && s0.colorArg2 == D3DTA_DIFFUSE) {
        f.modColour = true;
    } else if (s0.colorOp != D3DTOP_SELECTARG1) {
        return f;
    }
    if (s0.alphaOp == D3DTOP_DISABLE || (s0.alphaOp == D3DTOP_SELECTARG2 && s0.alphaArg2 == D3DTA_DIFFUSE) ||
        (s0.alphaOp == D3DTOP_SELECTARG1 && s0.alphaArg1 == D3DTA_DIFFUSE)) {
        f.alphaFrom = AlphaSource::Diffuse;
    } else if (s0.alphaOp == D3DTOP_SELECTARG1 && s0.alphaArg1 == D3DTA_TEXTURE) {
        f.alphaFrom = AlphaSource::Texel;
    } else if (s0.alphaOp == D3DTOP_MODULATE && s0.alphaArg1 == D3DTA_TEXTURE && s0.alphaArg2 == D3DTA_DIFFUSE) {
        f.alphaFrom = AlphaSource::TexelTimesDiffuse;
    } else {
        return f;
    }
    if (!BlendOf(rs, &f.blend)) return f;
    f.key = rs[D3DRENDERSTATE_COLORKEYENABLE] != 0 && t.hasKey;
    f.alphaTest = rs[D3DRENDERSTATE_ALPHATESTENABLE] != 0;
    f.alphaFunc = rs[D3DRENDERSTATE_ALPHAFUNC];
    f.alphaRef = rs[D3DRENDERSTATE_ALPHAREF] & 0xFF;
    f.band = BandOf(f.alphaFunc, f.alphaRef);
    f.ok = true;
    return f;
}

// Whether the draw's lines are flat and untextured, into a 32-bit target in one of the usual
// blends (*blend): a line's colour is then the first vertex's whatever the pixel, so only the
// blend is left per pixel.
bool PlainLines(const DrawContext& c, SpanBlend* blend)
{
    const DWORD* rs = c.renderStates;
    const Stage& s0 = c.stages[0];
    const PixelView& d = c.target;
    if (rs[D3DRENDERSTATE_SHADEMODE] != D3DSHADE_FLAT || rs[D3DRENDERSTATE_ALPHATESTENABLE] != 0) return false;
    if (c.depth.pixels != nullptr && rs[D3DRENDERSTATE_ZENABLE] != 0) return false;
    if (d.bytes != 4 || d.mask[0] != 0xFF || d.mask[1] != 0xFF00 || d.mask[2] != 0xFF0000 || d.mask[3] != 0) return false;
    const bool colourFromDiffuse = (s0.colorOp == D3DTOP_SELECTARG2 && s0.colorArg2 == D3DTA_DIFFUSE) ||
                                   (s0.colorOp == D3DTOP_SELECTARG1 && s0.colorArg1 == D3DTA_DIFFUSE);
    const bool alphaFromDiffuse = s0.alphaOp == D3DTOP_DISABLE ||
                                  (s0.alphaOp == D3DTOP_SELECTARG2 && s0.alphaArg2 == D3DTA_DIFFUSE) ||
                                  (s0.alphaOp == D3DTOP_SELECTARG1 && s0.alphaArg1 == D3DTA_DIFFUSE);
    if (!colourFromDiffuse || !alphaFromDiffuse || c.stages[1].colorOp != D3DTOP_DISABLE) return false;
    return BlendOf(rs, blend);
}

// One row of a triangle in the fast case; u and v come from the same plane
// formula as every other pixel.
template <SpanBlend Blend, AlphaSource AlphaFrom, bool Modulate>
void SpanFastRow(const DrawContext& c, const FastSetup& f, const C& diffuse, const double* pu, const double* pv,
                 double x0, double yTerm, long long from, long long to, int py, const int* columns)
{
    const PixelView& t = c.textures[0];
    const bool direct = Bgra32(t);
    const bool texAlpha = t.bits[3] != 0;
    std::uint8_t* row = c.target.pixels + static_cast<std::ptrdiff_t>(py) * c.target.pitch;
    const auto& T = Products().v;
    // A row along which v does not change reads one texture row.
    const bool rowConstant = pv[1] == 0.0;
    const int rowTy = TexelIndex((pv[0] + pv[1] * 0.0 + pv[2] * yTerm) * t.height, t.height);
    for (long long px = from; px <= to; ++px) {
        const double dxp = static_cast<double>(px) - x0;
        // The same sums as the general path: f0 + dx * (px - x0) + dy * (py - y0).
        const int tx = columns != nullptr ? columns[px] : TexelIndex((pu[0] + pu[1] * dxp + pu[2] * yTerm) * t.width, t.width);
        const int ty = rowConstant ? rowTy : TexelIndex((pv[0] + pv[1] * dxp + pv[2] * yTerm) * t.height, t.height);
        const DWORD raw = ReadRaw(t, tx, ty);
        if (f.key && (raw & t.colourMask) == (t.key & t.colourMask)) continue;
        int r, g, b, ta;
        if (direct) {
            b = static_cast<int>(raw & 0xFF);
            g = static_cast<int>((raw >> 8) & 0xFF);
            r = static_cast<int>((raw >> 16) & 0xFF);
            ta = texAlpha ? static_cast<int>(raw >> 24) : 255;
        } else {
            const C tex = Decode(t, raw);
            r = tex.r, g = tex.g, b = tex.b, ta = tex.a;
        }
        if (Modulate) {
            r = T[r][diffuse.r];
            g = T[g][diffuse.g];
            b = T[b][diffuse.b];
        }
        const int a = AlphaFrom == AlphaSource::Diffuse ? diffuse.a : AlphaFrom == AlphaSource::Texel ? ta : T[ta][diffuse.a];
        if (f.alphaTest && !Compare(f.alphaFunc, static_cast<DWORD>(a), f.alphaRef)) continue;
        std::uint8_t* p = row + px * 4;
        if (Blend == SpanBlend::Alpha) {
            const auto& A = T[a];
            const auto& IA = T[255 - a];
            b = std::min(255, A[b] + IA[p[0]]);
            g = std::min(255, A[g] + IA[p[1]]);
            r = std::min(255, A[r] + IA[p[2]]);
        } else if (Blend == SpanBlend::Add) {
            const auto& A = T[a];
            b = std::min(255, A[b] + p[0]);
            g = std::min(255, A[g] + p[1]);
            r = std::min(255, A[r] + p[2]);
        }
        const DWORD out = c.target.spare | static_cast<DWORD>(r) << 16 | static_cast<DWORD>(g) << 8 | static_cast<DWORD>(b);
        std::memcpy(p, &out, 4);
    }
    g_counters.pixels += to - from + 1;
}

// The scalar span loop: each row as SpanFastRow draws it.
template <SpanBlend Blend, AlphaSource AlphaFrom, bool Modulate>
void SpanFast(const DrawContext& c, const SpanRun& run)
{
    long long from = run.from, to = run.to;
    for (int py = run.pyFirst; py <= run.pyLast; ++py) {
        if (run.ranges != nullptr) {
            from = run.ranges[2 * (py - run.pyFirst)];
            to = run.ranges[2 * (py - run.pyFirst) + 1];
            if (from > to) continue;
        }
        SpanFastRow<Blend, AlphaFrom, Modulate>(c, c.decision.fast, run.diffuse, run.pu, run.pv, run.x0,
                                                static_cast<double>(py) - run.y0, from, to, py, run.columns);
    }
}


// The scalar loops of every blend, source alpha and modulation.
constexpr int kScalarSpans = 3 * 3 * 2;
template <int... I>
constexpr std::array<SpanFn, kScalarSpans> MakeScalarSpans(std::integer_sequence<int, I...>)
{
    return {SpanFast<static_cast<SpanBlend>(I / 6), static_cast<AlphaSource>(I / 2 % 3), I % 2 != 0>...};
}
constexpr std::array<SpanFn, kScalarSpans> kSpansScalar = MakeScalarSpans(std::make_integer_sequence<int, kScalarSpans>{});

int BestSpanLevel()
{
    switch (simd::HostIsaLevel()) {
    case IsaLevel::Avx2: return 2;
    case IsaLevel::Sse2: return 1;
    default: return 0;
    }
}

const int kBestSpanLevel = BestSpanLevel();
int g_spanLevel = kBestSpanLevel;

// How a draw's texture is laid out, as the span loops read it.
enum class TexelLayout : std::uint8_t { Bgra32, Table16, Other };

// What a draw's span routine depends on besides the shape of each primitive.
struct SpanKey {
    int level;  // 0 scalar, 1 SSE2, 2 AVX2
    SpanBlend blend;
    AlphaSource alpha;
    bool texAlpha;  // the texture has an alpha channel
    bool key;
    bool alphaTest;
    bool modulate;  // the texel's colour times the diffuse colour
    TexelLayout layout;
};

// The one place span routines are chosen: for each shape class, the scalar loop, or a vector
// loop of the level's table by the way the shape's texels are found.
void ChooseSpans(const SpanKey& k, SpanFn spans[kShapeClasses])
{
    if (k.level <= 0) {
        const SpanFn scalar =
            kSpansScalar[(static_cast<int>(k.blend) * 3 + static_cast<int>(k.alpha)) * 2 + (k.modulate ? 1 : 0)];
        for (int s = 0; s < kShapeClasses; ++s) spans[s] = scalar;
        return;
    }
    const LoopAlpha alpha = k.alpha == AlphaSource::Diffuse || !k.texAlpha ? LoopAlpha::Fixed
                            : k.alpha == AlphaSource::Texel               ? LoopAlpha::Texel
                                                                          : LoopAlpha::TexelTimesDiffuse;
    const SpanFn* const row = (k.level >= 2 ? kSpansAvx2 : kSpansSse2).at +
                              VectorSpanIndex(k.blend, k.key ? SpanDrop::Any : k.alphaTest ? SpanDrop::Test : SpanDrop::None, alpha,
                                              TexelMode{});
    auto at = [&](TexelMode mode) { return row[static_cast<int>(mode)]; };
    switch (k.layout) {
    case TexelLayout::Bgra32:
        spans[static_cast<int>(ShapeClass::Turned)] = at(TexelMode::Turned);
        spans[static_cast<int>(ShapeClass::Columns)] = at(TexelMode::Columns);
        spans[static_cast<int>(ShapeClass::UnitColumns)] = at(TexelMode::Unit);
        break;
    case TexelLayout::Table16:
        spans[static_cast<int>(ShapeClass::Turned)] = at(TexelMode::Fetch);
        spans[static_cast<int>(ShapeClass::Columns)] = spans[static_cast<int>(ShapeClass::UnitColumns)] =
            at(TexelMode::Table16);
        break;
    case TexelLayout::Other:
        for (int s = 0; s < kShapeClasses; ++s) spans[s] = at(TexelMode::Fetch);
        break;
    }
}

// TexelIndex((a + b * (i - origin)) * n, n) for i = first..last, into out[0..last - first].
void IndexRun(double a, double b, double origin, int n, long long first, long long last, int* out)
{
    if (g_spanLevel >= 2) {
        IndexRunAvx2(a, b, origin, n, first, last, out);
        return;
    }
    for (long long i = first; i <= last; ++i) out[i - first] = TexelIndex((a + b * (static_cast<double>(i) - origin)) * n, n);
}

} // namespace

void Decide(DrawContext* c, bool lines)
{
    DrawDecision& d = c->decision;
    d.plainLines = lines && PlainLines(*c, &d.lineBlend);
    d.fast = g_spanLevel >= 0 ? DecideFast(*c) : FastSetup{};
    if (!d.fast.ok) return;
    const PixelView& t = c->textures[0];
    const SpanKey key{g_spanLevel,
                      d.fast.blend,
                      d.fast.alphaFrom,
                      t.bits[3] != 0,
                      d.fast.key,
                      d.fast.alphaTest,
                      d.fast.modColour,
                      Bgra32(t)                                 ? TexelLayout::Bgra32
                      : t.bytes == 2 && t.decode != nullptr ? TexelLayout::Table16
                                                                : TexelLayout::Other};
    ChooseSpans(key, d.spans);
}

namespace {

C ColourOf(const std::uint8_t* bgra)
{
    return C{bgra[0], bgra[1], bgra[2], bgra[3]};
}

// A linear attribute over a triangle, evaluated the same way at every pixel.
struct Plane {
    double f0 = 0, dx = 0, dy = 0;
};

// A triangle's attribute planes from its snapped positions, taken in the order
// the vertices were given: every caller makes them by the same sums, so they agree to the bit.
struct PlaneFrame {
    double px0, py0, ex1, ey1, ex2, ey2, det;
    PlaneFrame(const long long X[3], const long long Y[3])
        : px0(X[0] / 256.0), py0(Y[0] / 256.0), ex1(X[1] / 256.0 - px0), ey1(Y[1] / 256.0 - py0),
          ex2(X[2] / 256.0 - px0), ey2(Y[2] / 256.0 - py0), det(ex1 * ey2 - ex2 * ey1)
    {
    }
    Plane Of(double f0, double f1, double f2) const
    {
        Plane p;
        p.f0 = f0;
        p.dx = ((f1 - f0) * ey2 - (f2 - f0) * ey1) / det;
        p.dy = ((f2 - f0) * ex1 - (f1 - f0) * ex2) / det;
        return p;
    }
};

// Positions beyond this many pixels are not drawn; the integer edge sums stay exact below it.
constexpr double kPositionLimit = 1048576.0;

long long Snap(float v)
{
    const double x = static_cast<double>(v) * 256.0 + 0.5;
    // Below 2^52 the whole part is exact: truncating and stepping down below a negative
    // fraction floors without a library call.
    if (!(std::fabs(x) < 4503599627370496.0)) return static_cast<long long>(std::floor(x));
    const long long i = static_cast<long long>(x);
    return i - (static_cast<double>(i) > x ? 1 : 0);
}

bool Gouraud(const DrawContext& c)
{
    return c.renderStates[D3DRENDERSTATE_SHADEMODE] != D3DSHADE_FLAT;
}

int ColourChannel(double v)
{
    return static_cast<int>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

} // namespace

int SetSpanLevel(int level)
{
    g_spanLevel = std::clamp(level, -1, kBestSpanLevel);
    return g_spanLevel;
}

namespace {

// Every value of a 16-bit layout in BGRA, as Decode gives it: built once per layout and kept.
const std::uint32_t* BuildDecodeTable(const PixelView& v)
{
    struct Entry {
        DWORD mask[4];
        std::unique_ptr<std::uint32_t[]> table;
    };
    static std::mutex lock;
    static NoDestroy<std::vector<Entry>> tables;
    const std::lock_guard<std::mutex> hold(lock);
    for (const Entry& e : *tables)
        if (std::memcmp(e.mask, v.mask, sizeof e.mask) == 0) return e.table.get();
    Entry e;
    std::memcpy(e.mask, v.mask, sizeof e.mask);
    e.table = std::make_unique<std::uint32_t[]>(65536);
    // Each channel's values widened once, as Decode widens them.
    std::vector<std::uint32_t> widened[4];
    for (int i = 0; i < 4; ++i) {
        const DWORD top = v.bits[i] == 0 ? 0 : (v.mask[i] & 0xFFFF) >> v.shift[i];
        widened[i].resize(top + 1);
        for (DWORD x = 0; x <= top; ++x) {
            const int w = v.bits[i] == 0 ? (i == 3 ? 255 : 0) : Widen(x, v.bits[i]);
            widened[i][x] = static_cast<std::uint32_t>(w) << (8 * i);
        }
    }
    // A channel's index is what the low byte gives plus what the high byte gives (their mask
    // bits are apart). Channels inside one byte fold into a part per byte value, so most
    // entries cost two reads; a channel across both bytes adds its own.
    std::uint32_t lowPart[256] = {}, highPart[256] = {};
    std::vector<int> across;
    std::vector<std::uint32_t> lowIndex[4], highIndex[4];
    for (int i = 0; i < 4; ++i) {
        const DWORD mask = v.bits[i] == 0 ? 0 : v.mask[i];
        lowIndex[i].resize(256);
        highIndex[i].resize(256);
        for (DWORD x = 0; x < 256; ++x) {
            lowIndex[i][x] = (x & mask) >> v.shift[i];
            highIndex[i][x] = ((x << 8) & mask) >> v.shift[i];
        }
        const bool low = (mask & 0xFF) != 0, high = (mask & 0xFF00) != 0;
        if (low && high) {
            across.push_back(i);
            continue;
        }
        for (DWORD x = 0; x < 256; ++x) {
            lowPart[x] |= high ? 0 : widened[i][lowIndex[i][x]];
            highPart[x] |= high ? widened[i][highIndex[i][x]] : 0;
        }
    }
    for (DWORD hi = 0; hi < 256; ++hi) {
        std::uint32_t* const row = e.table.get() + hi * 256;
        for (DWORD lo = 0; lo < 256; ++lo) row[lo] = lowPart[lo] | highPart[hi];
        for (const int i : across) {
            const std::uint32_t* const w = widened[i].data() + highIndex[i][hi];
            for (DWORD lo = 0; lo < 256; ++lo) row[lo] |= w[lowIndex[i][lo]];
        }
    }
    tables->push_back(std::move(e));
    return tables->back().table.get();
}

// The table, or null when memory runs out building it.
const std::uint32_t* DecodeTable(const PixelView& v)
{
    try {
        return BuildDecodeTable(v);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool DescribeLayout(const DDPIXELFORMAT& format, PixelView* view);

} // namespace

// Every draw locks and describes its surfaces, which share a few layouts: the last ones are kept.
bool DescribeFormat(const DDPIXELFORMAT& format, PixelView* view)
{
    if (format.dwRGBBitCount != 16 && format.dwRGBBitCount != 32) return false;
    struct Known {
        DWORD key[6];
        PixelView layout;
        bool ok;
    };
    static thread_local Known known[4];
    static thread_local int used = 0, next = 0;
    const DWORD key[6] = {format.dwRGBBitCount, format.dwFlags & DDPF_ALPHAPIXELS, format.dwBBitMask,
                          format.dwGBitMask,    format.dwRBitMask,                format.dwRGBAlphaBitMask};
    auto copyLayout = [](const PixelView& from, PixelView* to) {
        to->bytes = from.bytes;
        std::memcpy(to->mask, from.mask, sizeof to->mask);
        std::memcpy(to->shift, from.shift, sizeof to->shift);
        std::memcpy(to->bits, from.bits, sizeof to->bits);
        to->spare = from.spare;
        to->colourMask = from.colourMask;
        to->decode = from.decode;
    };
    for (int i = 0; i < used; ++i) {
        if (std::memcmp(known[i].key, key, sizeof key) == 0) {
            copyLayout(known[i].layout, view);
            return known[i].ok;
        }
    }
    Known& k = known[next];
    next = (next + 1) % 4;
    used = std::min(used + 1, 4);
    std::memcpy(k.key, key, sizeof key);
    k.layout = PixelView{};
    k.ok = DescribeLayout(format, &k.layout);
    if (k.ok && k.layout.bytes == 2) k.layout.decode = DecodeTable(k.layout);
    if (k.ok && k.layout.bytes == 2 && k.layout.decode == nullptr) {
        // Out of memory: this draw fails, and the layout is not remembered so a later one tries again.
        k.key[0] = ~DWORD{0};
        k.ok = false;
    }
    copyLayout(k.layout, view);
    return k.ok;
}

namespace {

bool DescribeLayout(const DDPIXELFORMAT& format, PixelView* view)
{
    view->bytes = static_cast<int>(format.dwRGBBitCount / 8);
    const DWORD masks[4] = {format.dwBBitMask, format.dwGBitMask, format.dwRBitMask,
                            (format.dwFlags & DDPF_ALPHAPIXELS) ? format.dwRGBAlphaBitMask : 0u};
    DWORD used = 0;
    for (int i = 0; i < 4; ++i) {
        DWORD m = masks[i];
        view->mask[i] = m;
        view->shift[i] = 0;
        view->bits[i] = 0;
        if (m == 0) continue;
        while (((m >> view->shift[i]) & 1) == 0) ++view->shift[i];
        while (view->shift[i] + view->bits[i] < 32 && ((m >> (view->shift[i] + view->bits[i])) & 1) != 0)
            ++view->bits[i];
        used |= m;
    }
    const DWORD all = format.dwRGBBitCount == 32 ? 0xFFFFFFFFu : 0xFFFFu;
    view->spare = all & ~used;
    view->colourMask = masks[0] | masks[1] | masks[2];
    return view->bits[0] > 0 && view->bits[1] > 0 && view->bits[2] > 0;
}

} // namespace

void DrawTriangle(const DrawContext& c, const Vertex& a, const Vertex& b, const Vertex& d)
{
    ++g_counters.triangles;
    const Vertex* v[3] = {&a, &b, &d};
    for (const Vertex* p : v) {
        if (!(std::fabs(p->x) < kPositionLimit) || !(std::fabs(p->y) < kPositionLimit)) {
            ++g_counters.rejected;
            return;
        }
    }
    long long X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = Snap(v[i]->x);
        Y[i] = Snap(v[i]->y);
    }
    const long long area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    const DWORD cull = c.renderStates[D3DRENDERSTATE_CULLMODE];
    if (area == 0 || (cull == D3DCULL_CCW && area < 0) || (cull == D3DCULL_CW && area > 0)) {
        ++g_counters.rejected;
        return;
    }
    int order[3] = {0, 1, 2};
    if (area < 0) std::swap(order[1], order[2]);

    long long minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    long long minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    auto ceilDiv = [](long long n) { return n >= 0 ? (n + 255) / 256 : -((-n) / 256); };
    auto floorDiv = [](long long n) { return n >= 0 ? n / 256 : -((-n + 255) / 256); };
    const long long x0 = std::max<long long>(ceilDiv(minX), c.clip.left);
    const long long x1 = std::min<long long>(floorDiv(maxX), c.clip.right - 1);
    const long long y0 = std::max<long long>(ceilDiv(minY), c.clip.top);
    const long long y1 = std::min<long long>(floorDiv(maxY), c.clip.bottom - 1);
    if (x0 > x1 || y0 > y1) return;

    struct Edge {
        long long ax, ay, dx, dy;
        long long bias;
    } edges[3];
    for (int e = 0; e < 3; ++e) {
        const int i = order[e], j = order[(e + 1) % 3];
        Edge& g = edges[e];
        g.ax = X[i];
        g.ay = Y[i];
        g.dx = X[j] - X[i];
        g.dy = Y[j] - Y[i];
        const bool topLeft = (g.dy == 0 && g.dx > 0) || g.dy < 0;
        g.bias = topLeft ? 0 : -1;
    }

    // Attribute planes, from the vertices in the order they were given.
    const PlaneFrame frame(X, Y);
    const double px0 = frame.px0, py0 = frame.py0;
    auto plane = [&](double f0, double f1, double f2) { return frame.Of(f0, f1, f2); };
    auto at = [&](const Plane& p, long long px, long long py) {
        return p.f0 + p.dx * (static_cast<double>(px) - px0) + p.dy * (static_cast<double>(py) - py0);
    };
    const Plane pu0 = plane(a.u[0], b.u[0], d.u[0]), pv0 = plane(a.v[0], b.v[0], d.v[0]);
    Fragment f{};
    f.diffuse = ColourOf(a.diffuse);
    f.specular = ColourOf(a.specular);

    const bool fast = c.decision.fast.ok;
    // When u does not change down the triangle, every row reads the same texel columns.
    std::vector<int>& columnCache = ThreadScratch<std::vector<int>, 1>();
    const int* columns = nullptr;
    bool unitColumns = false;
    if (fast && pu0.dy == 0.0 && x1 >= x0) {
        Reserve(&columnCache, static_cast<std::size_t>(x1 + 1));
        const int w = c.textures[0].width;
        bool unit = true;
        for (long long px = x0; px <= x1; ++px) {
            const int column = TexelIndex(at(pu0, px, y0) * w, w);
            if (px > x0 && column != columnCache[static_cast<std::size_t>(px - 1)] + 1) unit = false;
            columnCache[static_cast<std::size_t>(px)] = column;
        }
        columns = columnCache.data();
        unitColumns = unit;
    }
    // The span code takes the covered columns of every row in one call.
    std::vector<long long>& ranges = ThreadScratch<std::vector<long long>, 2>();
    if (fast) Reserve(&ranges, static_cast<std::size_t>(2 * (y1 - y0 + 1)));
    // The edge sums at the row's first column, one row down each time.
    long long eRow[3];
    for (int k = 0; k < 3; ++k) {
        const Edge& g = edges[k];
        eRow[k] = g.dx * (y0 * 256 - g.ay) - g.dy * (x0 * 256 - g.ax) + g.bias;
    }
    if (fast) {
        // The covered columns of every row for the span code. An edge whose sum e falls by s
        // each column to the right (s > 0) ends the row at x0 + floor(e / s); one whose sum
        // rises (s < 0) starts it at x0 + ceil(-e / -s); a level one (s = 0) takes all or none.
        // Outside those cases the same bounds hold or leave the range empty, so every row's
        // floor is carried down as a quotient and remainder instead of divided out.
        struct Bound {
            long long q, r, s, dq, dr;
            int side;  // -1 starts rows, 1 ends them, 0 level
        } bounds[3];
        auto divideDown = [](long long n, long long d, long long* q, long long* r) {
            *q = n / d;
            *r = n % d;
            if (*r < 0) {
                *r += d;
                --*q;
            }
        };
        // An edge bounds only the rows whose sample line it crosses: on any other row the two
        // edges that cross it meet the line strictly inside this one's half-plane, so it takes
        // nothing away there. Rows between vertex rows so take two edges, not three.
        long long firstRow[3], lastRow[3];
        for (int k = 0; k < 3; ++k) {
            const long long step = edges[k].dy * 256;
            Bound& b = bounds[k];
            b.side = step > 0 ? 1 : step < 0 ? -1 : 0;
            b.s = step > 0 ? step : step < 0 ? -step : 1;
            divideDown(edges[k].dx * 256, b.s, &b.dq, &b.dr);
            const long long ya = edges[k].ay, yb = edges[k].ay + edges[k].dy;
            firstRow[k] = std::max(y0, ceilDiv(std::min(ya, yb)));
            lastRow[k] = std::min(y1, floorDiv(std::max(ya, yb)));
        }
        // Bound k at row py, from the edge sum at that row's first column.
        auto startAt = [&](int k, long long py) {
            divideDown(eRow[k] + edges[k].dx * 256 * (py - y0), bounds[k].s, &bounds[k].q, &bounds[k].r);
        };
        // A bound one row down. Both remainders are below s, so one carry at most; taken without
        // a branch, which uneven slopes would make unpredictable.
        auto stepRow = [](Bound& e) __attribute__((always_inline)) {
            e.r += e.dr;
            const bool carry = e.r >= e.s;
            e.r -= carry ? e.s : 0;
            e.q += e.dq + (carry ? 1 : 0);
        };
        // The bounds are stepped in locals: the stores into the ranges could alias them.
        long long* const rangeOut = ranges.data();
        auto rowsOf = [&](long long first, long long last, auto... kept) __attribute__((always_inline)) {
            Bound b[sizeof...(kept)] = {*kept...};
            for (long long py = first; py <= last; ++py) {
                long long lo = x0, hi = x1;
#pragma GCC unroll 3
                for (Bound& e : b) {
                    if (e.side > 0) hi = std::min(hi, x0 + e.q);
                    else if (e.side < 0) lo = std::max(lo, x0 - e.q);
                    else if (e.q < 0) hi = x0 - 1;
                    stepRow(e);
                }
                rangeOut[2 * (py - y0)] = lo;
                rangeOut[2 * (py - y0) + 1] = hi;
            }
            int k = 0;
            ((*kept = b[k++]), ...);
        };
        auto startEndRows = [&](long long first, long long last, Bound* start, Bound* stop) __attribute__((always_inline)) {
            Bound a = *start, b = *stop;
            for (long long py = first; py <= last; ++py) {
                rangeOut[2 * (py - y0)] = std::max(x0, x0 - a.q);
                rangeOut[2 * (py - y0) + 1] = std::min(x1, x0 + b.q);
                stepRow(a);
                stepRow(b);
            }
            *start = a;
            *stop = b;
        };
        bool started[3] = {};
        for (long long py = y0; py <= y1;) {
            // The rows from py on that the same edges cross.
            int crossing[3];
            int n = 0;
            long long end = y1;
            for (int k = 0; k < 3; ++k) {
                if (firstRow[k] <= py && py <= lastRow[k]) {
                    crossing[n++] = k;
                    end = std::min(end, lastRow[k]);
                } else if (firstRow[k] > py) {
                    end = std::min(end, firstRow[k] - 1);
                }
            }
            if (n == 2) {
                for (int j = 0; j < 2; ++j)
                    if (!started[crossing[j]]) startAt(crossing[j], py), started[crossing[j]] = true;
                Bound* const first = &bounds[crossing[0]];
                Bound* const second = &bounds[crossing[1]];
                // The usual pair, one edge starting the rows and one ending them, without the
                // test of each edge's side at every row.
                if (first->side < 0 && second->side > 0) startEndRows(py, end, first, second);
                else if (first->side > 0 && second->side < 0) startEndRows(py, end, second, first);
                else rowsOf(py, end, first, second);
            } else {
                // Every edge, each at this row (a row on a vertex, or no row between).
                for (int k = 0; k < 3; ++k)
                    if (!(firstRow[k] <= py && py <= lastRow[k] && started[k])) startAt(k, py), started[k] = true;
                rowsOf(py, end, &bounds[0], &bounds[1], &bounds[2]);
            }
            py = end + 1;
        }
        const double pu[3] = {pu0.f0, pu0.dx, pu0.dy}, pv[3] = {pv0.f0, pv0.dx, pv0.dy};
        const ShapeClass shape = columns == nullptr || pv0.dx != 0.0 ? ShapeClass::Turned
                                 : unitColumns                      ? ShapeClass::UnitColumns
                                                                    : ShapeClass::Columns;
        c.decision.spans[static_cast<int>(shape)](
            c, SpanRun{f.diffuse, pu, pv, px0, py0, x0, x1, static_cast<int>(y0), static_cast<int>(y1), columns,
                       ranges.data(), nullptr, unitColumns});
        return;
    }
    // The general shader's other planes; the span code reads only the first stage's.
    const Plane pu1 = plane(a.u[1], b.u[1], d.u[1]), pv1 = plane(a.v[1], b.v[1], d.v[1]);
    const Plane pz = plane(a.z, b.z, d.z);
    const bool gouraud = Gouraud(c);
    Plane pc[8];
    if (gouraud) {
        for (int k = 0; k < 4; ++k) {
            pc[k] = plane(a.diffuse[k], b.diffuse[k], d.diffuse[k]);
            pc[4 + k] = plane(a.specular[k], b.specular[k], d.specular[k]);
        }
    }
    for (long long py = y0; py <= y1; ++py) {
        long long e[3] = {eRow[0], eRow[1], eRow[2]};
        for (int k = 0; k < 3; ++k) eRow[k] += edges[k].dx * 256;
        for (long long px = x0; px <= x1; ++px) {
            if ((e[0] | e[1] | e[2]) >= 0) {
                f.u[0] = at(pu0, px, py);
                f.v[0] = at(pv0, px, py);
                f.u[1] = at(pu1, px, py);
                f.v[1] = at(pv1, px, py);
                f.z = at(pz, px, py);
                if (gouraud) {
                    f.diffuse = C{ColourChannel(at(pc[0], px, py)), ColourChannel(at(pc[1], px, py)),
                                  ColourChannel(at(pc[2], px, py)), ColourChannel(at(pc[3], px, py))};
                    f.specular = C{ColourChannel(at(pc[4], px, py)), ColourChannel(at(pc[5], px, py)),
                                   ColourChannel(at(pc[6], px, py)), ColourChannel(at(pc[7], px, py))};
                }
                Shade(c, f, static_cast<int>(px), static_cast<int>(py));
            }
            for (int k = 0; k < 3; ++k) e[k] -= edges[k].dy * 256;
        }
    }
}

namespace {

// The first texture stage's u and v planes of a triangle, by the sums DrawTriangle uses.
struct TexturePlanes {
    Plane u, v;
    double px0 = 0, py0 = 0;
};

// X and Y: the vertices' snapped positions.
TexturePlanes PlanesOf(const long long X[3], const long long Y[3], const Vertex& a, const Vertex& b, const Vertex& d)
{
    TexturePlanes t;
    const PlaneFrame frame(X, Y);
    t.px0 = frame.px0;
    t.py0 = frame.py0;
    t.u = frame.Of(a.u[0], b.u[0], d.u[0]);
    t.v = frame.Of(a.v[0], b.v[0], d.v[0]);
    return t;
}

// Whether each of v[0..n-1] is one past the one before.
bool StepsByOne(const int* v, long long n)
{
    using V = simd::V128;
    long long i = 1;
    const V::T one = V::Set32(1);
    for (; i + 4 <= n; i += 4) {
        const V::T next = V::Load(reinterpret_cast<const std::uint8_t*>(v + i));
        const V::T last = V::Load(reinterpret_cast<const std::uint8_t*>(v + i - 1));
        if (!V::AllOnes(V::CmpEq32(next, V::Add32(last, one)))) return false;
    }
    for (; i < n; ++i)
        if (v[i] != v[i - 1] + 1) return false;
    return true;
}

// What a rectangle's halves read follows from their corners relative to each other and to the
// first pixel, and from their texture coordinates: a PlaneFrame takes differences of positions
// that are exact multiples of 1/256, and a pixel's sum takes px - origin, exact as well, so a
// sprite of one size drawn at whole pixels, or a glyph drawn again, reads what it read before.
// Such shapes are kept with their planes and texel columns.
struct ShapeKey {
    std::uint64_t w[10];
    bool operator==(const ShapeKey& o) const
    {
        std::uint64_t d = 0;
#pragma GCC unroll 10
        for (int i = 0; i < 10; ++i) d |= w[i] ^ o.w[i];
        return d == 0;
    }
};

struct Shape {
    ShapeKey key{};
    bool known = false;
    bool usable = false;  // both halves read the same texels at every pixel
    bool unit = false;    // one texel a pixel along a row
    double pu[3] = {}, pv[3] = {};
    std::vector<int> columns, rows;
};

constexpr std::size_t kShapes = 256;
static_assert(std::has_single_bit(kShapes), "a slot is the top bits of a product");

std::uint32_t Bits(float f)
{
    return std::bit_cast<std::uint32_t>(f);
}

std::uint64_t Pair(std::uint32_t lo, std::uint32_t hi)
{
    return static_cast<std::uint64_t>(lo) | static_cast<std::uint64_t>(hi) << 32;
}

// The first of a rectangle's two slots: one multiply carries the bits of what tells shapes apart
// (the size, the place on the 1/256 grid within a pixel, two opposite corners' texture
// coordinates) into the top of the product; the rest mostly follow, and keys are compared whole.
// Known from the snapped sides alone, so the slot can be fetched while the rest is worked out.
std::size_t SlotOf(const Vertex* a, const Vertex* b, long long xa, long long xb, long long ya, long long yb)
{
    const std::uint64_t size = Pair(static_cast<std::uint32_t>(xb - xa), static_cast<std::uint32_t>(yb - ya));
    const std::uint64_t phase = Pair(static_cast<std::uint32_t>(xa & 255), static_cast<std::uint32_t>(ya & 255));
    const std::uint64_t h = size ^ std::rotl(phase, 7) ^ std::rotl(Pair(Bits(a[0].u[0]), Bits(a[0].v[0])), 14) ^
                            std::rotl(Pair(Bits(b[2].u[0]), Bits(b[2].v[0])), 21);
    constexpr int kSlotBits = std::countr_zero(kShapes);
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)) & ~std::size_t{1};
}

using ShapeCache = std::array<Shape, kShapes>;

// The rectangle a = (p0, p1, p2), b = (p3, p2, p1) with snapped sides xa, xb, ya, yb, drawn over
// pixels x0..x1, y0..y1 of a texture of n by m texels.
const Shape& ShapeOf(const Vertex* a, const Vertex* b, long long xa, long long xb, long long ya, long long yb,
                     long long x0, long long x1, long long y0, long long y1, int n, int m, std::size_t slot)
{
    Shape* const shapes = ThreadScratch<ShapeCache, 3>().data();
    std::vector<int>& other = ThreadScratch<std::vector<int>, 4>();
    const auto u32 = [](long long v) { return static_cast<std::uint32_t>(v); };
    const ShapeKey key{{Pair(u32(xb - xa), u32(yb - ya)), Pair(u32(xa - 256 * x0), u32(ya - 256 * y0)),
                        Pair(u32(x1 - x0), u32(y1 - y0)), Pair(u32(n), u32(m)),
                        Pair(Bits(a[0].u[0]), Bits(a[0].v[0])), Pair(Bits(a[1].u[0]), Bits(a[1].v[0])),
                        Pair(Bits(a[2].u[0]), Bits(a[2].v[0])), Pair(Bits(b[0].u[0]), Bits(b[0].v[0])),
                        Pair(Bits(b[1].u[0]), Bits(b[1].v[0])), Pair(Bits(b[2].u[0]), Bits(b[2].v[0]))}};
    // Two ways a slot: shapes that meet in one slot, drawn in turn, both stay.
    Shape& shape = shapes[slot];
    if (shape.known && shape.key == key) return shape;
    if (shapes[slot + 1].known && shapes[slot + 1].key == key) return shapes[slot + 1];
    // The one used later moves to the second way; the other gives its place.
    std::swap(shape, shapes[slot + 1]);
    shape.key = key;
    shape.known = true;
    shape.usable = false;
    // The halves' snapped corners, from the four snapped sides they share, moved so that the
    // first pixel is (0, 0): the planes are the same, their origins move by whole pixels.
    const long long ox = 256 * x0, oy = 256 * y0;
    const long long Xa[3] = {xa - ox, xb - ox, xa - ox}, Ya[3] = {ya - oy, ya - oy, yb - oy};
    const long long Xb[3] = {xb - ox, xa - ox, xb - ox}, Yb[3] = {yb - oy, yb - oy, ya - oy};
    const TexturePlanes pa = PlanesOf(Xa, Ya, a[0], a[1], a[2]), pb = PlanesOf(Xb, Yb, b[0], b[1], b[2]);
    if (pa.u.dy != 0.0 || pb.u.dy != 0.0 || pa.v.dx != 0.0 || pb.v.dx != 0.0) return shape;
    const long long columns = x1 - x0 + 1, count = y1 - y0 + 1;
    // Three past the end for the copy four at a time.
    Reserve(&shape.columns, static_cast<std::size_t>(columns + 3));
    Reserve(&other, static_cast<std::size_t>(std::max(columns, 2 * count)));
    IndexRun(pa.u.f0, pa.u.dx, pa.px0, n, 0, columns - 1, shape.columns.data());
    IndexRun(pb.u.f0, pb.u.dx, pb.px0, n, 0, columns - 1, other.data());
    if (std::memcmp(shape.columns.data(), other.data(), static_cast<std::size_t>(columns) * sizeof(int)) != 0)
        return shape;
    // (f0 + dx * 0.0) first, as the plane sum at the left edge takes it.
    IndexRun(pa.v.f0 + pa.v.dx * 0.0, pa.v.dy, pa.py0, m, 0, count - 1, other.data());
    IndexRun(pb.v.f0 + pb.v.dx * 0.0, pb.v.dy, pb.py0, m, 0, count - 1, other.data() + count);
    if (std::memcmp(other.data(), other.data() + count, static_cast<std::size_t>(count) * sizeof(int)) != 0)
        return shape;
    shape.usable = true;
    shape.unit = StepsByOne(shape.columns.data(), columns);
    shape.rows.assign(other.data(), other.data() + count);
    shape.pu[0] = pa.u.f0, shape.pu[1] = pa.u.dx, shape.pu[2] = pa.u.dy;
    shape.pv[0] = pa.v.f0, shape.pv[1] = pa.v.dx, shape.pv[2] = pa.v.dy;
    return shape;
}

} // namespace

bool DrawRectangle(const DrawContext& c, const Vertex* a, const Vertex* b)
{
    if (g_spanLevel < 0 || c.renderStates[D3DRENDERSTATE_CULLMODE] != D3DCULL_NONE) return false;
    // a = (p0, p1, p2) and b = (p3, p2, p1) of an axis-aligned rectangle, one flat colour.
    auto same = [](const Vertex& p, const Vertex& q) { return p.x == q.x && p.y == q.y; };
    if (!same(b[1], a[2]) || !same(b[2], a[1]) || a[0].y != a[1].y || a[2].y != b[0].y || a[0].x != a[2].x ||
        a[1].x != b[0].x || std::memcmp(a[0].diffuse, b[0].diffuse, 4) != 0)
        return false;
    for (const Vertex* p : {&a[0], &b[0]})
        if (!(std::fabs(p->x) < kPositionLimit) || !(std::fabs(p->y) < kPositionLimit)) return false;
    const long long xa = Snap(a[0].x), xb = Snap(a[1].x), ya = Snap(a[0].y), yb = Snap(a[2].y);
    if (xa == xb || ya == yb) return false;
    const std::size_t slot = SlotOf(a, b, xa, xb, ya, yb);
    __builtin_prefetch(&ThreadScratch<ShapeCache, 3>()[slot]);
    // The two triangles share their diagonal, so together they cover the pixel centres of the
    // rectangle's left and top edges and not those of its right and bottom ones.
    auto firstAtOrAfter = [](long long n) { return n >= 0 ? (n + 255) / 256 : -((-n) / 256); };
    const long long x0 = std::max<long long>(firstAtOrAfter(std::min(xa, xb)), c.clip.left);
    const long long x1 = std::min<long long>(firstAtOrAfter(std::max(xa, xb)) - 1, c.clip.right - 1);
    const long long y0 = std::max<long long>(firstAtOrAfter(std::min(ya, yb)), c.clip.top);
    const long long y1 = std::min<long long>(firstAtOrAfter(std::max(ya, yb)) - 1, c.clip.bottom - 1);
    if (x0 > x1 || y0 > y1) {
        // Outside the area: no pixel, whatever the states.
        g_counters.triangles += 2;
        return true;
    }
    if (!c.decision.fast.ok) return false;
    const PixelView& t = c.textures[0];
    const Shape& shape = ShapeOf(a, b, xa, xb, ya, yb, x0, x1, y0, y1, t.width, t.height, slot);
    if (!shape.usable) return false;
    std::vector<int>& columnCache = ThreadScratch<std::vector<int>, 5>();
    Reserve(&columnCache, static_cast<std::size_t>(x1 + 4));
    // Four at a time: a glyph's few columns cost less than a library copy's set-up.
    for (long long i = 0; i <= x1 - x0; i += 4)
        std::memcpy(columnCache.data() + x0 + i, shape.columns.data() + i, 4 * sizeof(int));
    g_counters.triangles += 2;
    const SpanFn span = c.decision.spans[static_cast<int>(shape.unit ? ShapeClass::UnitColumns : ShapeClass::Columns)];
    // The planes' origin, the first corner, where the halves' planes start.
    span(c, SpanRun{ColourOf(a[0].diffuse), shape.pu, shape.pv, static_cast<double>(xa) / 256.0,
                    static_cast<double>(ya) / 256.0, x0, x1, static_cast<int>(y0), static_cast<int>(y1),
                    columnCache.data(), nullptr, shape.rows.data(), shape.unit});
    return true;
}

namespace {

void PlotPlain(const DrawContext& c, SpanBlend blend, const C& s, int px, int py)
{
    std::uint8_t* p = c.target.pixels + static_cast<std::ptrdiff_t>(py) * c.target.pitch + px * 4;
    int r = s.r, g = s.g, b = s.b;
    if (blend != SpanBlend::Replace) {
        const auto& T = Products().v;
        const auto& A = T[s.a];
        const auto& IA = T[255 - s.a];
        b = std::min(255, A[b] + (blend == SpanBlend::Alpha ? IA[p[0]] : p[0]));
        g = std::min(255, A[g] + (blend == SpanBlend::Alpha ? IA[p[1]] : p[1]));
        r = std::min(255, A[r] + (blend == SpanBlend::Alpha ? IA[p[2]] : p[2]));
    }
    const DWORD out = c.target.spare | static_cast<DWORD>(r) << 16 | static_cast<DWORD>(g) << 8 | static_cast<DWORD>(b);
    std::memcpy(p, &out, 4);
    ++g_counters.pixels;
}

// A line's end on the 1/256 grid; far out a float holds no finer step, so it stays as it is.
double SnapLineEnd(float v)
{
    return std::fabs(v) < kPositionLimit ? static_cast<double>(Snap(v)) / 256.0 : static_cast<double>(v);
}

} // namespace

void DrawLine(const DrawContext& c, const Vertex& a, const Vertex& b)
{
    if (!(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y))) return;
    const double ax = SnapLineEnd(a.x), ay = SnapLineEnd(a.y);
    const double bx = SnapLineEnd(b.x), by = SnapLineEnd(b.y);
    const double dx = bx - ax, dy = by - ay;
    if (dx == 0 && dy == 0) return;
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const double s0 = xMajor ? ax : ay, s1 = xMajor ? bx : by, ds = xMajor ? dx : dy;
    const long long step = s1 > s0 ? 1 : -1;
    // Only the steps along the major axis that land inside the clip are walked: one
    // before its first column or row stands in for an end further out.
    const double low = (xMajor ? c.clip.left : c.clip.top) - 1.0, high = (xMajor ? c.clip.right : c.clip.bottom);
    const long long c0 = FloorToLong(std::clamp(std::floor(s0 + 0.5), low, high));
    const long long c1 = FloorToLong(std::clamp(std::floor(s1 + 0.5), low, high));
    if (c0 == c1) return;
    const bool gouraud = Gouraud(c);
    const SpanBlend plainBlend = c.decision.lineBlend;
    const bool plain = c.decision.plainLines;
    if (plain) {
        const C colour = ColourOf(a.diffuse);
        const double o0 = xMajor ? ay : ax, od = xMajor ? dy : dx;
        // Along an axis t * 0 adds nothing: every pixel has the first one's minor coordinate.
        const bool straight = od == 0;
        const long long fixed = FloorToLong(o0 + 0.5);
        for (long long k = c0; k != c1; k += step) {
            const long long m = straight
                                    ? fixed
                                    : FloorToLong(o0 + std::clamp((static_cast<double>(k) - s0) / ds, 0.0, 1.0) * od + 0.5);
            const long long px = xMajor ? k : m, py = xMajor ? m : k;
            if (px < c.clip.left || px >= c.clip.right || py < c.clip.top || py >= c.clip.bottom) continue;
            PlotPlain(c, plainBlend, colour, static_cast<int>(px), static_cast<int>(py));
        }
        return;
    }
    Fragment f{};
    for (long long k = c0; k != c1; k += step) {
        const double t = std::clamp((static_cast<double>(k) - s0) / ds, 0.0, 1.0);
        const double other = xMajor ? ay + t * dy : ax + t * dx;
        const long long m = FloorToLong(other + 0.5);
        const long long px = xMajor ? k : m, py = xMajor ? m : k;
        if (px < c.clip.left || px >= c.clip.right || py < c.clip.top || py >= c.clip.bottom) continue;
        for (int s = 0; s < 2; ++s) {
            f.u[s] = a.u[s] + t * (b.u[s] - a.u[s]);
            f.v[s] = a.v[s] + t * (b.v[s] - a.v[s]);
        }
        f.z = a.z + t * (b.z - a.z);
        if (gouraud) {
            auto lerp = [t](int p, int q) { return ColourChannel(p + t * (q - p)); };
            f.diffuse = C{lerp(a.diffuse[0], b.diffuse[0]), lerp(a.diffuse[1], b.diffuse[1]),
                          lerp(a.diffuse[2], b.diffuse[2]), lerp(a.diffuse[3], b.diffuse[3])};
            f.specular = C{lerp(a.specular[0], b.specular[0]), lerp(a.specular[1], b.specular[1]),
                           lerp(a.specular[2], b.specular[2]), lerp(a.specular[3], b.specular[3])};
        } else {
            f.diffuse = ColourOf(a.diffuse);
            f.specular = ColourOf(a.specular);
        }
        Shade(c, f, static_cast<int>(px), static_cast<int>(py));
    }
}

void DrawPoint(const DrawContext& c, const Vertex& a)
{
    const long long px = FloorToLong(a.x + 0.5), py = FloorToLong(a.y + 0.5);
    if (px < c.clip.left || px >= c.clip.right || py < c.clip.top || py >= c.clip.bottom) return;
    Fragment f{};
    for (int s = 0; s < 2; ++s) {
        f.u[s] = a.u[s];
        f.v[s] = a.v[s];
    }
    f.z = a.z;
    f.diffuse = ColourOf(a.diffuse);
    f.specular = ColourOf(a.specular);
    Shade(c, f, static_cast<int>(px), static_cast<int>(py));
}

} // namespace d3dsoft
