// The testing hooks of kernel_testing.h: fault injection (failing
// allocations, reads and writes cut short), counters of file operations, and
// the views of the block record and the in-memory files.

#include "kernel_internal.h"

#include <atomic>
#include <cstring>
#include <mutex>

using namespace xwdkernel;

namespace {

// One mutex covers every field. The budgets also decide ioLimited, which reads and writes test
// without the mutex, so whoever changes a budget must update that flag under the same lock.
struct Faults {
    std::mutex lock;
    int32_t allocations = 0;      // allocations since reset
    int32_t failAt = 0;           // allocation number that fails, 0 = none
    uint32_t maxBlock = 0;        // larger allocations fail, 0 = no limit
    int32_t refused = 0;          // allocations failed by either fault
    int64_t readBudget = -1;      // bytes reads may still deliver, -1 = no limit
    int64_t writeBudget = -1;
};

// Built on the first call, which C++ makes thread-safe, so a hook or an allocation may arrive
// before this file's other statics are set up.
Faults& faults() {
    static Faults instance;
    return instance;
}

// Operations bump these counters without the mutex, so each field needs its own atomic load.
// Counts taken while files are in use may come from slightly different moments.
void copyFileCounts(KernelFileCounts* out, const KernelFileCounts& from) {
    out->opens = __atomic_load_n(&from.opens, __ATOMIC_RELAXED);
    out->closes = __atomic_load_n(&from.closes, __ATOMIC_RELAXED);
    out->seeks = __atomic_load_n(&from.seeks, __ATOMIC_RELAXED);
    out->reads = __atomic_load_n(&from.reads, __ATOMIC_RELAXED);
    out->writes = __atomic_load_n(&from.writes, __ATOMIC_RELAXED);
    out->closeFailures = __atomic_load_n(&from.closeFailures, __ATOMIC_RELAXED);
}

void clearFileCounts(KernelFileCounts& counts) {
    for (int32_t* count :
         {&counts.opens, &counts.closes, &counts.seeks, &counts.reads, &counts.writes, &counts.closeFailures})
        __atomic_store_n(count, 0, __ATOMIC_RELAXED);
}

// Takes up to `want` bytes from a budget; returns how many may go through.
uint32_t takeFromBudget(int64_t& budget, uint32_t want) {
    // Zero is a spent budget, not a missing one. With 10 bytes left, two requests for 8 get 8 and
    // then 2, and later ones get 0 until the limit is changed.
    if (budget < 0) return want;
    // The comparison is made in 64 bits, so a budget above 4 GiB is not cut down; the cast only
    // happens once the budget is known to be smaller than want.
    uint32_t granted = budget < static_cast<int64_t>(want) ? static_cast<uint32_t>(budget) : want;
    budget -= granted;
    return granted;
}

}  // namespace

namespace xwdkernel {

std::atomic<bool> ioLimited{false};
std::atomic<bool> shortReadsFail{false};
KernelFileCounts fileCounts = {0, 0, 0, 0, 0, 0};

// The caller saw ioLimited before taking the lock, so the limit may be gone by now; the budget is
// then -1 and the whole request passes.
uint32_t grantLimitedRead(uint32_t want) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    return takeFromBudget(f.readBudget, want);
}

uint32_t grantLimitedWrite(uint32_t want) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    return takeFromBudget(f.writeBudget, want);
}

bool allocationShouldFail(uint64_t bytes) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    ++f.allocations;
    // The count was raised first, so numbering starts at 1. Equality makes failAt strike once,
    // while maxBlock keeps refusing; a block of exactly maxBlock bytes passes. An allocation hit
    // by both faults is one refusal.
    bool fail = (f.failAt != 0 && f.allocations == f.failAt) || (f.maxBlock != 0 && bytes > f.maxBlock);
    if (fail) ++f.refused;
    return fail;
}

}  // namespace xwdkernel

extern "C" int32_t XWD_CALL kernelTestLiveBlocks(void) {
    return liveBlockCount();
}

extern "C" int32_t XWD_CALL kernelTestLivePalettes(void) {
    return livePaletteCount();
}

extern "C" int32_t XWD_CALL kernelTestListBlocks(KernelLiveBlock* out, int32_t max) {
    return listLiveBlocks(out, max);
}

extern "C" int32_t XWD_CALL kernelTestTakeBadFrees(KernelBadFree* out, int32_t max) {
    return takeBadFrees(out, max);
}

extern "C" int32_t XWD_CALL kernelTestAllocationCount(void) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    return f.allocations;
}

extern "C" void XWD_CALL kernelTestFailAllocation(int32_t n) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    // Turns a distance into an absolute number: after 5 allocations, n = 1 stores 6, which the
    // next call reaches.
    f.failAt = n > 0 ? f.allocations + n : 0;
}

extern "C" void XWD_CALL kernelTestLimitReads(int64_t bytes) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.readBudget = bytes < 0 ? -1 : bytes;
    // Both budgets are checked, so lifting the read limit leaves a write limit in force.
    ioLimited = f.readBudget >= 0 || f.writeBudget >= 0;
}

extern "C" void XWD_CALL kernelTestLimitWrites(int64_t bytes) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.writeBudget = bytes < 0 ? -1 : bytes;
    ioLimited = f.readBudget >= 0 || f.writeBudget >= 0;
}

extern "C" void XWD_CALL kernelTestFailShortReads(int32_t on) { shortReadsFail = on != 0; }

extern "C" void XWD_CALL kernelTestReset(void) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.allocations = 0;
    f.failAt = 0;
    f.maxBlock = 0;
    f.refused = 0;
    f.readBudget = -1;
    f.writeBudget = -1;
    clearFileCounts(fileCounts);
    ioLimited = false;
    shortReadsFail = false;
}

extern "C" void XWD_CALL kernelTestFileCounts(KernelFileCounts* out) {
    if (!out) return;
    Faults& f = faults();
    // Keeps a reset from clearing the counters halfway through the copy; running file operations
    // do not wait for it.
    std::lock_guard<std::mutex> guard(f.lock);
    copyFileCounts(out, fileCounts);
}

extern "C" void XWD_CALL kernelTestRegisterMemoryFile(const uint16_t* name, const uint8_t* data,
                                                      uint32_t size) {
    if (name) setMemoryFile(name, data, size);
}

extern "C" int32_t XWD_CALL kernelTestReadMemoryFile(const uint16_t* name, uint8_t* out, uint32_t max) {
    if (!name) return -1;
    // This shared pointer keeps the bytes alive even if the name is replaced or removed during the
    // copy.
    MemoryBytes memory = findMemoryFile(name);
    if (!memory) return -1;
    size_t n = memory->size() < max ? memory->size() : max;
    if (n && out) std::memcpy(out, memory->data(), n);
    // The full size is returned even when max cut the copy short, so a call with max 0 can ask for
    // the size first.
    return static_cast<int32_t>(memory->size());
}

extern "C" void XWD_CALL kernelTestLimitBlockBytes(uint32_t bytes) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.maxBlock = bytes;
}

extern "C" int32_t XWD_CALL kernelTestRefusedAllocations(void) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    return f.refused;
}
