// rowops_vector256.h - 256-bit vectors for the templates of
// rowops_vector.h, shared by the AVX2 tier and the GFNI tier built on it. Included only by files compiled
// with AVX2 enabled; like rowops_vector.h, everything here has internal
// linkage.
#ifndef XWD_ROWOPS_VECTOR256_H
#define XWD_ROWOPS_VECTOR256_H

#include <immintrin.h>

#include "rowops.h"
#include "rowops_vector.h"

namespace {

// 256-bit vectors: two 128-bit lanes, each working as an XwdVec128 does.
struct XwdVec256 {
    typedef __m256i T;
    static XWD_ROWOPS_INLINE T load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    // The same 16 bytes in both lanes, for lane-wise shuffles.
    static XWD_ROWOPS_INLINE T table(const uint8_t* sixteen) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
    }
    static XWD_ROWOPS_INLINE T bytes(char b) { return _mm256_set1_epi8(b); }
    static XWD_ROWOPS_INLINE T andv(T a, T b) { return _mm256_and_si256(a, b); }
    static XWD_ROWOPS_INLINE T orv(T a, T b) { return _mm256_or_si256(a, b); }
    static XWD_ROWOPS_INLINE T xorv(T a, T b) { return _mm256_xor_si256(a, b); }
    static XWD_ROWOPS_INLINE T right16(T a, int n) { return _mm256_srli_epi16(a, n); }
    static XWD_ROWOPS_INLINE T left16(T a, int n) { return _mm256_slli_epi16(a, n); }
    static XWD_ROWOPS_INLINE T low8(T a, T b) { return _mm256_unpacklo_epi8(a, b); }
    static XWD_ROWOPS_INLINE T high8(T a, T b) { return _mm256_unpackhi_epi8(a, b); }
    static XWD_ROWOPS_INLINE T low16(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
    static XWD_ROWOPS_INLINE T high16(T a, T b) { return _mm256_unpackhi_epi16(a, b); }
    static XWD_ROWOPS_INLINE T low32(T a, T b) { return _mm256_unpacklo_epi32(a, b); }
    static XWD_ROWOPS_INLINE T high32(T a, T b) { return _mm256_unpackhi_epi32(a, b); }
    static XWD_ROWOPS_INLINE T shuffle(T v, T order) { return _mm256_shuffle_epi8(v, order); }
    static XWD_ROWOPS_INLINE T reverseHalves(T x) { return _mm256_shuffle_epi8(x, table(kLaneByteReversal)); }
    // The low lane at out, the high lane laneStride bytes further on.
    static XWD_ROWOPS_INLINE void store(uint8_t* out, uint32_t laneStride, T v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + laneStride), _mm256_extracti128_si256(v, 1));
    }
    static XWD_ROWOPS_INLINE void storeWhole(uint8_t* out, T v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    }
    // The first 8 bytes of each lane.
    static XWD_ROWOPS_INLINE void storeLow8(uint8_t* out, uint32_t laneStride, T v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + laneStride), _mm256_extracti128_si256(v, 1));
    }
};

// Columns from `first` on, 32 at a time while a whole vector of them
// remains, for 8, 16, 24 and 32 planes; returns the first column not done
// (first itself for other plane counts). Combiner::columns<groups,
// lsbFirst>(out, planeRows, s) packs columns s..s+31 of 8 * groups planes.
template <typename Combiner, bool lsbFirst>
XWD_ROWOPS_INLINE uint32_t xwdCombine32ColumnsAtATime(uint8_t* out, uint32_t planeCount, uint8_t** planeRows,
                                                      uint32_t first, uint32_t end) {
    uint32_t s = first;
    for (; planeCount % 8 == 0 && planeCount <= 32 && s + 32 <= end; s += 32, out += 32 * planeCount) {
        switch (planeCount) {
            case 8: Combiner::template columns<1, lsbFirst>(out, planeRows, s); break;
            case 16: Combiner::template columns<2, lsbFirst>(out, planeRows, s); break;
            case 24: Combiner::template columns<3, lsbFirst>(out, planeRows, s); break;
            default: Combiner::template columns<4, lsbFirst>(out, planeRows, s); break;
        }
    }
    return s;
}

// A 256-bit tier's combineColumns: the whole vectors by Combiner, the rest
// by the SSSE3 tier.
template <typename Combiner>
XWD_ROWOPS_INLINE void xwdCombineColumns256(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first,
                                            uint32_t end, bool lsbFirst) {
    uint32_t s = lsbFirst ? xwdCombine32ColumnsAtATime<Combiner, true>(out, planeCount, planeRows, first, end)
                          : xwdCombine32ColumnsAtATime<Combiner, false>(out, planeCount, planeRows, first, end);
    if (s < end) xwdCombineColumnsSsse3(out + (s - first) * planeCount, planeCount, planeRows, s, end, lsbFirst);
}

}  // namespace

#endif  // XWD_ROWOPS_VECTOR256_H
