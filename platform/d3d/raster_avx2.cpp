// The span loops with AVX2: eight pixels a register, texels gathered by
// offset (16-bit ones through the layout's table), the short end of a row
// loaded and stored under a lane mask. Reached only when the processor has
// AVX2 (platform/simd/isa.h). No neighbours.
#include <immintrin.h>

#include "platform/d3d/raster_span.h"

#include "platform/simd/avx2_begin.h"

#include "platform/d3d/raster_vector.h"
#include "platform/simd/vec256.h"

namespace d3dsoft {

namespace {

struct Lanes256 {
    using V = simd::V256;
    // A loop for each way pixels may be dropped.
    static constexpr bool kDropLoops = true;
    using T = V::T;
    using Words = __m128i;  // eight 16-bit texels

    [[gnu::always_inline]] static T FirstLanes(int n) { return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)); }
    [[gnu::always_inline]] static T LoadPart(const std::uint8_t* p, int, T lanes)
    {
        return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), lanes);
    }
    [[gnu::always_inline]] static void StorePart(std::uint8_t* p, int, T lanes, T v) { _mm256_maskstore_epi32(reinterpret_cast<int*>(p), lanes, v); }
    [[gnu::always_inline]] static T LoadInts(const int* p, int, T lanes) { return _mm256_maskload_epi32(p, lanes); }
    [[gnu::always_inline]] static Words LoadWords(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    [[gnu::always_inline]] static T WidenWords(Words w) { return _mm256_cvtepu16_epi32(w); }
    [[gnu::always_inline]] static T DecodeWords(Words words, T raw, const std::uint32_t* decode, bool nibbles)
    {
        if (nibbles) {
            // Four bits a channel in BGRA order: the low and high nibbles of each byte
            // interleaved are the channels in order, each widened to x * 17 as the table
            // holds them.
            const __m128i lowNibbles = _mm_set1_epi8(0xF);
            const __m128i lo = _mm_and_si128(words, lowNibbles);
            const __m128i hi = _mm_and_si128(_mm_srli_epi16(words, 4), lowNibbles);
            const __m256i spread = _mm256_setr_m128i(_mm_unpacklo_epi8(lo, hi), _mm_unpackhi_epi8(lo, hi));
            return _mm256_or_si256(spread, _mm256_slli_epi32(spread, 4));
        }
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(decode), raw, 4);
    }
    [[gnu::always_inline]] static T GatherColumns(const std::uint8_t* texRow, const int* columns, int, T lanes)
    {
        const __m256i tx = _mm256_maskload_epi32(columns, lanes);
        return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(texRow), tx, lanes, 4);
    }
    // base + step * (x - x0) for x = from.. from + count - 1, count a multiple of four.
    [[gnu::always_inline]] static void PlaneSums(double base, double step, long long from, double x0, std::size_t count,
                                                 double* out)
    {
        const __m256d b = _mm256_set1_pd(base), s = _mm256_set1_pd(step), origin = _mm256_set1_pd(x0);
        const __m256d lanes = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
        for (std::size_t i = 0; i < count; i += 4) {
            const __m256d dx = _mm256_sub_pd(
                _mm256_add_pd(_mm256_set1_pd(static_cast<double>(from + static_cast<long long>(i))), lanes), origin);
            _mm256_storeu_pd(out + i, _mm256_add_pd(b, _mm256_mul_pd(s, dx)));
        }
    }
    // A texture's size n and last index in every lane.
    struct Plane {
        __m256d size, last;
    };
    using Down = __m256d;
    [[gnu::always_inline]] static Plane PlaneOf(int n) { return Plane{_mm256_set1_pd(n), _mm256_set1_pd(n - 1)}; }
    [[gnu::always_inline]] static Down DownOf(double v) { return _mm256_set1_pd(v); }
    // Eight columns' sums with the row's part added, scaled and clamped as TexelIndex does.
    [[gnu::always_inline]] static T Indices(const Plane& q, const double* sums, Down down)
    {
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            __m256d v = _mm256_mul_pd(_mm256_add_pd(_mm256_loadu_pd(sums + 4 * h), down), q.size);
            v = _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), q.last);
            half[h] = _mm256_cvttpd_epi32(v);
        }
        return _mm256_setr_m128i(half[0], half[1]);
    }
    [[gnu::always_inline]] static T GatherPlanes(const std::uint8_t* base, int pitch, T tx, T ty, int, T lanes)
    {
        const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(ty, _mm256_set1_epi32(pitch)), _mm256_slli_epi32(tx, 2));
        return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(base), offset, lanes, 1);
    }
    // Each pixel's alpha byte into the four words of its widened channels, for the pixels that
    // unpacking the low and the high half of each 128-bit lane gives.
    [[gnu::always_inline]] static T AlphaWordsLow(T s, T lo, bool raw)
    {
        const __m256i alphaOfLow = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3,
                                                    -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
        return raw ? _mm256_shuffle_epi8(s, alphaOfLow) : V::SpreadAlpha16(lo);
    }
    [[gnu::always_inline]] static T AlphaWordsHigh(T s, T hi, bool raw)
    {
        const __m256i alphaOfHigh = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1,
                                                     11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
        return raw ? _mm256_shuffle_epi8(s, alphaOfHigh) : V::SpreadAlpha16(hi);
    }
};

} // namespace

const VectorSpans kSpansAvx2 = vec::MakeSpans<Lanes256>(std::make_integer_sequence<int, kVectorSpans>{});

void IndexRunAvx2(double a, double b, double origin, int n, long long first, long long last, int* out)
{
    const __m256d base = _mm256_set1_pd(a), step = _mm256_set1_pd(b), at = _mm256_set1_pd(origin);
    const __m256d size = _mm256_set1_pd(n), top = _mm256_set1_pd(n - 1), lanes = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    long long i = first;
    for (; i + 3 <= last; i += 4) {
        const __m256d di = _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(static_cast<double>(i)), lanes), at);
        __m256d v = _mm256_mul_pd(_mm256_add_pd(base, _mm256_mul_pd(step, di)), size);
        v = _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (i - first)), _mm256_cvttpd_epi32(v));
    }
    for (; i <= last; ++i) out[i - first] = TexelIndex((a + b * (static_cast<double>(i) - origin)) * n, n);
}

} // namespace d3dsoft

#include "platform/simd/avx2_end.h"
