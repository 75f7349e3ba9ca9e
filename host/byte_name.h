// byte_name.h - bytes with a name: the filter opens files by name, but a
// host often holds bytes that are no file of their own (a toolkit's
// pieces, a stream, a device, a save to send on). NamedBytes keeps them
// where a name reaches them:
//
//   inMemory()      a memory file on Linux (memfd_create, reached as
//                   /proc/self/fd/N: nothing on disk, nothing left behind);
//                   elsewhere a temporary file of its own, removed with it;
//   inFile(path)    the empty file at `path`, which the caller made and
//                   removes (xwdconv's spool, removed on a signal too);
//   ofDescriptor()  an open regular file itself, by a name of its
//                   descriptor (/proc/self/fd/N), where the system has one.
//
// Bytes go in with append() or copyFrom(reader), finish() freezes them (a
// memory file is sealed), and sendTo(writer) hands them on. Move-only; not
// shared between threads. Failures leave the system's errno in error().
#ifndef XWD_HOST_BYTE_NAME_H
#define XWD_HOST_BYTE_NAME_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

class NamedBytes {
public:
    NamedBytes() = default;
    NamedBytes(NamedBytes&& other) noexcept { take(other); }
    NamedBytes& operator=(NamedBytes&& other) noexcept;
    NamedBytes(const NamedBytes&) = delete;
    NamedBytes& operator=(const NamedBytes&) = delete;
    ~NamedBytes() { close(); }

    // Empty bytes to append to; false with error() set.
    bool inMemory();
    bool inFile(const std::string& path);
    // The regular file open as `descriptor` (from its start, `size` bytes),
    // left open by this; false where the system names no descriptor.
    bool ofDescriptor(int descriptor, uint64_t size);

    bool append(const void* data, size_t size);
    // Appends what `read(buffer, capacity)` gives (a count, 0 at the end,
    // negative on a failure) until it ends or `limit` bytes came; false on
    // a failed read (readFailed()) or append.
    template <class Read>
    bool copyFrom(Read read, uint64_t limit = UINT64_MAX);
    // The bytes are complete: whoever opens the name reads exactly them.
    bool finish();
    // Hands every byte, in pieces, to `write(data, size)`, which returns
    // false to stop (then false here, error() 0); false on a failed read.
    template <class Write>
    bool sendTo(Write write) const;

    // Gives the name up and frees what this holds (a temporary file of its
    // own is removed); safe to call twice.
    void close();

    // Up to `count` bytes from `offset`: the count, 0 at the end, -1 on a failure.
    long readAt(uint64_t offset, void* out, size_t count) const;

    bool isOpen() const { return !name_.empty(); }
    const std::string& name() const { return name_; }
    uint64_t size() const { return size_; }
    int error() const { return error_; }
    bool readFailed() const { return readFailed_; }
    // Whether a failure was want of room: memory, space, descriptors.
    bool outOfRoom() const;
    // The system's words for error().
    std::string errorWords() const;

    // The buffer a copy goes through.
    static constexpr size_t kCopyBytes = 64 * 1024;

private:
    void take(NamedBytes& other);

    int descriptor_ = -1;          // POSIX: the memory file, the file written, or the one named
    bool ownsDescriptor_ = false;
    std::FILE* file_ = nullptr;    // Windows: the file written
    std::string name_;
    bool removeOnClose_ = false;   // a temporary file of its own
    uint64_t size_ = 0;
    mutable int error_ = 0;
    bool readFailed_ = false;
};

template <class Read>
bool NamedBytes::copyFrom(Read read, uint64_t limit) {
    std::vector<char> buffer(kCopyBytes);
    for (uint64_t done = 0; done < limit;) {
        size_t want = limit - done < buffer.size() ? static_cast<size_t>(limit - done) : buffer.size();
        long got = read(buffer.data(), want);
        if (got < 0) {
            readFailed_ = true;
            return false;
        }
        if (got == 0) break;
        if (!append(buffer.data(), static_cast<size_t>(got))) return false;
        done += static_cast<uint64_t>(got);
    }
    return true;
}

template <class Write>
bool NamedBytes::sendTo(Write write) const {
    std::vector<char> buffer(kCopyBytes);
    for (uint64_t at = 0;;) {
        long got = readAt(at, buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) return true;
        if (!write(buffer.data(), static_cast<size_t>(got))) {
            error_ = 0;
            return false;
        }
        at += static_cast<uint64_t>(got);
    }
}

}  // namespace host

#endif  // XWD_HOST_BYTE_NAME_H
