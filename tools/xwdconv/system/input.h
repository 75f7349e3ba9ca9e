// input.h - an INPUT of xwdconv, opened once and read from that one open
// file: a regular file, standard input ("-"), a pipe, a FIFO, a device, or a
// name of an open descriptor (/dev/stdin, /dev/fd/N: read from where it
// stands). Its first bytes are kept for the sniff (peek); the PNG and PNM
// readers then read on from the same stream and stop where their picture
// ends, so a writer that never closes (`tail -f`) does not hold them.
//
// Readers that open files by name (the filter) get nameForReaders(): a
// regular file by a name of the open file itself (/proc/self/fd/N), so what
// was sniffed and checked is what they read; anything else is spooled into
// a temporary file up to the length its stored header gives.
//
// copyInput, the one copy routine, copies from an Input into a stream; the
// output side (output.h) copies its finished file through it too.
#ifndef XWDCONV_INPUT_H
#define XWDCONV_INPUT_H

#include "temporary_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace xwdconv {

// No input is read past this: the kernel addresses files with 32-bit
// offsets, so nothing longer is a picture the filter could read, and a
// device that never ends (/dev/zero) must not fill the temporary folder.
const uint64_t kLongestInput = (uint64_t(1) << 32) - 1;

class Input {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input();

    // Opens `operand` ("-": standard input); false with the reason in
    // *error ("no such file", "empty file", "cannot read: ...").
    bool open(const std::string& operand, std::string* error);
    // Opens a file by name only (no descriptor names, no standard input).
    bool openFile(const std::string& path, std::string* error);

    // Makes the first `count` bytes readable without taking them (fewer at
    // the end of the input); returns how many there are, at peeked().
    size_t peek(size_t count);
    const uint8_t* peeked() const { return buffer_.data() + start_; }

    // Takes up to `count` bytes, fewer only at the end or on a failure.
    size_t read(void* out, size_t count);
    // The next byte, or EOF; unget() gives back the byte get() just took.
    int get() { return start_ < end_ ? buffer_[start_++] : slowGet(); }
    void unget() { --start_; }

    // Whether a read failed (errorCode() says why) or the input ran past
    // kLongestInput.
    bool failed() const { return errorCode_ != 0; }
    bool tooLong() const { return tooLong_; }
    int errorCode() const { return errorCode_; }
    // "cannot read: ..." or the words for a too long input.
    std::string failureWords() const;

    // Bytes from here to the end of a regular file; -1 for a stream.
    int64_t bytesLeft() const;

    // A name by which a reader that opens files reaches this input from its
    // start: the open file itself when it is regular, else a temporary file
    // holding its first `length` bytes (all of them, up to kLongestInput,
    // for UINT64_MAX). Nothing may have been taken (read) before. False with
    // the reason in *error.
    bool nameForReaders(uint64_t length, std::string* name, std::string* error);
    // The bytes readers find under that name; -1 before it is made.
    int64_t readersBytes() const { return readersBytes_; }

private:
    bool openDescriptor(int descriptor, bool owned, std::string* error);
    bool notEmpty(std::string* error);
    // Reads more into the buffer; false at the end or on a failure.
    bool fill();
    int slowGet();

    int descriptor_ = -1;
    bool owned_ = false;
    bool regular_ = false;
    std::string path_;        // a regular file's own name (for systems with no name of a descriptor)
    uint64_t size_ = 0;       // a regular file's size
    uint64_t taken_ = 0;      // bytes read from the descriptor
    std::vector<uint8_t> buffer_;
    size_t start_ = 0, end_ = 0;
    bool ended_ = false;
    bool tooLong_ = false;
    int errorCode_ = 0;
    int64_t readersBytes_ = -1;
    TemporaryFile spool_;
};

// How a copy ended, and the errno value of a failure.
struct CopyResult {
    enum End { Done, ReadFailed, WriteFailed, TooLong } end = Done;
    int error = 0;
    uint64_t copied = 0;
    bool ok() const { return end == Done; }
};

// Copies `count` bytes of `from` into `to` (all there are when `count` is
// UINT64_MAX; fewer when `from` ends first), flushing `to`.
CopyResult copyInput(Input& from, std::FILE* to, uint64_t count);

// A failed copy in words: the system's for a failed write, "cannot read:
// ..." for a failed read.
std::string copyFailureWords(const CopyResult& result);

}  // namespace xwdconv

#endif  // XWDCONV_INPUT_H
