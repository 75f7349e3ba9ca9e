// GFNI row kernels: the AVX2 tier with the Galois-field affine instruction,
// which multiplies each 64-bit word of one operand, taken as an 8x8 bit
// matrix, by each byte of the other, taken as a bit vector. The plane
// combiner unpacks each column's eight plane bytes into one such matrix;
// one affine step per group of planes then both transposes the bits and
// puts every pixel's byte where the packed row wants it (where AVX2 needs
// three rounds of delta swaps and byte shuffles), LSBFirst bytes costing
// nothing more than other constants. The bit reversal is one affine step
// per 32 bytes. Compiled with AVX2 and GFNI enabled; the dispatch calls
// these only when the processor has both. What a 32-byte loop leaves over
// goes to the SSSE3 kernels, as in the AVX2 tier.

#include <immintrin.h>

#include "rowops.h"
#include "rowops_vector256.h"

namespace {

// XwdVec256 with the affine step.
struct XwdVec256Affine : XwdVec256 {
    static XWD_ROWOPS_INLINE T words(uint64_t w) { return _mm256_set1_epi64x(static_cast<long long>(w)); }
    // Bit j of byte i of each 64-bit word: the parity of x's byte i and
    // matrix byte 7 - j.
    static XWD_ROWOPS_INLINE T affine(T x, T matrix) { return _mm256_gf2p8affine_epi64_epi8(x, matrix, 0); }
};

}  // namespace

void xwdReverseBitsGfni(uint8_t* bytes, uint32_t length) {
    // Matrix byte 7 - j holds bit 7 - j alone: bit j of the result is bit 7 - j.
    const __m256i reversal = XwdVec256Affine::words(0x8040201008040201ull);
    uint32_t i = 0;
    for (; i + 32 <= length; i += 32) {
        __m256i v = XwdVec256::load(bytes + i);
        XwdVec256::storeWhole(bytes + i, _mm256_gf2p8affine_epi64_epi8(v, reversal, 0));
    }
    xwdReverseBitsSsse3(bytes + i, length - i);
}

namespace {

// ---- Whole bytes of planes: the affine step also places the bytes ----
//
// With 8g planes a column's packed bytes are g 64-bit chunks; chunk t, byte
// i is packed byte 8t + i: the byte of group g - 1 - (8t + i) % g of pixel
// (8t + i) / g. An affine step can put any bit of its matrix's pixels in
// any byte of a 64-bit word, and zero in the others, so chunk t of a column
// is the OR over the groups of one affine step each, on that group's matrix
// of the column, with a constant that picks for each byte the pixel it
// holds there or none. No byte shuffle is needed after the transposition.

// The constant that puts group g's bits of their pixels into chunk t of
// the packed bytes of a column, for `groups` groups.
constexpr uint64_t xwdChunkPicks(uint32_t groups, uint32_t t, uint32_t g, bool lsbFirst) {
    uint64_t picks = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t packedByte = 8 * t + i;
        if (packedByte % groups != groups - 1 - g) continue;
        uint32_t pixel = packedByte / groups;
        // Matrix byte 7 - j is plane j, so a byte of the constant with bit k
        // alone set takes bit k of every plane: pixel n is bit 7 - n of
        // MSBFirst bytes, bit n of LSBFirst ones.
        uint64_t pick = lsbFirst ? 1u << pixel : 0x80u >> pixel;
        picks |= pick << (8 * i);
    }
    return picks;
}

// 16 packed bytes of the two columns of each lane: packed 64-bit words
// 2b and 2b + 1, word n being chunk n % groups of the lane's column n / groups
// (chunks[t] holds chunk t of the low column in its low half, of the high
// column in its high half).
template <uint32_t groups>
XWD_ROWOPS_INLINE __m256i xwdPackedBlock(const __m256i chunks[4], uint32_t b) {
    uint32_t first = 2 * b, second = 2 * b + 1;
    const __m256i x = chunks[first % groups];
    const __m256i y = chunks[second % groups];
    bool firstHigh = first / groups == 1, secondHigh = second / groups == 1;
    if (!firstHigh && !secondHigh) return _mm256_unpacklo_epi64(x, y);
    if (firstHigh && secondHigh) return _mm256_unpackhi_epi64(x, y);
    if (first % groups == second % groups) return x;  // both halves of one vector
    return _mm256_blend_epi32(x, y, 0xCC);            // the low half of x, the high half of y
}

// Columns s..s+31 of 8 * groups planes (1 to 4 groups), written from out.
template <uint32_t groups, bool lsbFirst>
XWD_ROWOPS_INLINE void xwdCombineWholeBytesGfni(uint8_t* out, uint8_t** planeRows, uint32_t s) {
    const uint32_t planeCount = 8 * groups;
    const uint32_t laneStride = 16 * planeCount;  // bytes of 16 packed columns
    __m256i picks[4][4];                            // [chunk][group]
    XWD_UNROLL
    for (uint32_t t = 0; t < groups; ++t)
        XWD_UNROLL
        for (uint32_t g = 0; g < groups; ++g)
            picks[t][g] = XwdVec256Affine::words(xwdChunkPicks(groups, t, g, lsbFirst));
    // matrices[g][m]: group g's matrices of columns s+2m, s+2m+1 (and 16 on).
    __m256i matrices[4][8];
    XWD_UNROLL
    for (uint32_t g = 0; g < groups; ++g) {
        __m256i a[8];
        XWD_UNROLL
        for (int p = 0; p < 8; ++p) a[p] = XwdVec256::load(planeRows[8 * g + p] + s);
        xwdInterleaveColumns<XwdVec256, true>(a, matrices[g]);
    }
    XWD_UNROLL
    for (int m = 0; m < 8; ++m) {
        __m256i chunks[4];
        XWD_UNROLL
        for (uint32_t t = 0; t < groups; ++t) {
            chunks[t] = XwdVec256Affine::affine(picks[t][0], matrices[0][m]);
            XWD_UNROLL
            for (uint32_t g = 1; g < groups; ++g)
                chunks[t] = _mm256_or_si256(chunks[t], XwdVec256Affine::affine(picks[t][g], matrices[g][m]));
        }
        uint8_t* columns = out + 2 * m * planeCount;
        XWD_UNROLL
        for (uint32_t b = 0; b < groups; ++b)
            XwdVec256::store(columns + 16 * b, laneStride, xwdPackedBlock<groups>(chunks, b));
    }
}

struct XwdGfniColumns {
    template <uint32_t groups, bool lsbFirst>
    static XWD_ROWOPS_INLINE void columns(uint8_t* out, uint8_t** planeRows, uint32_t s) {
        xwdCombineWholeBytesGfni<groups, lsbFirst>(out, planeRows, s);
    }
};

}  // namespace

void xwdCombineColumnsGfni(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first, uint32_t end,
                           bool lsbFirst) {
    xwdCombineColumns256<XwdGfniColumns>(out, planeCount, planeRows, first, end, lsbFirst);
}
