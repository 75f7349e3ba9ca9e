/*
 * rowops.h - the row kernels the readers run on every row, behind one
 * table of function pointers.
 *
 * rowops_scalar.cpp holds the portable versions (also the reference the
 * equivalence tests hold the others to); rowops_sse2.cpp, rowops_ssse3.cpp,
 * rowops_avx2.cpp and rowops_gfni.cpp (AVX2 with the Galois-field affine
 * instruction) are each compiled for that instruction set only, and do the
 * bulk of a row in vectors before handing the rest down a tier.
 * rowops_dispatch.cpp picks the table once per process: the best tier the
 * processor has, or the one the environment variable XWD_ROWOPS names
 * (scalar, sse2, ssse3, avx2, gfni; a tier the processor lacks falls back to the
 * best it has).
 *
 * The kernels touch nothing but the bytes they are given: no allocation,
 * no kernel call, no state.
 */
#ifndef XWD_ROWOPS_H
#define XWD_ROWOPS_H

#include <stdint.h>

typedef enum XwdRowOpsTier {
    XWD_ROWOPS_SCALAR = 0,
    XWD_ROWOPS_SSE2 = 1,
    XWD_ROWOPS_SSSE3 = 2,
    XWD_ROWOPS_AVX2 = 3,
    XWD_ROWOPS_GFNI = 4,
    XWD_ROWOPS_TIERS = 5
} XwdRowOpsTier;

typedef struct XwdRowOps {
    const char* name;
    /* Reverses the bits of every byte (bit 0 becomes bit 7). */
    void (*reverseBits)(uint8_t* bytes, uint32_t length);
    /* Swaps the two nibbles of every byte. */
    void (*swapNibbles)(uint8_t* bytes, uint32_t length);
    /* Reverses the bytes of every unitBytes-byte unit of bytes[0, length);
     * length is a whole number of units. */
    void (*reverseUnits)(uint8_t* bytes, uint32_t length, uint32_t unitBytes);
    /* Combines columns [first, end) of planeCount plane rows (column s is
     * byte s of every plane row, 8 pixels) into packed pixels: column s
     * fills the planeCount bytes from out + (s - first) * planeCount, plane
     * planeRows[planeCount - 1] giving each pixel's most significant bit.
     * A plane byte's leftmost pixel is its bit 7, or its bit 0 when
     * lsbFirst (LSBFirst plane rows go in as stored, their bit reversal
     * folded into the combining). planeCount is 1 to 255. */
    void (*combineColumns)(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first, uint32_t end,
                           bool lsbFirst);
} XwdRowOps;

/* The table this process uses, chosen on first use. */
const XwdRowOps* xwdRowOps(void);
/* The table of one tier, or null when this build or this processor lacks
 * it: for tests and fuzzers that run every tier. */
const XwdRowOps* xwdRowOpsForTier(int tier);

/* Only in the filter's internal library (tests, fuzzers): makes xwdRowOps
 * return this table until called again with null. */
void xwdRowOpsUseForTesting(const XwdRowOps* ops);

/* ---- The tiers' own kernels, for the tables and for the tier above ---- */

void xwdReverseBitsScalar(uint8_t* bytes, uint32_t length);
void xwdSwapNibblesScalar(uint8_t* bytes, uint32_t length);
void xwdReverseUnitsScalar(uint8_t* bytes, uint32_t length, uint32_t unitBytes);
void xwdCombineColumnsScalar(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first,
                             uint32_t end, bool lsbFirst);

void xwdSwapNibblesSse2(uint8_t* bytes, uint32_t length);
void xwdCombineColumnsSse2(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first,
                           uint32_t end, bool lsbFirst);

void xwdReverseBitsSsse3(uint8_t* bytes, uint32_t length);
void xwdReverseUnitsSsse3(uint8_t* bytes, uint32_t length, uint32_t unitBytes);
void xwdCombineColumnsSsse3(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first,
                            uint32_t end, bool lsbFirst);

void xwdReverseBitsAvx2(uint8_t* bytes, uint32_t length);
void xwdReverseUnitsAvx2(uint8_t* bytes, uint32_t length, uint32_t unitBytes);
void xwdCombineColumnsAvx2(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first,
                           uint32_t end, bool lsbFirst);

void xwdReverseBitsGfni(uint8_t* bytes, uint32_t length);
void xwdCombineColumnsGfni(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t first, uint32_t end,
                           bool lsbFirst);

#endif /* XWD_ROWOPS_H */
