// AVX2 row kernels: the SSSE3 ones on 32-byte vectors. Compiled with AVX2
// enabled; the dispatch calls them only when the processor has it. What a
// 32-byte loop leaves over goes to the SSSE3 kernels.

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

}  // namespace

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

void xwdCombineColumnsAvx2(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first,
                           uint32_t end) {
    uint32_t s = first;
    for (; planeCount % 8 == 0 && planeCount <= 32 && s + 32 <= end; s += 32, out += 32 * planeCount) {
        switch (planeCount) {
            case 8: xwdCombineWholeGroups<XwdVec256, 1>(out, planeRows, s); break;
            case 16: xwdCombineWholeGroups<XwdVec256, 2>(out, planeRows, s); break;
            case 24: xwdCombine24Planes<XwdVec256>(out, planeRows, s); break;
            default: xwdCombineWholeGroups<XwdVec256, 4>(out, planeRows, s); break;
        }
    }
    if (s < end) xwdCombineColumnsSsse3(out, planeCount, planeRows, s, end);
}
