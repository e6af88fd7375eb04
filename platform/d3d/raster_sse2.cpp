// The span loops with SSE2: four pixels a register. Partial registers go
// through memory, texels are read one by one. No neighbours.
#include "platform/d3d/raster_vector.h"

#include "platform/simd/vec128.h"

namespace d3dsoft {

namespace {

// The lanes vec::SpanRows takes for SSE2: four 32-bit pixels a register. SSE2 has no masked moves
// or gathers, so partial loads and stores copy through an aligned stack buffer, and texels are
// read one at a time.
struct Lanes128 {
    using V = simd::V128;
    // One loop tests the drops of every draw, for a smaller table where speed matters less.
    static constexpr bool kDropLoops = false;
    using T = V::T;
    using Words = __m128i;  // four 16-bit texels in the low half

    // A lane is all ones when its index is below n. For example, n = 3 sets lanes 0 to 2 and
    // clears lane 3.
    [[gnu::always_inline]] static T FirstLanes(int n) { return _mm_cmpgt_epi32(_mm_set1_epi32(n), _mm_setr_epi32(0, 1, 2, 3)); }
    [[gnu::always_inline]] static T LoadPart(const std::uint8_t* p, int n, T)
    {
        alignas(16) std::uint32_t part[4] = {};
        // Only n pixels are copied into the zeroed buffer, so nothing past the span's end is read
        // and lanes n to 3 come out zero. The lane mask goes unused.
        std::memcpy(part, p, static_cast<std::size_t>(n) * 4);
        return _mm_load_si128(reinterpret_cast<const __m128i*>(part));
    }
    [[gnu::always_inline]] static void StorePart(std::uint8_t* p, int n, T, T v)
    {
        // The whole register goes to the buffer, but only its first n pixels are copied back, so
        // the target past the span keeps its bytes.
        alignas(16) std::uint32_t part[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(part), v);
        std::memcpy(p, part, static_cast<std::size_t>(n) * 4);
    }
    [[gnu::always_inline]] static T LoadInts(const int* p, int n, T lanes) { return LoadPart(reinterpret_cast<const std::uint8_t*>(p), n, lanes); }
    // Loads 64 bits, which are four 16-bit texels, with the upper half zeroed.
    [[gnu::always_inline]] static Words LoadWords(const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
    // Zero-extends each word to 32 bits, giving the raw values the key is compared with.
    [[gnu::always_inline]] static T WidenWords(Words w) { return _mm_unpacklo_epi16(w, _mm_setzero_si128()); }
    [[gnu::always_inline]] static T DecodeWords(Words w, T, const std::uint32_t* decode, bool)
    {
        // Each texel is decoded by table lookup, so the table needs an entry for every 16-bit
        // value. The raw register and the nibble flag go unused.
        return _mm_setr_epi32(static_cast<int>(decode[_mm_extract_epi16(w, 0)]),
                              static_cast<int>(decode[_mm_extract_epi16(w, 1)]),
                              static_cast<int>(decode[_mm_extract_epi16(w, 2)]),
                              static_cast<int>(decode[_mm_extract_epi16(w, 3)]));
    }
    // Texels gathered in registers: four narrow stores read back wide would stall the store buffer.
    [[gnu::always_inline]] static T Texels(const std::uint8_t* const at[4], int n)
    {
        // Lanes from n upward stay zero and their pointers are never read, so callers may leave
        // them null.
        int v[4] = {};
        for (int k = 0; k < 4; ++k)
            if (k < n) std::memcpy(&v[k], at[k], 4);
        return _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(v[0]), _mm_cvtsi32_si128(v[1])),
                                  _mm_unpacklo_epi32(_mm_cvtsi32_si128(v[2]), _mm_cvtsi32_si128(v[3])));
    }
    [[gnu::always_inline]] static T GatherColumns(const std::uint8_t* texRow, const int* columns, int n, T)
    {
        const std::uint8_t* at[4] = {};
        // Columns are scaled by four bytes a texel, so 32-bit texels only.
        for (int k = 0; k < 4; ++k) at[k] = k < n ? texRow + static_cast<std::ptrdiff_t>(columns[k]) * 4 : nullptr;
        return Texels(at, n);
    }
    static void PlaneSums(double base, double step, long long from, double x0, std::size_t count, double* out)
    {
        // Each sum is computed alone as base + step * (x - x0), so count need not be a multiple of
        // four.
        for (std::size_t i = 0; i < count; ++i) out[i] = base + step * (static_cast<double>(from + static_cast<long long>(i)) - x0);
    }
    struct Plane {
        int n;  // the texture's size
    };
    using Down = double;
    [[gnu::always_inline]] static Plane PlaneOf(int n) { return Plane{n}; }
    [[gnu::always_inline]] static Down DownOf(double v) { return v; }
    [[gnu::always_inline]] static T Indices(const Plane& q, const double* sums, Down down)
    {
        // IndexOfSum clamps as TexelIndex does, so a NaN sum gives index zero.
        return _mm_setr_epi32(IndexOfSum(sums[0], down, q.n), IndexOfSum(sums[1], down, q.n),
                              IndexOfSum(sums[2], down, q.n), IndexOfSum(sums[3], down, q.n));
    }
    [[gnu::always_inline]] static T GatherPlanes(const std::uint8_t* base, int pitch, T tx, T ty, int n, T)
    {
        alignas(16) int x[4], y[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(x), tx);
        _mm_store_si128(reinterpret_cast<__m128i*>(y), ty);
        const std::uint8_t* at[4];
        // Each texel lies at row ty times the pitch plus four bytes a column; Texels reads only
        // the first n.
        for (int k = 0; k < 4; ++k) at[k] = base + static_cast<std::ptrdiff_t>(y[k]) * pitch + x[k] * 4;
        return Texels(at, n);
    }
    // Without byte shuffles, the alpha words always come from the widened channels, whatever the
    // raw flag says.
    [[gnu::always_inline]] static T AlphaWordsLow(T, T lo, bool) { return V::SpreadAlpha16(lo); }
    [[gnu::always_inline]] static T AlphaWordsHigh(T, T hi, bool) { return V::SpreadAlpha16(hi); }
};

} // namespace

// With kDropLoops false, EntryAt gives every entry SpanDrop::Any. Entries that differ only in drop
// therefore share one routine that tests key and alpha at run time.
const VectorSpans kSpansSse2 = vec::MakeSpans<Lanes128>(std::make_integer_sequence<int, kVectorSpans>{});

} // namespace d3dsoft
