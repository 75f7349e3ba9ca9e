// Files: names, the table of open files, files of the operating system and
// in-memory files for tests, and the five file operations. Regular files on
// POSIX go through buffered_files.cpp.

#include "kernel_internal.h"
#include "utf.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace xwdkernel;

namespace {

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

}  // namespace

namespace xwdkernel {

std::u16string wideName(const uint16_t* name) {
    std::u16string s;
    for (size_t i = 0; name[i] != 0; ++i) s += static_cast<char16_t>(name[i]);
    return s;
}

MemoryBytes findMemoryFile(const uint16_t* name) {
    FileTable& t = files();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.memoryFiles.find(wideName(name));
    return it == t.memoryFiles.end() ? nullptr : it->second;
}

void setMemoryFile(const uint16_t* name, const uint8_t* data, uint32_t size) {
    FileTable& t = files();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!data && size == 0) {
        t.memoryFiles.erase(wideName(name));
        return;
    }
    t.memoryFiles[wideName(name)] = std::make_shared<std::vector<uint8_t>>(data, data + size);
}

}  // namespace xwdkernel

namespace {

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

// Reads until `count` bytes, the end of the file or an error; a signal
// that interrupts the call does not end it.
int32_t readOs(int fd, uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
#if defined(_WIN32)
        int n = _read(fd, buffer + done, count - done);
#else
        ssize_t n = read(fd, buffer + done, count - done);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

// Writes until `count` bytes or an error (a full disk, the file-size limit):
// the bytes the system took, so a refused write is a short one.
int32_t writeOs(int fd, const uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
#if defined(_WIN32)
        int n = _write(fd, buffer + done, count - done);
#else
        ssize_t n = write(fd, buffer + done, count - done);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

// Closes a descriptor and counts a failure. Every write has reached the
// system by now, so a failed close loses no byte the kernel held; it cannot
// be told to the caller (kernelClose returns nothing), and the descriptor is
// gone either way, so it is not retried.
void closeOs(int fd) {
#if defined(_WIN32)
    bool closed = _close(fd) == 0;
#else
    bool closed = close(fd) == 0;
#endif
    if (!closed) countFileOp(&KernelFileCounts::closeFailures);
}

}  // namespace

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
        if (entry->fd >= 0) closeOs(entry->fd);
        return -1;
    }
    entry.release();  // the table holds it until kernelClose
    return handle;
}

extern "C" void XWD_CALL kernelClose(KernelFile file) {
    std::unique_ptr<OpenFile> entry(removeFromTable(file));
    if (!entry) return;
    countFileOp(&KernelFileCounts::closes);
    if (entry->fd >= 0) closeOs(entry->fd);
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

// The bytes a read of up to `want` moves (at most the tests' limit).
static int32_t readGranted(OpenFile* entry, uint8_t* buffer, uint32_t want) {
#if !defined(_WIN32)
    if (entry->buffered) return readBuffered(*entry, buffer, want);
#endif
    if (entry->memory) {
        const std::vector<uint8_t>& bytes = *entry->memory;
        size_t available = entry->position < bytes.size() ? bytes.size() - entry->position : 0;
        size_t n = want < available ? want : available;
        if (n) std::memcpy(buffer, bytes.data() + entry->position, n);
        entry->position += n;
        return static_cast<int32_t>(n);
    }
    return readOs(entry->fd, buffer, want);
}

extern "C" int32_t XWD_CALL kernelRead(KernelFile file, void* buffer, uint32_t count) {
    OpenFile* entry = lookUp(file);
    if (!entry || !buffer || count > INT32_MAX) return -1;
    countFileOp(&KernelFileCounts::reads);
    return readResult(readGranted(entry, static_cast<uint8_t*>(buffer), grantRead(count)), count);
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
