// AVX2 row kernels: the SSSE3 ones on 32-byte vectors. Compiled with AVX2
// enabled; the dispatch calls them only when the processor has it. What a
// 32-byte loop leaves over goes to the SSSE3 kernels.

#include <immintrin.h>

#include "rowops.h"
#include "rowops_vector256.h"

void xwdReverseBitsAvx2(uint8_t* bytes, uint32_t length) {
    uint32_t i = xwdReverseBitsVectors<XwdVec256>(bytes, length);
    xwdReverseBitsSsse3(bytes + i, length - i);
}

// Reverses 3-byte units 96 bytes (two 48-byte blocks) at a time: lane
// permutes put block 0 in the low lanes and block 1 in the high lanes of
// three vectors, the shuffles work lane by lane, and the permutes undo.
// Returns the bytes done.
static uint32_t xwdReverseTriples96(uint8_t* bytes, uint32_t length) {
    __m256i order[7];
    for (int k = 0; k < 7; ++k) order[k] = XwdVec256::table(kTripleReversal[k]);
    uint32_t i = 0;
    for (; i + 96 <= length; i += 96) {
        __m256i* p = reinterpret_cast<__m256i*>(bytes + i);
        __m256i a = _mm256_loadu_si256(p);
        __m256i b = _mm256_loadu_si256(p + 1);
        __m256i c = _mm256_loadu_si256(p + 2);
        __m256i in0 = _mm256_permute2x128_si256(a, b, 0x30);
        __m256i in1 = _mm256_permute2x128_si256(a, c, 0x21);
        __m256i in2 = _mm256_permute2x128_si256(b, c, 0x30);
        __m256i out0 = _mm256_or_si256(_mm256_shuffle_epi8(in0, order[0]), _mm256_shuffle_epi8(in1, order[1]));
        __m256i out1 = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(in0, order[2]), _mm256_shuffle_epi8(in1, order[3])),
            _mm256_shuffle_epi8(in2, order[4]));
        __m256i out2 = _mm256_or_si256(_mm256_shuffle_epi8(in1, order[5]), _mm256_shuffle_epi8(in2, order[6]));
        _mm256_storeu_si256(p, _mm256_permute2x128_si256(out0, out1, 0x20));
        _mm256_storeu_si256(p + 1, _mm256_permute2x128_si256(out2, out0, 0x30));
        _mm256_storeu_si256(p + 2, _mm256_permute2x128_si256(out1, out2, 0x31));
    }
    return i;
}

// Shuffles 64 bytes at a time (two vectors) by the 16-byte `order` in each
// lane; returns the bytes done.
static uint32_t xwdShuffle64(uint8_t* bytes, uint32_t length, const uint8_t* order) {
    const __m256i pattern = XwdVec256::table(order);
    uint32_t i = 0;
    for (; i + 64 <= length; i += 64) {
        __m256i* p = reinterpret_cast<__m256i*>(bytes + i);
        __m256i a = _mm256_loadu_si256(p);
        __m256i b = _mm256_loadu_si256(p + 1);
        _mm256_storeu_si256(p, _mm256_shuffle_epi8(a, pattern));
        _mm256_storeu_si256(p + 1, _mm256_shuffle_epi8(b, pattern));
    }
    return i;
}

void xwdReverseUnitsAvx2(uint8_t* bytes, uint32_t length, uint32_t unitBytes) {
    uint32_t i = 0;
    if (unitBytes == 3) i = xwdReverseTriples96(bytes, length);
    if (unitBytes == 2 || unitBytes == 4) i = xwdShuffle64(bytes, length, kUnitReversal[unitBytes / 4]);
    xwdReverseUnitsSsse3(bytes + i, length - i, unitBytes);
}

namespace {

// The 32-column steps of the plane combiner: groups of 8 planes
// interleaved by unpacking, 24 planes by shuffles.
struct XwdAvx2Columns {
    template <uint32_t groups, bool lsbFirst>
    static XWD_ROWOPS_INLINE void columns(uint8_t* out, uint8_t** planeRows, uint32_t s) {
        if constexpr (groups == 3) {
            xwdCombine24Planes<XwdVec256, lsbFirst>(out, planeRows, s);
        } else {
            xwdCombineWholeGroups<XwdVec256, groups, lsbFirst>(out, planeRows, s);
        }
    }
};

}  // namespace

void xwdCombineColumnsAvx2(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first,
                           uint32_t end, bool lsbFirst) {
    xwdCombineColumns256<XwdAvx2Columns>(out, planeCount, planeRows, first, end, lsbFirst);
}
