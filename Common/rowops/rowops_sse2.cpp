// SSE2 row kernels: nibble swaps and the plane combiner on 16-byte vectors.
// Compiled with SSE2 enabled; the dispatch calls them only when the
// processor has it.

#include "rowops.h"
#include "rowops_pack.h"
#include "rowops_vector.h"

void xwdSwapNibblesSse2(uint8_t* bytes, uint32_t length) {
    const __m128i lowMask = _mm_set1_epi8(0x0F);
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), lowMask);
        __m128i low = _mm_slli_epi16(_mm_and_si128(v, lowMask), 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_or_si128(high, low));
    }
    xwdSwapNibblesScalar(bytes + i, length - i);
}

// Columns s..s+15 for a plane count that is not a multiple of 8: the
// vector transposition gathers each pixel's bits (planes past the count
// read as zero), and xwdPackColumn strings them together.
template <bool lsbFirst>
static void xwdCombine16ColumnsAnyDepth(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t s) {
    uint32_t groups = (planeCount + 7) / 8;
    uint8_t lanes[32][16][8];  // [group][column][7 - pixel]
    for (uint32_t g = 0; g < groups; ++g) {
        uint32_t present = planeCount - 8 * g < 8 ? planeCount - 8 * g : 8;
        __m128i a[8];
        __m128i pairs[8];
        for (uint32_t p = 0; p < 8; ++p) a[p] = p < present ? XwdVec128::load(planeRows[8 * g + p] + s) : XwdVec128::zero();
        xwdTransposeLoaded<XwdVec128, lsbFirst>(a, pairs);
        for (int m = 0; m < 8; ++m) _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[g][2 * m]), pairs[m]);
    }
    for (uint32_t c = 0; c < 16; ++c)
        xwdPackColumn(out + c * planeCount, planeCount, [&lanes, c](int j, uint32_t g) { return lanes[g][c][7 - j]; });
}

// Columns s..s+15 for a plane count that is a multiple of 8 other than 8,
// 16 and 32: each group transposed, then the groups' bytes interleaved
// byte by byte, the most significant group first.
template <bool lsbFirst>
static void xwdCombine16ColumnsManyGroups(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t s) {
    uint32_t groups = planeCount / 8;
    __m128i pairs[8];
    uint8_t pixels[32][128];  // [group][8 * column + pixel]
    for (uint32_t g = 0; g < groups; ++g) {
        xwdTransposeGroup<XwdVec128, lsbFirst>(planeRows, 8 * g, s, pairs);
        for (int m = 0; m < 8; ++m)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels[g] + 16 * m), XwdVec128::reverseHalves(pairs[m]));
    }
    for (uint32_t k = 0; k < 128; ++k)
        for (uint32_t g = groups; g-- > 0;) *out++ = pixels[g][k];
}

template <bool lsbFirst>
static void xwdCombine16ColumnsWhole(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t s) {
    switch (planeCount) {
        case 8: xwdCombineWholeGroups<XwdVec128, 1, lsbFirst>(out, planeRows, s); break;
        case 16: xwdCombineWholeGroups<XwdVec128, 2, lsbFirst>(out, planeRows, s); break;
        case 32: xwdCombineWholeGroups<XwdVec128, 4, lsbFirst>(out, planeRows, s); break;
        default: xwdCombine16ColumnsManyGroups<lsbFirst>(out, planeCount, planeRows, s); break;
    }
}

// Columns from `first` on, 16 at a time while a whole vector of them
// remains; returns the first column not done.
template <bool lsbFirst>
static uint32_t xwdCombine16ColumnsAtATime(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first,
                                           uint32_t end) {
    uint32_t s = first;
    if (planeCount % 8 != 0) {
        for (; planeCount > 1 && s + 16 <= end; s += 16, out += 16 * planeCount)
            xwdCombine16ColumnsAnyDepth<lsbFirst>(out, planeCount, planeRows, s);
    } else {
        for (; s + 16 <= end; s += 16, out += 16 * planeCount)
            xwdCombine16ColumnsWhole<lsbFirst>(out, planeCount, planeRows, s);
    }
    return s;
}

void xwdCombineColumnsSse2(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first,
                           uint32_t end, bool lsbFirst) {
    uint32_t s = lsbFirst ? xwdCombine16ColumnsAtATime<true>(out, planeCount, planeRows, first, end)
                          : xwdCombine16ColumnsAtATime<false>(out, planeCount, planeRows, first, end);
    if (s < end) xwdCombineColumnsScalar(out + (s - first) * planeCount, planeCount, planeRows, s, end, lsbFirst);
}
