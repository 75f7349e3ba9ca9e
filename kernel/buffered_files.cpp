// Buffered operating-system files (POSIX): reads through windows, writes
// straight through.
//
// A regular file is read and written at a position the kernel keeps itself
// (pread, pwrite), so a seek costs no system call. A read smaller than a
// window comes from a read window: a span of the file kept in memory, one
// per stream of reads (the plane reader walks one stream per plane), the
// least recently used refilled on a miss. Larger reads go straight into the
// caller's buffer.
//
// Writes go through to the operating system within the kernelWrite that
// gave them, and nothing is held for later: a write the system refuses
// (EFBIG past the file-size limit, ENOSPC on a full disk, EIO) comes back as
// a short count of that very call, and no byte can be lost at kernelClose,
// which has no way to say so. A write drops the windows it overlaps.
// Pipes, devices and Windows files take the unbuffered path of os_files.cpp.
//
// Memory stays bounded whatever the file's size: at most kMaxWindows
// windows per open file.

#if !defined(_WIN32)

#include "kernel_internal.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

namespace xwdkernel {

namespace {

constexpr uint32_t kWindowBytes = 32 * 1024;
constexpr size_t kMaxWindows = 32;

// Reads until `count` bytes, the end of the file or an error; a signal
// that interrupts the call does not end it.
uint32_t readAt(int fd, uint64_t offset, uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

// Writes until `count` bytes or an error; the bytes the system took.
uint32_t writeAt(int fd, uint64_t offset, const uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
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

// Empties the windows that hold any of [offset, offset + count).
void dropWindows(FileBuffers& b, uint64_t offset, uint32_t count) {
    for (ReadWindow& w : b.windows)
        if (w.size && w.start < offset + count && offset < w.start + w.size) w.size = 0;
}

}  // namespace

bool isRegularFile(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

int32_t readBuffered(OpenFile& f, uint8_t* out, uint32_t want) {
    FileBuffers& b = f.buffers;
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
    uint32_t n = writeAt(f.fd, f.filePosition, data, want);
    dropWindows(f.buffers, f.filePosition, n);
    f.filePosition += n;
    return static_cast<int32_t>(n);
}

}  // namespace xwdkernel

#endif  // !_WIN32
