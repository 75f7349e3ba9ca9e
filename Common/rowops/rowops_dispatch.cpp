// Picks the row-kernel table once per process: the best tier this build and
// this processor have, unless XWD_ROWOPS names a lower one.
//
// A build compiles a vector tier's file only where the compiler can target
// that instruction set (CMake defines XWD_ROWOPS_HAVE_<TIER> then); the
// processor's support is asked at run time.

#include <stdlib.h>
#include <string.h>

#include "rowops.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define XWD_ROWOPS_X86 1
#else
#define XWD_ROWOPS_X86 0
#endif

static const XwdRowOps kScalarOps = {"scalar", xwdReverseBitsScalar, xwdSwapNibblesScalar, xwdReverseUnitsScalar,
                                     xwdCombineColumnsScalar};
#if XWD_ROWOPS_X86 && defined(XWD_ROWOPS_HAVE_SSE2)
static const XwdRowOps kSse2Ops = {"sse2", xwdReverseBitsScalar, xwdSwapNibblesSse2, xwdReverseUnitsScalar,
                                   xwdCombineColumnsSse2};
#endif
#if XWD_ROWOPS_X86 && defined(XWD_ROWOPS_HAVE_SSSE3)
static const XwdRowOps kSsse3Ops = {"ssse3", xwdReverseBitsSsse3, xwdSwapNibblesSse2, xwdReverseUnitsSsse3,
                                    xwdCombineColumnsSsse3};
#endif
#if XWD_ROWOPS_X86 && defined(XWD_ROWOPS_HAVE_AVX2)
static const XwdRowOps kAvx2Ops = {"avx2", xwdReverseBitsAvx2, xwdSwapNibblesSse2, xwdReverseUnitsAvx2,
                                   xwdCombineColumnsAvx2};
#endif
#if XWD_ROWOPS_X86 && defined(XWD_ROWOPS_HAVE_GFNI)
static const XwdRowOps kGfniOps = {"gfni", xwdReverseBitsGfni, xwdSwapNibblesSse2, xwdReverseUnitsAvx2,
                                   xwdCombineColumnsGfni};
#endif

// Whether the processor runs a tier's instructions.
static bool xwdProcessorHas(int tier) {
#if XWD_ROWOPS_X86
    __builtin_cpu_init();
    switch (tier) {
        case XWD_ROWOPS_SCALAR: return true;
        case XWD_ROWOPS_SSE2: return __builtin_cpu_supports("sse2");
        case XWD_ROWOPS_SSSE3: return __builtin_cpu_supports("ssse3");
        case XWD_ROWOPS_AVX2: return __builtin_cpu_supports("avx2");
        case XWD_ROWOPS_GFNI: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni");
        default: return false;
    }
#else
    return tier == XWD_ROWOPS_SCALAR;
#endif
}

// The table of a tier as built, null when this build lacks it.
static const XwdRowOps* xwdBuiltTable(int tier) {
    switch (tier) {
        case XWD_ROWOPS_SCALAR: return &kScalarOps;
#if XWD_ROWOPS_X86 && defined(XWD_ROWOPS_HAVE_SSE2)
        case XWD_ROWOPS_SSE2: return &kSse2Ops;
#endif
#if XWD_ROWOPS_X86 && defined(XWD_ROWOPS_HAVE_SSSE3)
        case XWD_ROWOPS_SSSE3: return &kSsse3Ops;
#endif
#if XWD_ROWOPS_X86 && defined(XWD_ROWOPS_HAVE_AVX2)
        case XWD_ROWOPS_AVX2: return &kAvx2Ops;
#endif
#if XWD_ROWOPS_X86 && defined(XWD_ROWOPS_HAVE_GFNI)
        case XWD_ROWOPS_GFNI: return &kGfniOps;
#endif
        default: return nullptr;
    }
}

const XwdRowOps* xwdRowOpsForTier(int tier) {
    if (tier < 0 || tier >= XWD_ROWOPS_TIERS || !xwdProcessorHas(tier)) return nullptr;
    return xwdBuiltTable(tier);
}

// The tier XWD_ROWOPS names, or the highest one when it names none.
static int xwdRequestedTier() {
    static const char* const kNames[XWD_ROWOPS_TIERS] = {"scalar", "sse2", "ssse3", "avx2", "gfni"};
    const char* wanted = getenv("XWD_ROWOPS");
    for (int tier = 0; wanted && tier < XWD_ROWOPS_TIERS; ++tier)
        if (strcmp(wanted, kNames[tier]) == 0) return tier;
    return XWD_ROWOPS_TIERS - 1;
}

// The requested tier, or the best one below it that is there.
static const XwdRowOps* xwdChooseTable() {
    for (int tier = xwdRequestedTier(); tier > XWD_ROWOPS_SCALAR; --tier) {
        const XwdRowOps* ops = xwdRowOpsForTier(tier);
        if (ops) return ops;
    }
    return &kScalarOps;
}

#include <atomic>

// Tests and fuzzers force a tier through this; the filter itself never sets
// it, and it is not exported.
static std::atomic<const XwdRowOps*> gTestingTable(nullptr);

void xwdRowOpsUseForTesting(const XwdRowOps* ops) { gTestingTable.store(ops); }

const XwdRowOps* xwdRowOps(void) {
    static const XwdRowOps* const chosen = xwdChooseTable();  // once per process, thread-safe
    const XwdRowOps* forced = gTestingTable.load(std::memory_order_relaxed);
    if (forced) return forced;
    return chosen;
}
