// SSSE3 row kernels: byte shuffles for bit reversal (a nibble looked up per
// shuffle), unit and pixel byte reversal, and the 24-plane combiner.
// Compiled with SSSE3 enabled; the dispatch calls them only when the
// processor has it.

#include <tmmintrin.h>

#include "rowops.h"
#include "rowops_vector.h"

namespace {

// XwdVec128 with the byte shuffle.
struct XwdVec128Shuffle : XwdVec128 {
    static XWD_ROWOPS_INLINE T shuffle(T v, T order) { return _mm_shuffle_epi8(v, order); }
};

}  // namespace

void xwdReverseBitsSsse3(uint8_t* bytes, uint32_t length) {
    uint32_t i = xwdReverseBitsVectors<XwdVec128Shuffle>(bytes, length);
    xwdReverseBitsScalar(bytes + i, length - i);
}

// Shuffles 16 bytes at a time by `order`; returns the bytes done.
static uint32_t xwdShuffle16(uint8_t* bytes, uint32_t length, const uint8_t* order) {
    const __m128i pattern = _mm_loadu_si128(reinterpret_cast<const __m128i*>(order));
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_shuffle_epi8(v, pattern));
    }
    return i;
}

// Reverses 3-byte units 48 bytes at a time; returns the bytes done.
static uint32_t xwdReverseTriples48(uint8_t* bytes, uint32_t length) {
    __m128i order[7];
    for (int k = 0; k < 7; ++k) order[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTripleReversal[k]));
    uint32_t i = 0;
    for (; i + 48 <= length; i += 48) {
        __m128i* p = reinterpret_cast<__m128i*>(bytes + i);
        __m128i in0 = _mm_loadu_si128(p);
        __m128i in1 = _mm_loadu_si128(p + 1);
        __m128i in2 = _mm_loadu_si128(p + 2);
        __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(in0, order[0]), _mm_shuffle_epi8(in1, order[1]));
        __m128i out1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in0, order[2]), _mm_shuffle_epi8(in1, order[3])),
                                    _mm_shuffle_epi8(in2, order[4]));
        __m128i out2 = _mm_or_si128(_mm_shuffle_epi8(in1, order[5]), _mm_shuffle_epi8(in2, order[6]));
        _mm_storeu_si128(p, out0);
        _mm_storeu_si128(p + 1, out1);
        _mm_storeu_si128(p + 2, out2);
    }
    return i;
}

void xwdReverseUnitsSsse3(uint8_t* bytes, uint32_t length, uint32_t unitBytes) {
    uint32_t i = 0;
    if (unitBytes == 3) i = xwdReverseTriples48(bytes, length);
    if (unitBytes == 2 || unitBytes == 4) i = xwdShuffle16(bytes, length, kUnitReversal[unitBytes / 4]);
    xwdReverseUnitsScalar(bytes + i, length - i, unitBytes);
}

// 24 planes' columns from `first` on, 16 at a time while a whole vector of
// them remains; returns the first column not done.
template <bool lsbFirst>
static uint32_t xwdCombine24Planes16AtATime(uint8_t* out, uint8_t** planeRows, uint32_t first, uint32_t end) {
    uint32_t s = first;
    for (; s + 16 <= end; s += 16, out += 16 * 24) xwdCombine24Planes<XwdVec128Shuffle, lsbFirst>(out, planeRows, s);
    return s;
}

void xwdCombineColumnsSsse3(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first,
                            uint32_t end, bool lsbFirst) {
    uint32_t s = first;
    if (planeCount == 24)
        s = lsbFirst ? xwdCombine24Planes16AtATime<true>(out, planeRows, first, end)
                     : xwdCombine24Planes16AtATime<false>(out, planeRows, first, end);
    if (s < end) xwdCombineColumnsSse2(out + (s - first) * planeCount, planeCount, planeRows, s, end, lsbFirst);
}
