// The imaging kernel stand-in: files through the operating system (or, for
// tests, through in-memory files), tracked memory blocks and palettes.
//
// Every operation is safe to call from several threads at once, each open
// file handle being used by one thread at a time. Opening, closing, the block
// record and the fault settings each sit behind one mutex; seeks, reads and
// writes find their file without any lock (see "The file table" below).

#include "kernel_testing.h"
#include "utf.h"
#include "xwd_kernel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

struct KernelPalette {
    int32_t size;
    ColorQuad colors[256];
};

namespace {

// ---- Fault injection and counters ---------------------------------------

struct Faults {
    std::mutex lock;
    int32_t allocations = 0;      // allocations since reset
    int32_t failAt = 0;           // allocation number that fails, 0 = none
    uint32_t maxBlock = 0;        // larger allocations fail, 0 = no limit
    int32_t refused = 0;          // allocations failed by either fault
    int64_t readBudget = -1;      // bytes reads may still deliver, -1 = no limit
    int64_t writeBudget = -1;
    KernelFileCounts counts = {0, 0, 0, 0, 0};
};

Faults& faults() {
    static Faults instance;
    return instance;
}

// Fault settings are only touched by tests; a plain flag lets the hot paths
// skip the mutex while no limit is set.
std::atomic<bool> ioLimited{false};

// File operations are counted on every call, so without the mutex: each
// count is only ever touched atomically.
void countFileOp(int32_t KernelFileCounts::*field) {
    __atomic_fetch_add(&(faults().counts.*field), 1, __ATOMIC_RELAXED);
}

void copyFileCounts(KernelFileCounts* out, const KernelFileCounts& from) {
    out->opens = __atomic_load_n(&from.opens, __ATOMIC_RELAXED);
    out->closes = __atomic_load_n(&from.closes, __ATOMIC_RELAXED);
    out->seeks = __atomic_load_n(&from.seeks, __ATOMIC_RELAXED);
    out->reads = __atomic_load_n(&from.reads, __ATOMIC_RELAXED);
    out->writes = __atomic_load_n(&from.writes, __ATOMIC_RELAXED);
}

void clearFileCounts(KernelFileCounts& counts) {
    for (int32_t* count : {&counts.opens, &counts.closes, &counts.seeks, &counts.reads, &counts.writes})
        __atomic_store_n(count, 0, __ATOMIC_RELAXED);
}

// Takes up to `want` bytes from a budget; returns how many may go through.
uint32_t takeFromBudget(int64_t& budget, uint32_t want) {
    if (budget < 0) return want;
    uint32_t granted = budget < static_cast<int64_t>(want) ? static_cast<uint32_t>(budget) : want;
    budget -= granted;
    return granted;
}

uint32_t grantRead(uint32_t want) {
    if (!ioLimited.load(std::memory_order_relaxed)) return want;
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    return takeFromBudget(f.readBudget, want);
}

uint32_t grantWrite(uint32_t want) {
    if (!ioLimited.load(std::memory_order_relaxed)) return want;
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    return takeFromBudget(f.writeBudget, want);
}

// ---- Names ----------------------------------------------------------------

std::u16string wideName(const uint16_t* name) {
    std::u16string s;
    for (size_t i = 0; name[i] != 0; ++i) s += static_cast<char16_t>(name[i]);
    return s;
}

// ---- Files ----------------------------------------------------------------

using MemoryBytes = std::shared_ptr<std::vector<uint8_t>>;

// What a buffered file keeps in memory (see "Buffered operating-system
// files" below).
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
    std::unique_ptr<uint8_t[]> pending;  // gathered writes
    uint32_t pendingSize = 0;
    uint64_t pendingStart = 0;           // file offset of pending[0]
    uint64_t reservedStart = 0;          // disk space reserved for gathered writes
    uint64_t reservedEnd = 0;
    bool gatherWrites = true;            // false once space could not be reserved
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

// ---- The file table ---------------------------------------------------------
//
// A handle is an index into a table of atomic slots, in chunks of
// kSlotsPerChunk allocated as the table grows and never freed, so a seek,
// read or write finds its file with two loads and no lock or reference
// count. Open and close change slots under the table's mutex; close empties
// the slot before it releases the file, so it never disturbs a thread
// working on another handle. A handle belongs to one thread at a time: its
// own operations are not guarded against a concurrent close.

constexpr size_t kSlotsPerChunk = 256;
constexpr size_t kMaxChunks = 1024;  // 262,144 files open at once

struct SlotChunk {
    std::atomic<OpenFile*> slots[kSlotsPerChunk];
};

// Constant-initialised (all null), so the lock-free path needs no guard.
std::atomic<SlotChunk*> fileSlots[kMaxChunks];

struct FileTable {
    std::mutex lock;  // slot changes and the in-memory file names
    std::unordered_map<std::u16string, MemoryBytes> memoryFiles;
};

FileTable& files() {
    static FileTable instance;
    return instance;
}

OpenFile* lookUp(KernelFile file) {
    if (file < 0 || static_cast<size_t>(file) >= kSlotsPerChunk * kMaxChunks) return nullptr;
    size_t index = static_cast<size_t>(file);
    SlotChunk* chunk = fileSlots[index / kSlotsPerChunk].load(std::memory_order_acquire);
    return chunk ? chunk->slots[index % kSlotsPerChunk].load(std::memory_order_acquire) : nullptr;
}

// The lowest free slot gets the file; -1 when the table is full or no chunk
// can be allocated.
KernelFile addToTable(OpenFile* entry) {
    FileTable& t = files();
    std::lock_guard<std::mutex> guard(t.lock);
    for (size_t c = 0; c < kMaxChunks; ++c) {
        SlotChunk* chunk = fileSlots[c].load(std::memory_order_relaxed);
        if (!chunk) {
            chunk = new (std::nothrow) SlotChunk();
            if (!chunk) return -1;
            for (std::atomic<OpenFile*>& slot : chunk->slots) slot.store(nullptr, std::memory_order_relaxed);
            fileSlots[c].store(chunk, std::memory_order_release);
        }
        for (size_t i = 0; i < kSlotsPerChunk; ++i) {
            if (chunk->slots[i].load(std::memory_order_relaxed)) continue;
            chunk->slots[i].store(entry, std::memory_order_release);
            return static_cast<KernelFile>(c * kSlotsPerChunk + i);
        }
    }
    return -1;
}

// Empties the file's slot; returns what it held, or null.
OpenFile* removeFromTable(KernelFile file) {
    if (file < 0 || static_cast<size_t>(file) >= kSlotsPerChunk * kMaxChunks) return nullptr;
    size_t index = static_cast<size_t>(file);
    FileTable& t = files();
    std::lock_guard<std::mutex> guard(t.lock);
    SlotChunk* chunk = fileSlots[index / kSlotsPerChunk].load(std::memory_order_relaxed);
    return chunk ? chunk->slots[index % kSlotsPerChunk].exchange(nullptr, std::memory_order_acq_rel) : nullptr;
}

MemoryBytes findMemoryFile(const uint16_t* name) {
    FileTable& t = files();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.memoryFiles.find(wideName(name));
    return it == t.memoryFiles.end() ? nullptr : it->second;
}

// The caller's flags are the platform runtime's open() flags: access mode in
// the low two bits, 0x100 create, 0x200 truncate, 0x400 exclusive.
constexpr int32_t kAccessMask = 0x3;
constexpr int32_t kCreate = 0x100;
constexpr int32_t kTruncate = 0x200;
constexpr int32_t kExclusive = 0x400;

int openOperatingSystemFile(const uint16_t* fileName, int32_t flags) {
    int osFlags = 0;
    switch (flags & kAccessMask) {
        case 0: osFlags = O_RDONLY; break;
        case 1: osFlags = O_WRONLY; break;
        default: osFlags = O_RDWR; break;
    }
    if (flags & kCreate) osFlags |= O_CREAT;
    if (flags & kTruncate) osFlags |= O_TRUNC;
    if (flags & kExclusive) osFlags |= O_EXCL;
#if defined(_WIN32)
    // Files are always binary: without it the runtime would translate line
    // ends and corrupt every image.
    osFlags |= O_BINARY;
    return _wopen(reinterpret_cast<const wchar_t*>(fileName), osFlags, _S_IREAD | _S_IWRITE);
#else
    // POSIX names are bytes: the lone surrogates U+DC80..U+DCFF a host made
    // of bytes that are not UTF-8 become those bytes again, and a name that
    // stands for no byte string opens nothing.
    std::string utf8;
    if (!xwdtext::utf8FromUtf16(wideName(fileName), &utf8)) return -1;
    // A created file is readable and writable, within the user's umask.
    return open(utf8.c_str(), osFlags | O_CLOEXEC, 0666);
#endif
}

int32_t readOs(int fd, uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
#if defined(_WIN32)
        int n = _read(fd, buffer + done, count - done);
#else
        ssize_t n = read(fd, buffer + done, count - done);
#endif
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

int32_t writeOs(int fd, const uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
#if defined(_WIN32)
        int n = _write(fd, buffer + done, count - done);
#else
        ssize_t n = write(fd, buffer + done, count - done);
#endif
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

// ---- Buffered operating-system files --------------------------------------
//
// A regular file is read and written at a position the kernel keeps itself
// (pread, pwrite), so a seek costs no system call. A read smaller than a
// window comes from a read window: a span of the file kept in memory, one
// per stream of reads (the plane reader walks one stream per plane), the
// least recently used refilled on a miss. Larger reads go straight into the
// caller's buffer. Writes gather in one buffer, written out when it fills,
// when the position jumps, before a read and on close. Disk space for
// gathered bytes is reserved when the write is taken, so a full disk fails
// the write that ran out of room, as an unbuffered write does; where space
// cannot be reserved the file goes back to writing each call through.
// Pipes, devices and Windows files keep the unbuffered path.
//
// Memory stays bounded whatever the file's size: at most kMaxWindows
// windows and one write buffer per open file.

constexpr uint32_t kWindowBytes = 32 * 1024;
constexpr size_t kMaxWindows = 32;
constexpr uint32_t kWriteBufferBytes = 256 * 1024;
constexpr uint64_t kReserveAheadBytes = 1024 * 1024;

#if !defined(_WIN32)
bool isRegularFile(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Reads until `count` bytes, the end of the file or an error, as readOs.
uint32_t readAt(int fd, uint64_t offset, uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

uint32_t writeAt(int fd, uint64_t offset, const uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

bool windowHolds(const ReadWindow& w, uint64_t offset) {
    return w.size && offset >= w.start && offset - w.start < w.size;
}

// Streams read in turn (a row of every plane, then the next row), so the
// window after the last one used is tried first, then that one, then all.
ReadWindow* windowHolding(FileBuffers& b, uint64_t offset) {
    size_t count = b.windows.size();
    if (count == 0) return nullptr;
    size_t next = b.lastWindow + 1 < count ? b.lastWindow + 1 : 0;
    size_t found = count;
    if (windowHolds(b.windows[next], offset)) found = next;
    else if (b.lastWindow < count && windowHolds(b.windows[b.lastWindow], offset)) found = b.lastWindow;
    for (size_t i = 0; found == count && i < count; ++i)
        if (windowHolds(b.windows[i], offset)) found = i;
    if (found == count) return nullptr;
    b.lastWindow = found;
    return &b.windows[found];
}

// Refills a window from `offset`: the one this read continues (its stream
// moves on), else an empty one, a new one while there are fewer than
// kMaxWindows, or the least recently used. Null at the end of the file, on
// an error or without memory for a window.
ReadWindow* refillWindow(OpenFile& f, uint64_t offset) {
    FileBuffers& b = f.buffers;
    ReadWindow* chosen = nullptr;
    for (ReadWindow& w : b.windows) {
        if (w.size && w.start + w.size == offset) {
            chosen = &w;
            break;
        }
        if (!chosen || w.size == 0 || (chosen->size && w.lastUse < chosen->lastUse)) chosen = &w;
    }
    bool continues = chosen && chosen->size && chosen->start + chosen->size == offset;
    if (!continues && (!chosen || chosen->size) && b.windows.size() < kMaxWindows) {
        b.windows.emplace_back();
        chosen = &b.windows.back();
    }
    if (!chosen->bytes) chosen->bytes.reset(new (std::nothrow) uint8_t[kWindowBytes]);
    if (!chosen->bytes) return nullptr;
    chosen->start = offset;
    chosen->size = readAt(f.fd, offset, chosen->bytes.get(), kWindowBytes);
    b.lastWindow = static_cast<size_t>(chosen - b.windows.data());
    return chosen->size ? chosen : nullptr;
}

void dropWindows(FileBuffers& b) {
    for (ReadWindow& w : b.windows) w.size = 0;
}

// Writes the gathered bytes out; false when not all of them went.
bool flushWrites(OpenFile& f) {
    FileBuffers& b = f.buffers;
    if (b.pendingSize == 0) return true;
    uint32_t size = b.pendingSize;
    b.pendingSize = 0;
    return writeAt(f.fd, b.pendingStart, b.pending.get(), size) == size;
}

// Makes sure disk space is reserved for [offset, offset + count), reserving
// ahead when it is not; false when the file system will not reserve.
bool reserveSpace(OpenFile& f, uint64_t offset, uint32_t count) {
    FileBuffers& b = f.buffers;
    if (offset >= b.reservedStart && offset + count <= b.reservedEnd) return true;
#if defined(__linux__)
    uint64_t length = count > kReserveAheadBytes ? count : kReserveAheadBytes;
    if (fallocate(f.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) != 0)
        return false;
    b.reservedStart = offset;
    b.reservedEnd = offset + length;
    return true;
#else
    return false;
#endif
}

// Gives back the space reserved past the end of the file.
void releaseReservation(OpenFile& f) {
    FileBuffers& b = f.buffers;
    if (b.reservedEnd == 0) return;
    struct stat info;
    if (fstat(f.fd, &info) == 0 && static_cast<uint64_t>(info.st_size) < b.reservedEnd)
        (void)ftruncate(f.fd, info.st_size);  // the same size: frees only the blocks past the end
    b.reservedStart = b.reservedEnd = 0;
}

int32_t readBuffered(OpenFile& f, uint8_t* out, uint32_t want) {
    FileBuffers& b = f.buffers;
    flushWrites(f);  // a read sees every byte written before it
    uint32_t done = 0;
    while (done < want) {
        uint32_t left = want - done;
        ReadWindow* w = windowHolding(b, f.filePosition);
        if (!w && left < kWindowBytes) w = refillWindow(f, f.filePosition);
        if (!w) {
            // A large read, the end of the file, or no memory for a window:
            // the rest straight from the file.
            uint32_t n = readAt(f.fd, f.filePosition, out + done, left);
            f.filePosition += n;
            done += n;
            break;
        }
        uint32_t offset = static_cast<uint32_t>(f.filePosition - w->start);
        uint32_t n = w->size - offset < left ? w->size - offset : left;
        std::memcpy(out + done, w->bytes.get() + offset, n);
        w->lastUse = ++b.useClock;
        f.filePosition += n;
        done += n;
    }
    return static_cast<int32_t>(done);
}

// Writes one call through, after what was gathered before it.
int32_t writeThrough(OpenFile& f, const uint8_t* data, uint32_t want) {
    if (!flushWrites(f)) return 0;
    uint32_t n = writeAt(f.fd, f.filePosition, data, want);
    f.filePosition += n;
    return static_cast<int32_t>(n);
}

int32_t writeBuffered(OpenFile& f, const uint8_t* data, uint32_t want) {
    FileBuffers& b = f.buffers;
    dropWindows(b);
    if (want == 0) return 0;
    bool continues = b.pendingSize && f.filePosition == b.pendingStart + b.pendingSize;
    if (b.pendingSize && (!continues || b.pendingSize + want > kWriteBufferBytes) && !flushWrites(f)) return 0;
    if (b.gatherWrites && !reserveSpace(f, f.filePosition, want)) b.gatherWrites = false;
    if (!b.gatherWrites || want >= kWriteBufferBytes) return writeThrough(f, data, want);
    if (!b.pending) b.pending.reset(new (std::nothrow) uint8_t[kWriteBufferBytes]);
    if (!b.pending) return writeThrough(f, data, want);
    if (b.pendingSize == 0) b.pendingStart = f.filePosition;
    std::memcpy(b.pending.get() + b.pendingSize, data, want);
    b.pendingSize += want;
    f.filePosition += want;
    return static_cast<int32_t>(want);
}

void closeBuffered(OpenFile& f) {
    flushWrites(f);
    releaseReservation(f);
}
#endif

// ---- Memory ---------------------------------------------------------------

struct BlockRecord {
    const char* tag;
    int32_t line;
    uint32_t bytes;
};

// Addresses released lately, so that a second release is told from a
// pointer the kernel never handed out. Bounded: the oldest drop out (a
// release of one of those still counts, as a block never handed out).
constexpr size_t kRecentReleases = 4096;
constexpr int32_t kBadFreesKept = 16;

struct Blocks {
    std::mutex lock;
    std::unordered_map<void*, BlockRecord> live;
    std::unordered_set<KernelPalette*> palettes;
    std::unordered_set<const void*> released;
    std::vector<const void*> releaseOrder;  // ring over `released`, oldest at nextRelease
    size_t nextRelease = 0;
    int32_t badFrees = 0;                   // since the last take
    KernelBadFree firstBadFrees[kBadFreesKept];
};

Blocks& blocks() {
    static Blocks instance;
    return instance;
}

// The caller holds b.lock for these three.
void rememberRelease(Blocks& b, const void* address) {
    if (!b.released.insert(address).second) return;
    if (b.releaseOrder.size() < kRecentReleases) {
        b.releaseOrder.push_back(address);
        return;
    }
    b.released.erase(b.releaseOrder[b.nextRelease]);
    b.releaseOrder[b.nextRelease] = address;
    b.nextRelease = (b.nextRelease + 1) % kRecentReleases;
}

// A new block or palette may sit where a released one was.
void forgetRelease(Blocks& b, const void* address) { b.released.erase(address); }

// A release of something that is not live: recorded, the memory untouched.
void recordBadFree(Blocks& b, const void* address, bool palette, int32_t line, const char* tag) {
    bool again = b.released.count(address) != 0;
    int32_t kind = palette ? (again ? KERNEL_BAD_FREE_RELEASED_PALETTE : KERNEL_BAD_FREE_UNKNOWN_PALETTE)
                           : (again ? KERNEL_BAD_FREE_RELEASED_BLOCK : KERNEL_BAD_FREE_UNKNOWN_BLOCK);
    if (b.badFrees < kBadFreesKept) b.firstBadFrees[b.badFrees] = KernelBadFree{tag, line, kind, address};
    if (b.badFrees < INT32_MAX) ++b.badFrees;
}

bool allocationShouldFail(uint64_t bytes) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    ++f.allocations;
    bool fail = (f.failAt != 0 && f.allocations == f.failAt) || (f.maxBlock != 0 && bytes > f.maxBlock);
    if (fail) ++f.refused;
    return fail;
}

// ---- Palettes -------------------------------------------------------------

KernelPalette* newPalette(int32_t size) {
    KernelPalette* palette = static_cast<KernelPalette*>(std::calloc(1, sizeof(KernelPalette)));
    if (!palette) return nullptr;
    palette->size = size;
    Blocks& b = blocks();
    std::lock_guard<std::mutex> guard(b.lock);
    b.palettes.insert(palette);
    forgetRelease(b, palette);
    return palette;
}

uint8_t scaleToByte(uint32_t value, uint32_t maxValue) {
    return maxValue == 0 ? 0 : static_cast<uint8_t>((value * 255 + maxValue / 2) / maxValue);
}

KernelPaletteStore** storeSlot(HostBitmap* bitmap) {
    static_assert(sizeof(KernelPaletteStore*) <= sizeof(bitmap->hostOwned0), "store pointer fits");
    return reinterpret_cast<KernelPaletteStore**>(bitmap->hostOwned0);
}

}  // namespace

// ---- Files ----------------------------------------------------------------

extern "C" KernelFile XWD_CALL kernelOpen(const uint16_t* fileName, int32_t flags, int32_t mode) {
    (void)mode;  // permissions of created files follow the platform's defaults
    if (!fileName) return -1;
    countFileOp(&KernelFileCounts::opens);
    std::unique_ptr<OpenFile> entry(new (std::nothrow) OpenFile());
    if (!entry) return -1;
    entry->writable = (flags & kAccessMask) != 0;
    if (MemoryBytes memory = findMemoryFile(fileName)) {
        entry->memory = memory;
        if (flags & kTruncate) memory->clear();
    } else {
        entry->fd = openOperatingSystemFile(fileName, flags);
        if (entry->fd < 0) return -1;
#if !defined(_WIN32)
        entry->buffered = isRegularFile(entry->fd);
#endif
    }
    KernelFile handle = addToTable(entry.get());
    if (handle == -1) {
        if (entry->fd >= 0) {
#if defined(_WIN32)
            _close(entry->fd);
#else
            close(entry->fd);
#endif
        }
        return -1;
    }
    entry.release();  // the table holds it until kernelClose
    return handle;
}

extern "C" void XWD_CALL kernelClose(KernelFile file) {
    std::unique_ptr<OpenFile> entry(removeFromTable(file));
    if (!entry) return;
    countFileOp(&KernelFileCounts::closes);
    if (entry->fd >= 0) {
#if defined(_WIN32)
        _close(entry->fd);
#else
        if (entry->buffered) closeBuffered(*entry);
        close(entry->fd);
#endif
    }
}

extern "C" int32_t XWD_CALL kernelSeek(KernelFile file, uint32_t offset, int32_t origin) {
    OpenFile* entry = lookUp(file);
    if (!entry || origin != 0) return -1;
    countFileOp(&KernelFileCounts::seeks);
    if (entry->buffered) {
        entry->filePosition = offset;
        return 0;
    }
    if (entry->memory) {
        entry->position = offset;
        return 0;
    }
#if defined(_WIN32)
    return _lseeki64(entry->fd, static_cast<__int64>(offset), SEEK_SET) < 0 ? -1 : 0;
#else
    return lseek(entry->fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
#endif
}

extern "C" int32_t XWD_CALL kernelRead(KernelFile file, void* buffer, uint32_t count) {
    OpenFile* entry = lookUp(file);
    if (!entry || !buffer || count > INT32_MAX) return -1;
    countFileOp(&KernelFileCounts::reads);
    uint32_t want = grantRead(count);
#if !defined(_WIN32)
    if (entry->buffered) return readBuffered(*entry, static_cast<uint8_t*>(buffer), want);
#endif
    if (entry->memory) {
        const std::vector<uint8_t>& bytes = *entry->memory;
        size_t available = entry->position < bytes.size() ? bytes.size() - entry->position : 0;
        size_t n = want < available ? want : available;
        if (n) std::memcpy(buffer, bytes.data() + entry->position, n);
        entry->position += n;
        return static_cast<int32_t>(n);
    }
    return readOs(entry->fd, static_cast<uint8_t*>(buffer), want);
}

extern "C" int32_t XWD_CALL kernelWrite(KernelFile file, const void* buffer, uint32_t count) {
    OpenFile* entry = lookUp(file);
    if (!entry || !buffer || count > INT32_MAX || !entry->writable) return -1;
    countFileOp(&KernelFileCounts::writes);
    uint32_t want = grantWrite(count);
#if !defined(_WIN32)
    if (entry->buffered) return writeBuffered(*entry, static_cast<const uint8_t*>(buffer), want);
#endif
    if (entry->memory) {
        std::vector<uint8_t>& bytes = *entry->memory;
        if (bytes.size() < entry->position + want) bytes.resize(entry->position + want);
        if (want) std::memcpy(bytes.data() + entry->position, buffer, want);
        entry->position += want;
        return static_cast<int32_t>(want);
    }
    return writeOs(entry->fd, static_cast<const uint8_t*>(buffer), want);
}

// ---- Memory ---------------------------------------------------------------

extern "C" void* XWD_CALL kernelAlloc(uint32_t count, uint32_t size, int32_t line, const char* tag) {
    uint64_t bytes = static_cast<uint64_t>(count) * size;
    if (allocationShouldFail(bytes)) return nullptr;
    if (bytes > UINT32_MAX || bytes > SIZE_MAX) return nullptr;
    // A zero-byte block is still a distinct live block.
    void* block = std::malloc(bytes == 0 ? 1 : static_cast<size_t>(bytes));
    if (!block) return nullptr;
    Blocks& b = blocks();
    std::lock_guard<std::mutex> guard(b.lock);
    b.live[block] = BlockRecord{tag, line, static_cast<uint32_t>(bytes)};
    forgetRelease(b, block);
    return block;
}

extern "C" void XWD_CALL kernelFree(void* block, int32_t line, const char* tag) {
    if (!block) return;
    Blocks& b = blocks();
    {
        std::lock_guard<std::mutex> guard(b.lock);
        // A block that is not live is not ours to release: it is recorded
        // for the tests and left alone.
        if (b.live.erase(block) == 0) {
            recordBadFree(b, block, false, line, tag);
            return;
        }
        rememberRelease(b, block);
    }
    std::free(block);
}

extern "C" void XWD_CALL kernelCopy(void* destination, const void* source, uint32_t count) {
    if (count) std::memmove(destination, source, count);
}

extern "C" void XWD_CALL kernelFill(void* destination, int32_t value, uint32_t count) {
    if (count) std::memset(destination, value, count);
}

// ---- Palettes -------------------------------------------------------------

extern "C" PaletteHandle XWD_CALL kernelGrayPalette(int32_t bitsPerPixel) {
    if (bitsPerPixel < 1 || bitsPerPixel > 8) return nullptr;
    int32_t size = 1 << bitsPerPixel;
    KernelPalette* palette = newPalette(size);
    if (!palette) return nullptr;
    for (int32_t i = 0; i < size; ++i) {
        uint8_t v = scaleToByte(static_cast<uint32_t>(i), static_cast<uint32_t>(size - 1));
        palette->colors[i] = ColorQuad{v, v, v, 0};
    }
    return palette;
}

// A fixed colour palette splits the index bits into red, green and blue
// fields, red highest (3-3-2 for 8 bits). One and two bits are grey.
extern "C" PaletteHandle XWD_CALL kernelFixedPalette(int32_t bitsPerPixel) {
    if (bitsPerPixel < 1 || bitsPerPixel > 8) return nullptr;
    if (bitsPerPixel <= 2) return kernelGrayPalette(bitsPerPixel);
    int32_t redBits = (bitsPerPixel + 2) / 3;
    int32_t greenBits = (bitsPerPixel - redBits + 1) / 2;
    int32_t blueBits = bitsPerPixel - redBits - greenBits;
    int32_t size = 1 << bitsPerPixel;
    KernelPalette* palette = newPalette(size);
    if (!palette) return nullptr;
    for (int32_t i = 0; i < size; ++i) {
        uint32_t r = static_cast<uint32_t>(i) >> (greenBits + blueBits);
        uint32_t g = (static_cast<uint32_t>(i) >> blueBits) & ((1u << greenBits) - 1);
        uint32_t b = static_cast<uint32_t>(i) & ((1u << blueBits) - 1);
        palette->colors[i] = ColorQuad{scaleToByte(b, (1u << blueBits) - 1),
                                       scaleToByte(g, (1u << greenBits) - 1),
                                       scaleToByte(r, (1u << redBits) - 1), 0};
    }
    return palette;
}

extern "C" PaletteHandle XWD_CALL kernelPaletteFromQuads(const ColorQuad* quads, int32_t count) {
    if (count < 0 || count > 256 || (count > 0 && !quads)) return nullptr;
    KernelPalette* palette = newPalette(count);
    if (!palette) return nullptr;
    if (count) std::memcpy(palette->colors, quads, sizeof(ColorQuad) * static_cast<size_t>(count));
    return palette;
}

extern "C" void XWD_CALL kernelFreePalette(PaletteHandle palette, int32_t line, const char* tag) {
    if (!palette) return;
    Blocks& b = blocks();
    {
        std::lock_guard<std::mutex> guard(b.lock);
        if (b.palettes.erase(palette) == 0) {
            recordBadFree(b, palette, true, line, tag);
            return;
        }
        rememberRelease(b, palette);
    }
    std::free(palette);
}

extern "C" void XWD_CALL kernelAttachPalette(HostBitmap* bitmap, PaletteHandle palette, int32_t count) {
    if (!bitmap) return;
    KernelPaletteStore* store = *storeSlot(bitmap);
    if (!store) return;
    std::memset(store, 0, sizeof(*store));
    store->attached = 1;
    store->count = count;
    if (palette) {
        store->size = palette->size;
        std::memcpy(store->colors, palette->colors, sizeof(ColorQuad) * static_cast<size_t>(palette->size));
    }
}

extern "C" int32_t XWD_CALL kernelPaletteSize(PaletteHandle palette) {
    return palette ? palette->size : 0;
}

extern "C" const ColorQuad* XWD_CALL kernelPaletteColors(PaletteHandle palette) {
    return palette ? palette->colors : nullptr;
}

extern "C" void XWD_CALL kernelSetPaletteStore(HostBitmap* bitmap, KernelPaletteStore* store) {
    if (bitmap) *storeSlot(bitmap) = store;
}

// ---- Testing interface ----------------------------------------------------

extern "C" int32_t XWD_CALL kernelTestLiveBlocks(void) {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> guard(b.lock);
    return static_cast<int32_t>(b.live.size());
}

extern "C" int32_t XWD_CALL kernelTestLivePalettes(void) {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> guard(b.lock);
    return static_cast<int32_t>(b.palettes.size());
}

extern "C" int32_t XWD_CALL kernelTestListBlocks(KernelLiveBlock* out, int32_t max) {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> guard(b.lock);
    int32_t i = 0;
    for (const auto& entry : b.live) {
        if (out && i < max) out[i] = KernelLiveBlock{entry.second.tag, entry.second.line, entry.second.bytes};
        ++i;
    }
    return i;
}

extern "C" int32_t XWD_CALL kernelTestTakeBadFrees(KernelBadFree* out, int32_t max) {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> guard(b.lock);
    int32_t count = b.badFrees;
    for (int32_t i = 0; out && i < max && i < count && i < kBadFreesKept; ++i) out[i] = b.firstBadFrees[i];
    b.badFrees = 0;
    return count;
}

extern "C" int32_t XWD_CALL kernelTestAllocationCount(void) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    return f.allocations;
}

extern "C" void XWD_CALL kernelTestFailAllocation(int32_t n) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.failAt = n > 0 ? f.allocations + n : 0;
}

extern "C" void XWD_CALL kernelTestLimitReads(int64_t bytes) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.readBudget = bytes < 0 ? -1 : bytes;
    ioLimited = f.readBudget >= 0 || f.writeBudget >= 0;
}

extern "C" void XWD_CALL kernelTestLimitWrites(int64_t bytes) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.writeBudget = bytes < 0 ? -1 : bytes;
    ioLimited = f.readBudget >= 0 || f.writeBudget >= 0;
}

extern "C" void XWD_CALL kernelTestReset(void) {
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.allocations = 0;
    f.failAt = 0;
    f.maxBlock = 0;
    f.refused = 0;
    f.readBudget = -1;
    f.writeBudget = -1;
    clearFileCounts(f.counts);
    ioLimited = false;
}

extern "C" void XWD_CALL kernelTestFileCounts(KernelFileCounts* out) {
    if (!out) return;
    Faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    copyFileCounts(out, f.counts);
}

extern "C" void XWD_CALL kernelTestRegisterMemoryFile(const uint16_t* name, const uint8_t* data,
                                                      uint32_t size) {
    if (!name) return;
    FileTable& t = files();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!data && size == 0) {
        t.memoryFiles.erase(wideName(name));
        return;
    }
    t.memoryFiles[wideName(name)] = std::make_shared<std::vector<uint8_t>>(data, data + size);
}

extern "C" int32_t XWD_CALL kernelTestReadMemoryFile(const uint16_t* name, uint8_t* out, uint32_t max) {
    if (!name) return -1;
    MemoryBytes memory = findMemoryFile(name);
    if (!memory) return -1;
    size_t n = memory->size() < max ? memory->size() : max;
    if (n && out) std::memcpy(out, memory->data(), n);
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
