// rowops_vector.h - the plane combiner's bit-matrix transposition and byte
// interleaving, written once for 128- and 256-bit vectors.
//
// Each template takes a vector description V: its type T and its
// operations; a vector covers 16 columns (bytes of a plane row) a lane. The
// unpacks and shuffles used here work inside each 128-bit lane, so a 256-bit
// vector runs the 16-column steps on two sets of columns at once: columns
// s..s+15 in the low lanes, s+16..s+31 in the high lanes, and V::store puts
// a high lane 16 columns further on than its low lane.
//
// Everything here has internal linkage, so each tier's file compiles its
// own copy with its own instruction set and no copy can leak into another.
#ifndef XWD_ROWOPS_VECTOR_H
#define XWD_ROWOPS_VECTOR_H

#include <emmintrin.h>
#include <stdint.h>

#include "rowops_tables.h"

// The helpers sit in the vector loops, so they are always inlined.
#define XWD_ROWOPS_INLINE inline __attribute__((always_inline))
// The loops below are short and fixed; unrolled, their arrays stay in registers.
#define XWD_UNROLL _Pragma("GCC unroll 8")

namespace {

// 128-bit vectors with SSE2 alone.
struct XwdVec128 {
    typedef __m128i T;
    static XWD_ROWOPS_INLINE T load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static XWD_ROWOPS_INLINE T table(const uint8_t* sixteen) { return load(sixteen); }
    static XWD_ROWOPS_INLINE T zero() { return _mm_setzero_si128(); }
    static XWD_ROWOPS_INLINE T bytes(char b) { return _mm_set1_epi8(b); }
    static XWD_ROWOPS_INLINE T andv(T a, T b) { return _mm_and_si128(a, b); }
    static XWD_ROWOPS_INLINE T orv(T a, T b) { return _mm_or_si128(a, b); }
    static XWD_ROWOPS_INLINE T xorv(T a, T b) { return _mm_xor_si128(a, b); }
    static XWD_ROWOPS_INLINE T right16(T a, int n) { return _mm_srli_epi16(a, n); }
    static XWD_ROWOPS_INLINE T left16(T a, int n) { return _mm_slli_epi16(a, n); }
    static XWD_ROWOPS_INLINE T low8(T a, T b) { return _mm_unpacklo_epi8(a, b); }
    static XWD_ROWOPS_INLINE T high8(T a, T b) { return _mm_unpackhi_epi8(a, b); }
    static XWD_ROWOPS_INLINE T low16(T a, T b) { return _mm_unpacklo_epi16(a, b); }
    static XWD_ROWOPS_INLINE T high16(T a, T b) { return _mm_unpackhi_epi16(a, b); }
    static XWD_ROWOPS_INLINE T low32(T a, T b) { return _mm_unpacklo_epi32(a, b); }
    static XWD_ROWOPS_INLINE T high32(T a, T b) { return _mm_unpackhi_epi32(a, b); }
    // Reverses the bytes of each 64-bit half, putting pixel 0 first.
    static XWD_ROWOPS_INLINE T reverseHalves(T x) {
        x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1B), 0x1B);
        return _mm_or_si128(_mm_srli_epi16(x, 8), _mm_slli_epi16(x, 8));
    }
    static XWD_ROWOPS_INLINE void store(uint8_t* out, uint32_t, T v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
    static XWD_ROWOPS_INLINE void storeWhole(uint8_t* out, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }
    static XWD_ROWOPS_INLINE void storeLow8(uint8_t* out, uint32_t, T v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
    }
};

// Reverses the bits of each byte, a vector at a time (each nibble looked up
// by a byte shuffle, so V needs V::shuffle); returns the bytes done.
template <typename V>
XWD_ROWOPS_INLINE uint32_t xwdReverseBitsVectors(uint8_t* bytes, uint32_t length) {
    typedef typename V::T T;
    const uint32_t width = sizeof(T);
    const T lowMask = V::bytes(0x0F);
    const T lowTable = V::table(kLowNibbleReversed);
    const T highTable = V::table(kHighNibbleReversed);
    uint32_t i = 0;
    // Two vectors a step: the loads of the second overlap the first's shuffles.
    for (; i + 2 * width <= length; i += 2 * width) {
        T v[2] = {V::load(bytes + i), V::load(bytes + i + width)};
        XWD_UNROLL
        for (int k = 0; k < 2; ++k) {
            T low = V::andv(v[k], lowMask);
            T high = V::andv(V::right16(v[k], 4), lowMask);
            V::storeWhole(bytes + i + k * width, V::orv(V::shuffle(lowTable, low), V::shuffle(highTable, high)));
        }
    }
    for (; i + width <= length; i += width) {
        T v = V::load(bytes + i);
        T low = V::andv(v, lowMask);
        T high = V::andv(V::right16(v, 4), lowMask);
        V::storeWhole(bytes + i, V::orv(V::shuffle(lowTable, low), V::shuffle(highTable, high)));
    }
    return i;
}

