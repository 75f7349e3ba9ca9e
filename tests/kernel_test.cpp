// The kernel's record of bad frees: a kernelFree or kernelFreePalette of
// something that is not live is recorded with the caller's tag and line,
// and the memory is left alone.
#include "test_support.h"

#include <cstring>

using namespace xwdtest;

namespace {

class KernelOracle : public KernelClean {};

const char kTag[] = ".\\tests\\kernel_test";

struct BadFreeCase {
    const char* what;
    void (*misuse)();  // makes exactly one bad free at line 100
    int32_t kind;
};

void blockTwice() {
    void* block = kernelAlloc(4, 8, 10, kTag);
    kernelFree(block, 11, kTag);
    kernelFree(block, 100, kTag);
}

void strayBlock() {
    static uint8_t notFromTheKernel[16];
    std::memset(notFromTheKernel, 0x5A, sizeof notFromTheKernel);
    kernelFree(notFromTheKernel, 100, kTag);
    for (uint8_t byte : notFromTheKernel) ASSERT_EQ(byte, 0x5A);  // untouched
}

void paletteTwice() {
    PaletteHandle palette = kernelGrayPalette(8);
    kernelFreePalette(palette, 11, kTag);
    kernelFreePalette(palette, 100, kTag);
}

void paletteAsBlock() {
    PaletteHandle palette = kernelGrayPalette(4);
    kernelFree(palette, 100, kTag);
    EXPECT_EQ(kernelPaletteSize(palette), 16);  // still live and whole
    kernelFreePalette(palette, 12, kTag);
}

void blockAsPalette() {
    void* block = kernelAlloc(1, 2000, 10, kTag);
    kernelFreePalette(static_cast<PaletteHandle>(block), 100, kTag);
    EXPECT_EQ(kernelTestLiveBlocks(), 1);
    kernelFree(block, 12, kTag);
}

void paletteFreedAsBlockTwice() {
    PaletteHandle palette = kernelFixedPalette(8);
    kernelFreePalette(palette, 11, kTag);
    kernelFree(palette, 100, kTag);
}

TEST_F(KernelOracle, RecordsEachBadFreeWithItsCallerAndKind) {
    const BadFreeCase cases[] = {
        {"block freed twice", blockTwice, KERNEL_BAD_FREE_RELEASED_BLOCK},
        {"block never handed out", strayBlock, KERNEL_BAD_FREE_UNKNOWN_BLOCK},
        {"palette freed twice", paletteTwice, KERNEL_BAD_FREE_RELEASED_PALETTE},
        {"live palette through kernelFree", paletteAsBlock, KERNEL_BAD_FREE_UNKNOWN_BLOCK},
        {"live block through kernelFreePalette", blockAsPalette, KERNEL_BAD_FREE_UNKNOWN_PALETTE},
        {"released palette through kernelFree", paletteFreedAsBlockTwice, KERNEL_BAD_FREE_RELEASED_BLOCK},
    };
    for (const BadFreeCase& c : cases) {
        c.misuse();
        KernelBadFree bad[2];
        std::memset(bad, 0, sizeof bad);
        ASSERT_EQ(kernelTestTakeBadFrees(bad, 2), 1) << c.what;
        EXPECT_EQ(bad[0].kind, c.kind) << c.what;
        EXPECT_EQ(bad[0].line, 100) << c.what;
        EXPECT_STREQ(bad[0].tag, kTag) << c.what;
        EXPECT_EQ(kernelTestLiveBlocks(), 0) << c.what;
        EXPECT_EQ(kernelTestLivePalettes(), 0) << c.what;
    }
}

TEST_F(KernelOracle, RecordOutlivesResetUntilTakenAndCountsPastWhatItKeeps) {
    static uint8_t stray[8];
    for (int i = 0; i < 40; ++i) kernelFree(stray, 100 + i, kTag);
    kernelTestReset();  // clears faults, not the record
    KernelBadFree bad[64];
    EXPECT_EQ(kernelTestTakeBadFrees(bad, 64), 40);
    EXPECT_EQ(bad[15].line, 115);  // the first sixteen are kept, in order
    EXPECT_EQ(kernelTestTakeBadFrees(nullptr, 0), 0);

    // A good release, and a new block that may reuse the released address,
    // make no record.
    for (int i = 0; i < 100; ++i) {
        void* block = kernelAlloc(1, 64, 10, kTag);
        kernelFree(block, 11, kTag);
    }
    EXPECT_EQ(kernelTestTakeBadFrees(nullptr, 0), 0);
}

}  // namespace
