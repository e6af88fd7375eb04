// The vector span loop, one template for every register width (platform/simd:
// V128, V256): texels found by the draw's texel mode, then modulation, the
// key, the alpha test and blending on all channels of a register's pixels at
// once, with the same operations in the same order at every width, so the
// same pixels. A file per instruction set instantiates it with its lanes
// (L: what differs between widths: partial loads, gathers, 16-bit widening).
// Include after the instruction set's target is chosen.
#pragma once

#include <type_traits>
#include <utility>

#include "platform/d3d/raster_span.h"

namespace d3dsoft::vec {

// Mul on 16-bit lanes. With t = a * b + 128 below 65536, (t + (t >> 8)) >> 8
// equals (t * 257) >> 16, which one high multiply gives.
template <class V>
[[gnu::always_inline]] inline typename V::T MulLanes(typename V::T a, typename V::T b)
{
    return V::MulhiU16(V::Add16(V::Mullo16(a, b), V::Set16(128)), V::Set16(257));
}

template <class L, SpanBlend Blend, SpanDrop Drop, LoopAlpha Alpha, TexelMode Mode>
void SpanRows(const DrawContext& c, const SpanRun& run)
{
    using V = typename L::V;
    using T = typename V::T;
    constexpr int N = V::kBytes / 4;  // pixels a register
    constexpr bool Fixed = Alpha == LoopAlpha::Fixed;
    // Copies: the pixel stores may alias anything reached through a reference, which would
    // reload every setting at every group.
    const FastSetup f = c.decision.fast;
    const C diffuse = run.diffuse;
    const double* const pu = run.pu;
    const double* const pv = run.pv;
    const double x0 = run.x0, y0 = run.y0;
    long long from = run.from, to = run.to;
    const int pyFirst = run.pyFirst, pyLast = run.pyLast;
    const int* const columns = run.columns;
    const long long* const ranges = run.ranges;
    const PixelView& t = c.textures[0];
    const std::uint32_t* const decode = t.decode;
    const bool nibbles = t.bytes == 2 && t.mask[0] == 0xF && t.mask[1] == 0xF0 && t.mask[2] == 0xF00 &&
                         t.mask[3] == 0xF000;
    // Alpha from the diffuse colour alone reads the texel as opaque, then takes the diffuse
    // alpha by modulation.
    const DWORD alphaFill = Fixed ? 0xFF000000u : 0u;
    // A loop of the texel's own alpha serves only draws whose alpha is the texel's.
    const int m[4] = {f.modColour ? diffuse.b : 255, f.modColour ? diffuse.g : 255, f.modColour ? diffuse.r : 255,
                      Alpha == LoopAlpha::Texel || f.alphaFrom == AlphaSource::Texel ? 255 : diffuse.a};
    const T mod = V::Set64(static_cast<std::uint64_t>(m[0]) | static_cast<std::uint64_t>(m[1]) << 16 |
                           static_cast<std::uint64_t>(m[2]) << 32 | static_cast<std::uint64_t>(m[3]) << 48);
    const bool identity = m[0] == 255 && m[1] == 255 && m[2] == 255 && m[3] == 255;
    const T zero = V::Zero(), full = V::Set16(255);
    const T colourBits = V::Set32(0x00FFFFFF);
    const T spare = V::Set32(c.target.spare);
    const bool rowConstant = pv[1] == 0.0;
    const T fill = V::Set32(alphaFill);
    // Without the key no texel matches: no raw value masked to nothing equals all ones.
    const DWORD keyBits = t.key & t.colourMask;
    const T keyMask = V::Set32(f.key ? t.colourMask : 0u);
    const T keyValue = V::Set32(f.key ? keyBits : ~0u);
    // Alphas are bytes, so signed 32-bit compares order them as Compare does; without the test
    // the band fails nothing.
    const AlphaBand band = f.alphaTest ? f.band : AlphaBand{1, 0, true};
    const T bandBelow = V::Set32(static_cast<std::uint32_t>(band.low - 1));
    const T bandAbove = V::Set32(static_cast<std::uint32_t>(band.high + 1));
    const T bandFlip = V::Set32(band.inside ? 0u : ~0u);
    // Every source pixel's alpha when they are all the same.
    const T fixedAlpha = V::Set32(static_cast<std::uint32_t>(m[3]));
    const T diffuseAlpha = V::Set32(static_cast<std::uint32_t>(diffuse.a));
    // raw: the texels as stored, for the key; texel: the same in BGRA with the alpha fill.
    auto dropOf = [&](T raw, T texel) __attribute__((always_inline)) {
        if constexpr (Drop == SpanDrop::None) {
            return zero;
        } else {
            T al = fixedAlpha;
            if constexpr (!Fixed) {
                al = V::Srl32(texel, 24);
                if constexpr (Alpha == LoopAlpha::TexelTimesDiffuse)
                    al = V::MulhiU16(V::Add32(V::Mullo16(al, diffuseAlpha), V::Set32(128)), V::Set32(257));
            }
            const T fail = V::Xor(V::And(V::CmpLt32(bandBelow, al), V::CmpLt32(al, bandAbove)), bandFlip);
            if constexpr (Drop == SpanDrop::Test) return fail;
            return V::Or(V::CmpEq32(V::And(raw, keyMask), keyValue), fail);
        }
    };
    const int A = m[3];
    const bool colourIdentity = m[0] == 255 && m[1] == 255 && m[2] == 255;
    const T factor = V::Set16(static_cast<std::uint32_t>(A));
    const T inverse = V::Set16(static_cast<std::uint32_t>(255 - A));
    // When every source pixel has the same alpha the blend factors are fixed for the span; the
    // target keeps no alpha, so the source's alpha lane need not be computed. Mul(x, 255) = x
    // and Mul(x, 0) = 0 drop whole products.
    auto combineFixed = [&](T s, T d) __attribute__((always_inline)) {
        if (colourIdentity && (Blend == SpanBlend::Replace || A == 255)) {
            if (Blend == SpanBlend::Add) return V::AddsU8(s, d);
            return s;
        }
        if (Blend == SpanBlend::Alpha && A == 0) return d;
        T lo = V::UnpackLo8(s, zero), hi = V::UnpackHi8(s, zero);
        if (!colourIdentity) {
            lo = MulLanes<V>(lo, mod);
            hi = MulLanes<V>(hi, mod);
        }
        if (Blend != SpanBlend::Replace && A != 255) {
            lo = MulLanes<V>(lo, factor);
            hi = MulLanes<V>(hi, factor);
        }
        if (Blend == SpanBlend::Alpha && A != 255) {
            lo = V::Add16(lo, MulLanes<V>(V::UnpackLo8(d, zero), inverse));
            hi = V::Add16(hi, MulLanes<V>(V::UnpackHi8(d, zero), inverse));
        } else if (Blend == SpanBlend::Add) {
            lo = V::Add16(lo, V::UnpackLo8(d, zero));
            hi = V::Add16(hi, V::UnpackHi8(d, zero));
        }
        return V::PackUS16(lo, hi);
    };
    // With the texel's own alpha unscaled, a group whose texels are all clear keeps the target
    // and one whose texels are all opaque is the fixed-alpha sum at full alpha.
    [[maybe_unused]] const bool wholeGroups = Blend != SpanBlend::Replace && !Fixed && m[3] == 255 && Mode != TexelMode::Turned;
    const T alphaBits = V::Set32(0xFF000000u);
    auto combine = [&](T s, T d, T drop) __attribute__((always_inline)) {
        T out;
        if constexpr (Fixed) {
            out = combineFixed(s, d);
        } else if (Blend == SpanBlend::Replace && identity) {
            // Widened and packed again unchanged.
            out = s;
        } else if (wholeGroups && V::NoneSet(s, alphaBits)) {
            out = d;
        } else if (wholeGroups && V::AllSet(s, alphaBits)) {
            out = combineFixed(s, d);
        } else {
            T lo = V::UnpackLo8(s, zero), hi = V::UnpackHi8(s, zero);
            if (!identity) {
                lo = MulLanes<V>(lo, mod);
                hi = MulLanes<V>(hi, mod);
            }
            if constexpr (Blend != SpanBlend::Replace) {
                // An alpha the modulation leaves alone may be taken straight from the texels' bytes.
                const bool rawAlpha = Alpha == LoopAlpha::Texel || m[3] == 255;
                const T alo = L::AlphaWordsLow(s, lo, rawAlpha);
                const T ahi = L::AlphaWordsHigh(s, hi, rawAlpha);
                const T dlo = V::UnpackLo8(d, zero), dhi = V::UnpackHi8(d, zero);
                lo = MulLanes<V>(lo, alo);
                hi = MulLanes<V>(hi, ahi);
                if (Blend == SpanBlend::Alpha) {
                    lo = V::Add16(lo, MulLanes<V>(dlo, V::Sub16(full, alo)));
                    hi = V::Add16(hi, MulLanes<V>(dhi, V::Sub16(full, ahi)));
                } else {
                    lo = V::Add16(lo, dlo);
                    hi = V::Add16(hi, dhi);
                }
            }
            // Packing saturates each sum at 255.
            out = V::PackUS16(lo, hi);
        }
        out = V::Or(V::And(out, colourBits), spare);
        if constexpr (Drop == SpanDrop::None) return out;
        return V::Select(drop, d, out);
    };
    const std::uint8_t* const textureEnd = t.pixels + static_cast<std::ptrdiff_t>(t.pitch) * t.height;
    // A turned shape's columns: base + step * (x - x0) of both planes, the part of each sum its
    // row does not change, from the first column of any row to a register past the last.
    const long long firstColumn = from;
    const double* uSums = nullptr;
    const double* vSums = nullptr;
    if constexpr (Mode == TexelMode::Turned) {
        const std::size_t count = static_cast<std::size_t>((to - from + N + 3) & ~3LL);
        double* const u = ColumnSums(2 * count);
        double* const v = u + count;
        L::PlaneSums(pu[0], pu[1], from, x0, count, u);
        L::PlaneSums(pv[0], pv[1], from, x0, count, v);
        uSums = u;
        vSums = v;
    }
    // Stores through the target may alias anything, so what each row reads is kept in locals.
    std::uint8_t* const targetPixels = c.target.pixels;
    const std::ptrdiff_t targetPitch = c.target.pitch;
    const std::uint8_t* const texPixels = t.pixels;
    const std::ptrdiff_t texPitch = t.pitch;
    const int* const texRows = run.rows;
    const bool unitColumns = run.unitColumns;
    const int width = t.width, height = t.height;
    const auto& products = Products().v;
    // A row's texture row; a turned row reads no single one.
    auto texRowOf = [&](int py, double yTerm) __attribute__((always_inline)) {
        return Mode != TexelMode::Turned && texRows != nullptr ? texRows[py - pyFirst]
               : Mode != TexelMode::Turned || rowConstant
                   ? TexelIndex((pv[0] + pv[1] * 0.0 + pv[2] * yTerm) * height, height)
                   : 0;
    };
    // One texel of column x in BGRA, any layout, and whether the key or the alpha test drops it.
    auto fetch = [&](long long x, double yTerm, int rowTy, std::uint32_t* drop) __attribute__((always_inline)) {
        const double dxp = static_cast<double>(x) - x0;
        const int tx = columns != nullptr ? columns[x] : TexelIndex((pu[0] + pu[1] * dxp + pu[2] * yTerm) * width, width);
        const int ty = rowConstant ? rowTy : TexelIndex((pv[0] + pv[1] * dxp + pv[2] * yTerm) * height, height);
        const DWORD raw = ReadRaw(t, tx, ty);
        DWORD texel;
        if (decode != nullptr) {
            texel = decode[raw] | alphaFill;
        } else {
            const C d = Decode(t, raw);
            texel = static_cast<DWORD>(d.b) | static_cast<DWORD>(d.g) << 8 | static_cast<DWORD>(d.r) << 16 |
                    static_cast<DWORD>(d.a) << 24 | alphaFill;
        }
        if constexpr (Drop != SpanDrop::None) {
            bool out = f.key && (raw & t.colourMask) == keyBits;
            if (f.alphaTest && !out) {
                const int ta = static_cast<int>(texel >> 24);
                const int al = f.alphaFrom == AlphaSource::Diffuse ? diffuse.a
                               : f.alphaFrom == AlphaSource::Texel ? ta
                                                                    : products[ta][diffuse.a];
                out = !Compare(f.alphaFunc, static_cast<DWORD>(al), f.alphaRef);
            }
            *drop = out ? 0xFFFFFFFFu : 0u;
        }
        return texel;
    };
    // The texture's sizes as a turned shape's indices take them, once for all rows.
    const typename L::Plane uPlane = L::PlaneOf(width), vPlane = L::PlaneOf(height);
    using Down = typename L::Down;
    // One register of pixels from px; a short end (Whole false) writes only its own lanes.
    // Planes: a turned span reading both coordinates from their planes, the common turned case.
    // uDown, vDown: the part of a turned shape's sums that changes with the row.
    auto group = [&](std::uint8_t* row, const std::uint8_t* texRow, int rowTy, double yTerm, Down uDown, Down vDown,
                     long long px, auto whole, auto planes) __attribute__((always_inline)) {
        constexpr bool Whole = decltype(whole)::value;
        std::uint8_t* const p = row + px * 4;
        const int n = Whole ? N : static_cast<int>(to - px + 1);
        const T lanes = Whole ? V::Set32(~0u) : L::FirstLanes(n);
        const T d = Whole ? V::Load(p) : L::LoadPart(p, n, lanes);
        T raw, texel;
        if constexpr (Mode == TexelMode::Table16) {
            // A short end reads a whole register's texels too while they lie inside the
            // surface: the lanes past the end are not stored.
            typename L::Words words;
            if (unitColumns && (Whole || textureEnd - texRow >= (static_cast<std::ptrdiff_t>(columns[px]) + N) * 2)) {
                words = L::LoadWords(texRow + static_cast<std::ptrdiff_t>(columns[px]) * 2);
            } else {
                alignas(16) std::uint16_t w[N] = {};
                for (int k = 0; k < n; ++k)
                    std::memcpy(&w[k], texRow + static_cast<std::ptrdiff_t>(columns[px + k]) * 2, 2);
                words = L::LoadWords(reinterpret_cast<const std::uint8_t*>(w));
            }
            raw = L::WidenWords(words);
            texel = V::Or(L::DecodeWords(words, raw, decode, nibbles), fill);
        } else if constexpr (Mode == TexelMode::Fetch) {
            alignas(32) std::uint32_t src[N] = {}, skip[N] = {};
            for (int k = 0; k < n; ++k) src[k] = fetch(px + k, yTerm, rowTy, &skip[k]);
            texel = V::Load(reinterpret_cast<const std::uint8_t*>(src));
            const T out = combine(texel, d, V::Load(reinterpret_cast<const std::uint8_t*>(skip)));
            if (Whole) V::Store(p, out);
            else L::StorePart(p, n, lanes, out);
            return;
        } else {
            if constexpr (Mode == TexelMode::Unit) {
                const std::uint8_t* at = texRow + static_cast<std::ptrdiff_t>(columns[px]) * 4;
                raw = Whole ? V::Load(at) : L::LoadPart(at, n, lanes);
            } else if constexpr (Mode == TexelMode::Columns) {
                raw = L::GatherColumns(texRow, columns + px, n, lanes);
            } else {
                const std::ptrdiff_t k = px - firstColumn;
                constexpr bool Planes = decltype(planes)::value;
                const T tx = !Planes && columns != nullptr ? L::LoadInts(columns + px, n, lanes)
                                                           : L::Indices(uPlane, uSums + k, uDown);
                const T ty = !Planes && rowConstant ? V::Set32(static_cast<std::uint32_t>(rowTy))
                                                    : L::Indices(vPlane, vSums + k, vDown);
                raw = L::GatherPlanes(texPixels, static_cast<int>(texPitch), tx, ty, n, lanes);
            }
            texel = V::Or(raw, fill);
        }
        const T out = combine(texel, d, dropOf(raw, texel));
        if (Whole) V::Store(p, out);
        else L::StorePart(p, n, lanes, out);
    };
    long long pixels = ranges == nullptr ? (to - from + 1) * (pyLast - pyFirst + 1) : 0;
    if constexpr (Mode == TexelMode::Table16 || Mode == TexelMode::Unit || Mode == TexelMode::Columns) {
        if (ranges == nullptr && texRows != nullptr && to - from < 32) {
            // A rectangle's rows all have the same columns: a narrow one (a glyph, a small sprite)
            // goes down each group of columns through all rows, which keeps the loop's settings in
            // registers. Two groups a row where they fit: half the passes down the rows, each
            // row's texels found once for both, and a row's loads further from the stores of the
            // rows above, whose addresses a pitch can bring close modulo the page. Not for 16-bit
            // texels: their decoding wants the registers a second group takes (glyphs drew slower).
            auto down = [&](long long px, auto whole, auto pair) __attribute__((always_inline)) {
                std::uint8_t* row = targetPixels + static_cast<std::ptrdiff_t>(pyFirst) * targetPitch;
                for (int i = 0; i <= pyLast - pyFirst; ++i, row += targetPitch) {
                    const std::uint8_t* const texRow = texPixels + static_cast<std::ptrdiff_t>(texRows[i]) * texPitch;
                    group(row, texRow, texRows[i], 0.0, Down{}, Down{}, px, whole, std::false_type{});
                    if constexpr (decltype(pair)::value)
                        group(row, texRow, texRows[i], 0.0, Down{}, Down{}, px + N, whole, std::false_type{});
                }
            };
            long long px = from;
            if constexpr (Mode != TexelMode::Table16)
                for (; px + 2 * N - 1 <= to; px += 2 * N) down(px, std::true_type{}, std::true_type{});
            for (; px + N - 1 <= to; px += N) down(px, std::true_type{}, std::false_type{});
            if (px <= to) down(px, std::false_type{}, std::false_type{});
            g_counters.pixels += pixels;
            return;
        }
    }
    auto rows = [&](auto planes) __attribute__((always_inline)) {
        for (int py = pyFirst; py <= pyLast; ++py) {
            if (ranges != nullptr) {
                from = ranges[2 * (py - pyFirst)];
                to = ranges[2 * (py - pyFirst) + 1];
                if (from > to) continue;
                pixels += to - from + 1;
            }
            const double yTerm = static_cast<double>(py) - y0;
            std::uint8_t* const row = targetPixels + static_cast<std::ptrdiff_t>(py) * targetPitch;
            const int rowTy = decltype(planes)::value ? 0 : texRowOf(py, yTerm);
            const std::uint8_t* const texRow = texPixels + static_cast<std::ptrdiff_t>(rowTy) * texPitch;
            const Down uDown = L::DownOf(Mode == TexelMode::Turned ? pu[2] * yTerm : 0.0);
            const Down vDown = L::DownOf(Mode == TexelMode::Turned ? pv[2] * yTerm : 0.0);
            long long px = from;
            for (; px + N - 1 <= to; px += N)
                group(row, texRow, rowTy, yTerm, uDown, vDown, px, std::true_type{}, planes);
            if (px <= to) group(row, texRow, rowTy, yTerm, uDown, vDown, px, std::false_type{}, planes);
        }
    };
    if (Mode == TexelMode::Turned && columns == nullptr && !rowConstant) rows(std::true_type{});
    else rows(std::false_type{});
    g_counters.pixels += pixels;
}

// The table's entry I (VectorSpanIndex). A fetched span, and any span of lanes without a loop
// for each drop (L::kDropLoops false), tests its drops at run time whatever the draw: without
// key and test nothing is dropped.
template <class L, int I>
constexpr SpanFn EntryAt()
{
    constexpr auto mode = static_cast<TexelMode>(I % kTexelModes);
    constexpr auto alpha = static_cast<LoopAlpha>(I / kTexelModes % kLoopAlphas);
    constexpr auto asked = static_cast<SpanDrop>(I / (kTexelModes * kLoopAlphas) % kSpanDrops);
    constexpr auto drop = L::kDropLoops && mode != TexelMode::Fetch ? asked : SpanDrop::Any;
    constexpr auto blend = static_cast<SpanBlend>(I / (kTexelModes * kLoopAlphas * kSpanDrops));
    return SpanRows<L, blend, drop, alpha, mode>;
}

template <class L, int... I>
constexpr VectorSpans MakeSpans(std::integer_sequence<int, I...>)
{
    return VectorSpans{{EntryAt<L, I>()...}};
}

} // namespace d3dsoft::vec