// Swaps bits between the bytes of x and y, as one delta swap of an 8x8 bit
// transposition: the bits of x under (mask << shift) trade places with
// those of y under mask.
template <typename V>
XWD_ROWOPS_INLINE void xwdSwapBits(typename V::T& x, typename V::T& y, int shift, typename V::T mask) {
    typename V::T t = V::andv(V::xorv(V::right16(x, shift), y), mask);
    y = V::xorv(y, t);
    x = V::xorv(x, V::left16(t, shift));
}

// Three rounds of unpacking bring each column's bytes of the eight vectors
// side by side: pairs[m] gets columns s+2m (low half of each lane) and
// s+2m+1 (high half), byte q of a half from vector v[q], where
// v[q] = in[reversed ? 7 - q : q].
template <typename V, bool reversed>
XWD_ROWOPS_INLINE void xwdInterleaveColumns(const typename V::T in[8], typename V::T pairs[8]) {
    typedef typename V::T T;
    auto v = [in](int q) { return in[reversed ? 7 - q : q]; };
    T b[8];  // vectors 2p, 2p+1: columns 0-7, then 8-15
    XWD_UNROLL
    for (int p = 0; p < 4; ++p) {
        b[2 * p] = V::low8(v(2 * p), v(2 * p + 1));
        b[2 * p + 1] = V::high8(v(2 * p), v(2 * p + 1));
    }
    T c[8];  // c[k]: columns 4k..4k+3 of vectors 0-3; c[k+4]: of vectors 4-7
    c[0] = V::low16(b[0], b[2]);
    c[1] = V::high16(b[0], b[2]);
    c[2] = V::low16(b[1], b[3]);
    c[3] = V::high16(b[1], b[3]);
    c[4] = V::low16(b[4], b[6]);
    c[5] = V::high16(b[4], b[6]);
    c[6] = V::low16(b[5], b[7]);
    c[7] = V::high16(b[5], b[7]);
    XWD_UNROLL
    for (int k = 0; k < 4; ++k) {
        pairs[2 * k] = V::low32(c[k], c[k + 4]);
        pairs[2 * k + 1] = V::high32(c[k], c[k + 4]);
    }
}

// a[p]: byte c of plane first+p's row from column s on, the column's
// leftmost pixel in bit 7 (or in bit 0 when lsbFirst). pairs[m] gets
// columns s+2m (low half of each lane) and s+2m+1 (high half), where byte b
// of a half holds pixel 7-b of the column: plane first+p's bit in bit p.
// The bits are transposed first, across the eight plane vectors, so that
// byte c of vector k holds bit k of column c's plane bytes: pixel 7-k, or
// pixel k of LSBFirst bytes, whose vectors are then taken in reverse order.
// Unpacking brings each column's 8 bytes side by side.
template <typename V, bool lsbFirst>
XWD_ROWOPS_INLINE void xwdTransposeLoaded(typename V::T a[8], typename V::T pairs[8]) {
    typedef typename V::T T;
    const T nibbles = V::bytes(0x0F);
    const T pairsOfBits = V::bytes(0x33);
    const T singleBits = V::bytes(0x55);
    XWD_UNROLL
    for (int p = 0; p < 4; ++p) xwdSwapBits<V>(a[p], a[p + 4], 4, nibbles);
    XWD_UNROLL
    for (int p = 0; p < 8; p += p % 2 ? 3 : 1) xwdSwapBits<V>(a[p], a[p + 2], 2, pairsOfBits);  // 0, 1, 4, 5
    XWD_UNROLL
    for (int p = 0; p < 8; p += 2) xwdSwapBits<V>(a[p], a[p + 1], 1, singleBits);
    xwdInterleaveColumns<V, lsbFirst>(a, pairs);
}

