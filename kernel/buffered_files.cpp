// Buffered operating-system files (POSIX).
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

#if !defined(_WIN32)

#include "kernel_internal.h"

#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xwdkernel {

namespace {

constexpr uint32_t kWindowBytes = 32 * 1024;
constexpr size_t kMaxWindows = 32;
constexpr uint32_t kWriteBufferBytes = 256 * 1024;
constexpr uint64_t kReserveAheadBytes = 1024 * 1024;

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

// Writes one call through, after what was gathered before it.
int32_t writeThrough(OpenFile& f, const uint8_t* data, uint32_t want) {
    if (!flushWrites(f)) return 0;
    uint32_t n = writeAt(f.fd, f.filePosition, data, want);
    f.filePosition += n;
    return static_cast<int32_t>(n);
}

}  // namespace

bool isRegularFile(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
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

}  // namespace xwdkernel

#endif  // !_WIN32
