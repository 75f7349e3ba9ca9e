// GFNI row kernels: the AVX2 tier with the Galois-field affine instruction,
// which multiplies each 64-bit word, as an 8x8 bit matrix, by each of its
// bytes taken as a bit vector. One such step transposes the bits of a
// column's eight plane bytes (and reverses them, for LSBFirst rows, by the
// choice of the constant), where AVX2 needs three rounds of delta swaps;
// one reverses the bits of 32 bytes. Compiled with AVX2 and GFNI enabled;
// the dispatch calls these only when the processor has both. What a 32-byte
// loop leaves over goes to the SSSE3 kernels, as in the AVX2 tier.

#include <immintrin.h>

#include "rowops.h"
#include "rowops_vector256.h"

namespace {

// XwdVec256 with the affine step: xwdTransposeLoaded uses it in place of
// the delta swaps.
struct XwdVec256Affine : XwdVec256 {
    static constexpr bool kAffine = true;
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

void xwdCombineColumnsGfni(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first, uint32_t end,
                           bool lsbFirst) {
    uint32_t s = lsbFirst ? xwdCombine32ColumnsAtATime<XwdVec256Affine, true>(out, planeCount, planeRows, first, end)
                          : xwdCombine32ColumnsAtATime<XwdVec256Affine, false>(out, planeCount, planeRows, first, end);
    if (s < end) xwdCombineColumnsSsse3(out + (s - first) * planeCount, planeCount, planeRows, s, end, lsbFirst);
}
