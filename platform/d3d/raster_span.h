// What the rasteriser's span routines share: a pixel's channels, the texel
// reads and index rule of the general shader, one call's rows, and the
// tables of vector routines each instruction-set file fills (raster_sse2.cpp,
// raster_avx2.cpp). raster.cpp chooses among them once per draw.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/d3d/raster.h"

namespace d3dsoft {

struct C {
    int b, g, r, a;
};

// One call of a span routine: rows pyFirst..pyLast, each row's v term py - y0, columns
// from..to, or with ranges, row py's columns ranges[2 * (py - pyFirst)] ..
// ranges[2 * (py - pyFirst) + 1] (none when the first is past the second).
struct SpanRun {
    C diffuse;
    const double* pu;  // the first stage's u plane: f0, dx, dy
    const double* pv;
    double x0, y0;  // the planes' origin
    long long from, to;
    int pyFirst, pyLast;
    const int* columns;  // each pixel column's texel column, or null
    const long long* ranges;
    const int* rows;  // a rectangle's texel row for each of its rows, from the first, or null
    bool unitColumns;  // the columns step by one texel a pixel
};

template <class T>
[[gnu::noinline]] void Grow(std::vector<T>* v, std::size_t n)
{
    v->resize(n);
}

// Scratch rows only ever grow: shrinking and growing again would clear the new part each time.
template <class T>
inline void Reserve(std::vector<T>* v, std::size_t n)
{
    if (v->size() < n) [[unlikely]]
        Grow(v, n);
}

// Scratch of n doubles, shared by every span routine of the thread.
double* ColumnSums(std::size_t n);

inline int Mul(int a, int b)
{
    const int t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

// Mul of every pair, for the loops that take one product per channel.
struct ProductTable {
    std::uint8_t v[256][256];
};
const ProductTable& Products();

inline int Widen(DWORD raw, int bits)
{
    if (bits >= 8) return static_cast<int>(raw >> (bits - 8)) & 0xFF;
    int x = static_cast<int>(raw) << (8 - bits);
    for (int s = bits; s < 8; s += bits) x |= x >> s;
    return x & 0xFF;
}

inline DWORD ReadRaw(const PixelView& v, int x, int y)
{
    const std::uint8_t* p = v.pixels + static_cast<std::ptrdiff_t>(y) * v.pitch + x * v.bytes;
    if (v.bytes == 2) {
        std::uint16_t w;
        std::memcpy(&w, p, 2);
        return w;
    }
    DWORD d;
    std::memcpy(&d, p, 4);
    return d;
}

inline C Decode(const PixelView& v, DWORD raw)
{
    C c;
    int* ch[4] = {&c.b, &c.g, &c.r, &c.a};
    for (int i = 0; i < 4; ++i) {
        if (v.bits[i] == 0) {
            *ch[i] = i == 3 ? 255 : 0;
        } else {
            *ch[i] = Widen((raw & v.mask[i]) >> v.shift[i], v.bits[i]);
        }
    }
    return c;
}

inline bool Compare(DWORD func, DWORD value, DWORD ref)
{
    switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return value < ref;
    case D3DCMP_EQUAL: return value == ref;
    case D3DCMP_LESSEQUAL: return value <= ref;
    case D3DCMP_GREATER: return value > ref;
    case D3DCMP_NOTEQUAL: return value != ref;
    case D3DCMP_GREATEREQUAL: return value >= ref;
    default: return true;
    }
}

// A texel index from a coordinate already scaled by the texture's size n.
inline int TexelIndex(double v, int n)
{
    if (!(v > 0.0)) return 0;
    if (v >= n - 1) return n - 1;
    return static_cast<int>(v);
}

// TexelIndex((sum + down) * n, n), from a column's base + step * (x - x0):
// the same sums in the same order as the general shader; max/min clamp as TexelIndex does (a
// NaN takes the second operand, zero).
inline int IndexOfSum(double sum, double down, int n)
{
    double v = (sum + down) * n;
    v = v > 0.0 ? v : 0.0;
    v = v < n - 1 ? v : n - 1;
    return static_cast<int>(v);
}

// A texture whose texels are 32-bit BGRA as the target's channels are.
inline bool Bgra32(const PixelView& t)
{
    return t.bytes == 4 && t.mask[0] == 0xFF && t.mask[1] == 0xFF00 && t.mask[2] == 0xFF0000;
}

// How the vector loops find and widen texels: 16-bit ones along a texture row through the
// layout's table, 32-bit BGRA ones neighbouring along a row, from cached columns along a row,
// or from both planes (a turned shape), and any layout one texel at a time.
enum class TexelMode : std::uint8_t { Table16, Unit, Columns, Turned, Fetch };
constexpr int kTexelModes = 5;

// The source alphas a vector loop is built for: every source pixel the same (from the diffuse
// colour, or a texture without alpha), the texel's, or the texel's times the diffuse one.
enum class LoopAlpha : std::uint8_t { Fixed, Texel, TexelTimesDiffuse };
constexpr int kLoopAlphas = 3;

// What may drop a vector loop's pixels: nothing, the alpha test alone, or the key and the
// alpha test as the draw says (a loop for any that does not test its drops at run time with
// settings that drop nothing).
enum class SpanDrop : std::uint8_t { None, Test, Any };
constexpr int kSpanDrops = 3;

// A vector loop for each blend, drop, source alpha and texel mode; filled by the instruction
// set's own file.
constexpr int kVectorSpans = 3 * kSpanDrops * kLoopAlphas * kTexelModes;
constexpr int VectorSpanIndex(SpanBlend blend, SpanDrop drop, LoopAlpha alpha, TexelMode mode)
{
    return ((static_cast<int>(blend) * kSpanDrops + static_cast<int>(drop)) * kLoopAlphas + static_cast<int>(alpha)) *
               kTexelModes +
           static_cast<int>(mode);
}
struct VectorSpans {
    SpanFn at[kVectorSpans];
};
extern const VectorSpans kSpansSse2;
extern const VectorSpans kSpansAvx2;

// TexelIndex((a + b * (i - origin)) * n, n) for i = first..last, into out[0..last - first],
// eight lanes at a time.
void IndexRunAvx2(double a, double b, double origin, int n, long long first, long long last, int* out);

} // namespace d3dsoft
