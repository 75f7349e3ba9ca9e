// What the parts of the kernel stand-in share, and nothing outside it sees:
//
//   os_files.cpp        names, the file table, operating-system and in-memory
//                       files, and the file operations
//   buffered_files.cpp  regular files read through windows at a position the
//                       kernel keeps (POSIX)
//   blocks.cpp          memory blocks and palettes, with their live record
//                       and the record of bad frees
//   testing.cpp         fault injection, counters and the kernelTest* hooks
//
// Every operation is safe to call from several threads at once, each open
// file handle being used by one thread at a time. Opening, closing, the block
// record and the fault settings each sit behind one mutex; seeks, reads and
// writes find their file without any lock (see the file table in
// os_files.cpp).
#ifndef XWD_KERNEL_INTERNAL_H
#define XWD_KERNEL_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel_testing.h"
#include "xwd_kernel.h"

struct KernelPalette {
    int32_t size;
    ColorQuad colors[256];
};

namespace xwdkernel {

// ---- Faults and counters (testing.cpp) ----------------------------------

// Every seek, read and write passes these, so they are inline here: a flag
// and a relaxed counter, the mutex only while a test has set a limit.
extern std::atomic<bool> ioLimited;
extern std::atomic<bool> shortReadsFail;
extern KernelFileCounts fileCounts;
uint32_t grantLimitedRead(uint32_t want);
uint32_t grantLimitedWrite(uint32_t want);

// How many of `want` bytes a read (write) may move under the tests' limits.
inline uint32_t grantRead(uint32_t want) {
    return ioLimited.load(std::memory_order_relaxed) ? grantLimitedRead(want) : want;
}
// What kernelRead returns for a read of `count` that moved `got` bytes.
inline int32_t readResult(int32_t got, uint32_t count) {
    return shortReadsFail.load(std::memory_order_relaxed) && got != static_cast<int32_t>(count) ? -1 : got;
}
inline uint32_t grantWrite(uint32_t want) {
    return ioLimited.load(std::memory_order_relaxed) ? grantLimitedWrite(want) : want;
}
// Each count is only ever touched atomically.
inline void countFileOp(int32_t KernelFileCounts::*field) {
    __atomic_fetch_add(&(fileCounts.*field), 1, __ATOMIC_RELAXED);
}
// Counts one more allocation; true when the tests' faults make it fail.
bool allocationShouldFail(uint64_t bytes);

// ---- Files (os_files.cpp) -----------------------------------------------

using MemoryBytes = std::shared_ptr<std::vector<uint8_t>>;

std::u16string wideName(const uint16_t* name);
MemoryBytes findMemoryFile(const uint16_t* name);
// Registers a copy of the bytes under the name; null data with size 0
// removes it.
void setMemoryFile(const uint16_t* name, const uint8_t* data, uint32_t size);

// What a buffered file keeps in memory (buffered_files.cpp).
struct ReadWindow {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t start = 0;          // file offset of bytes[0]
    uint32_t size = 0;           // bytes valid, 0 = empty
    uint64_t lastUse = 0;
};

struct FileBuffers {
    std::vector<ReadWindow> windows;
    size_t lastWindow = 0;               // the window the last read used
    uint64_t useClock = 0;
};

struct OpenFile {
    int fd = -1;                 // operating-system descriptor, or -1
    MemoryBytes memory;          // in-memory file, or null
    bool writable = false;
    size_t position = 0;         // in-memory files only
    bool buffered = false;       // a regular file read and written at filePosition
    uint64_t filePosition = 0;
    FileBuffers buffers;
};

// ---- Buffered files (buffered_files.cpp, POSIX only) --------------------

#if !defined(_WIN32)
bool isRegularFile(int fd);
int32_t readBuffered(OpenFile& f, uint8_t* out, uint32_t want);
int32_t writeBuffered(OpenFile& f, const uint8_t* data, uint32_t want);
#endif

// ---- Blocks and palettes (blocks.cpp) -----------------------------------

int32_t liveBlockCount();
int32_t livePaletteCount();
int32_t listLiveBlocks(KernelLiveBlock* out, int32_t max);
int32_t takeBadFrees(KernelBadFree* out, int32_t max);

}  // namespace xwdkernel

#endif  // XWD_KERNEL_INTERNAL_H