// Planes first..first+7 from column s on.
template <typename V, bool lsbFirst>
XWD_ROWOPS_INLINE void xwdTransposeGroup(uint8_t** planeRows, uint32_t first, uint32_t s, typename V::T pairs[8]) {
    typename V::T a[8];
    XWD_UNROLL
    for (int p = 0; p < 8; ++p) a[p] = V::load(planeRows[first + p] + s);
    xwdTransposeLoaded<V, lsbFirst>(a, pairs);
}

// The columns of one vector from s on for 8, 16 or 32 planes (1, 2 or 4 groups),
// written from out (where column s's bytes start). With one group each
// half is a column's 8 packed bytes; with more, the groups' bytes
// interleave by unpacking, the most significant group first.
template <typename V, uint32_t groups, bool lsbFirst>
XWD_ROWOPS_INLINE void xwdCombineWholeGroups(uint8_t* out, uint8_t** planeRows, uint32_t s) {
    typedef typename V::T T;
    const uint32_t planeCount = 8 * groups;
    const uint32_t laneStride = 16 * planeCount;  // bytes of 16 packed columns
    T pairs[8];
    if (groups == 1) {
        xwdTransposeGroup<V, lsbFirst>(planeRows, 0, s, pairs);
        XWD_UNROLL
        for (int m = 0; m < 8; ++m) V::store(out + 16 * m, laneStride, V::reverseHalves(pairs[m]));
        return;
    }
    T lanes[4][8];
    XWD_UNROLL
    for (uint32_t g = 0; g < groups; ++g) {
        xwdTransposeGroup<V, lsbFirst>(planeRows, 8 * g, s, pairs);
        XWD_UNROLL
        for (int m = 0; m < 8; ++m) lanes[groups - 1 - g][m] = V::reverseHalves(pairs[m]);
    }
    XWD_UNROLL
    for (int m = 0; m < 8; ++m) {
        uint8_t* column = out + 2 * m * planeCount;
        T top[2] = {V::low8(lanes[0][m], lanes[1][m]), V::high8(lanes[0][m], lanes[1][m])};
        if (groups == 2) {
            V::store(column, laneStride, top[0]);
            V::store(column + 16, laneStride, top[1]);
            continue;
        }
        T low[2] = {V::low8(lanes[2][m], lanes[3][m]), V::high8(lanes[2][m], lanes[3][m])};
        XWD_UNROLL
        for (int h = 0; h < 2; ++h) {
            V::store(column + 32 * h, laneStride, V::low16(top[h], low[h]));
            V::store(column + 32 * h + 16, laneStride, V::high16(top[h], low[h]));
        }
    }
}

// The columns of one vector from s on for 24 planes, the depth of true-colour
// screens, interleaving the three groups by shuffles (V::shuffle).
template <typename V, bool lsbFirst>
XWD_ROWOPS_INLINE void xwdCombine24Planes(uint8_t* out, uint8_t** planeRows, uint32_t s) {
    typedef typename V::T T;
    const uint32_t laneStride = 16 * 24;
    T order[6];
    XWD_UNROLL
    for (int k = 0; k < 6; ++k) order[k] = V::table(kTriplePlaneOrder[k]);
    T group[3][8];
    XWD_UNROLL
    for (uint32_t g = 0; g < 3; ++g) xwdTransposeGroup<V, lsbFirst>(planeRows, 8 * g, s, group[g]);
    XWD_UNROLL
    for (int m = 0; m < 8; ++m) {
        T high[2] = {V::low8(group[2][m], group[1][m]), V::high8(group[2][m], group[1][m])};
        XWD_UNROLL
        for (int h = 0; h < 2; ++h) {
            uint8_t* column = out + (2 * m + h) * 24;
            T first = V::orv(V::shuffle(high[h], order[0]), V::shuffle(group[0][m], order[1 + h]));
            T last = V::orv(V::shuffle(high[h], order[3]), V::shuffle(group[0][m], order[4 + h]));
            V::store(column, laneStride, first);
            V::storeLow8(column + 16, laneStride, last);
        }
    }
}

}  // namespace

#endif  // XWD_ROWOPS_VECTOR_H
