/*
 * kernel_testing.h - hooks into the kernel stand-in for tests, fuzzers and
 * benchmarks only: the live-block record, the record of bad frees, fault
 * injection and in-memory files.
 * Nothing in the filter includes this header.
 */
#ifndef XWD_KERNEL_TESTING_H
#define XWD_KERNEL_TESTING_H

#include "xwd_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KernelLiveBlock {
    const char* tag;
    int32_t line;
    uint32_t bytes;
} KernelLiveBlock;

/* Live blocks and palettes right now. */
KERNEL_API int32_t XWD_CALL kernelTestLiveBlocks(void);
KERNEL_API int32_t XWD_CALL kernelTestLivePalettes(void);
/* Copies up to max live block records into out; returns how many are live. */
KERNEL_API int32_t XWD_CALL kernelTestListBlocks(KernelLiveBlock* out, int32_t max);

/* A kernelFree or kernelFreePalette of something that was not live. The
 * kernel leaves such memory alone and keeps a record instead. */
enum {
    KERNEL_BAD_FREE_UNKNOWN_BLOCK = 1,    /* kernelFree of an address it never handed out */
    KERNEL_BAD_FREE_RELEASED_BLOCK = 2,   /* kernelFree of a block already released */
    KERNEL_BAD_FREE_UNKNOWN_PALETTE = 3,  /* kernelFreePalette of a handle it never handed out */
    KERNEL_BAD_FREE_RELEASED_PALETTE = 4  /* kernelFreePalette of a palette already released */
};
typedef struct KernelBadFree {
    const char* tag;      /* the caller's tag and line */
    int32_t line;
    int32_t kind;         /* KERNEL_BAD_FREE_... */
    const void* address;
} KernelBadFree;
/* Bad frees since the last take: copies up to max of the first ones (16 are
 * kept) into out, empties the record and returns how many there were.
 * kernelTestReset leaves the record alone, so a check after a run with
 * faults still sees that run's frees. A release counts as a second one
 * while the address is among the last 4096 released; an older one counts
 * as never handed out. */
KERNEL_API int32_t XWD_CALL kernelTestTakeBadFrees(KernelBadFree* out, int32_t max);

/* Words for a KERNEL_BAD_FREE_ kind, for the checks' messages. */
static inline const char* kernelTestBadFreeText(int32_t kind) {
    switch (kind) {
        case KERNEL_BAD_FREE_UNKNOWN_BLOCK: return "kernelFree of a block never handed out";
        case KERNEL_BAD_FREE_RELEASED_BLOCK: return "kernelFree of a block already released";
        case KERNEL_BAD_FREE_UNKNOWN_PALETTE: return "kernelFreePalette of a palette never handed out";
        case KERNEL_BAD_FREE_RELEASED_PALETTE: return "kernelFreePalette of a palette already released";
        default: return "bad free";
    }
}

/* Allocations made since the last reset (successful or failed). */
KERNEL_API int32_t XWD_CALL kernelTestAllocationCount(void);
/* Makes the n-th allocation from now fail (1 = the next one); 0 turns it off. */
KERNEL_API void XWD_CALL kernelTestFailAllocation(int32_t n);
/* Reads (writes) stop short once this many more bytes have gone through,
 * counted over all files; -1 turns the limit off. */
KERNEL_API void XWD_CALL kernelTestLimitReads(int64_t bytes);
KERNEL_API void XWD_CALL kernelTestLimitWrites(int64_t bytes);
/* When on (not 0), a kernelRead that would move fewer bytes than asked (the
 * file ends, or the read limit) fails instead: it returns -1, moving the
 * file position past what it would have read. Some kernels report short
 * reads so. Off again with 0 or kernelTestReset. */
KERNEL_API void XWD_CALL kernelTestFailShortReads(int32_t on);
/* Turns every fault off and sets the allocation counter to 0. */
KERNEL_API void XWD_CALL kernelTestReset(void);

/* Counts of file operations since the last reset; closeFailures counts
 * closes the operating system reported as failed. */
typedef struct KernelFileCounts {
    int32_t opens, closes, seeks, reads, writes;
    int32_t closeFailures;
} KernelFileCounts;
KERNEL_API void XWD_CALL kernelTestFileCounts(KernelFileCounts* out);

/* An in-memory file: kernelOpen of this UTF-16 name reads these bytes
 * (copied here) instead of the disk. Registering a name again replaces it;
 * a null data with size 0 removes it. */
KERNEL_API void XWD_CALL kernelTestRegisterMemoryFile(const uint16_t* name, const uint8_t* data,
                                                      uint32_t size);

/* Copies up to max bytes of the in-memory file of this name into out (out may
 * be null when max is 0); returns its whole size, or -1 when there is none. */
KERNEL_API int32_t XWD_CALL kernelTestReadMemoryFile(const uint16_t* name, uint8_t* out, uint32_t max);

/* Allocations of more than this many bytes fail, as on a host short of
 * memory; 0 turns the limit off. */
KERNEL_API void XWD_CALL kernelTestLimitBlockBytes(uint32_t bytes);
/* Allocations refused since the last reset, by either fault. */
KERNEL_API int32_t XWD_CALL kernelTestRefusedAllocations(void);

#ifdef __cplusplus
}
#endif

#endif /* XWD_KERNEL_TESTING_H */
