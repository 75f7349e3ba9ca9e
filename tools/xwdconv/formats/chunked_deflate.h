// chunked_deflate.h - one zlib stream made of independently deflated pieces,
// so a large picture is compressed on several cores.
//
// The input is cut into pieces of kPieceBytes; each is deflated on its own
// by libdeflate (whole-buffer compression, several times faster than zlib
// at the same size), its final-block flag cleared and an empty stored
// block added so that it ends on a byte boundary (deflate_blocks.h): the
// pieces join by concatenation, and the zlib header and the Adler-32 of
// the whole input close the stream. A piece's matches reach back only
// within it (libdeflate takes no preset dictionary): 0.1-1 % on the bench
// set (bench/README.md). Where the cuts fall depends on the input alone, so
// the bytes are the same whatever number of threads made them, one
// included.
//
// A stream keeps one slot per thread and one more being filled, each with
// its input, its output and its compressor, made once and reused piece
// after piece: memory stays the same whatever the length of the input.
//
// Built where libdeflate and zlib are (with libpng); the cross builds have
// neither.
#ifndef XWDCONV_CHUNKED_DEFLATE_H
#define XWDCONV_CHUNKED_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace xwdconv {

// libdeflate's compression level, 1 (fastest) to 12 (smallest).
struct DeflateSettings {
    int level;
};

// How many threads one stream may use at most.
const int kMaxDeflateThreads = 3;
// The threads each compressed stream uses from now on (1 to
// kMaxDeflateThreads): fewer while a batch keeps the cores busy with files
// of its own. Call before any stream starts.
void setDeflateThreads(int threads);

class ChunkedDeflate {
public:
    // Compressed bytes in stream order; false stops the stream.
    typedef std::function<bool(const uint8_t*, size_t)> Output;

    static constexpr size_t kPieceBytes = size_t(1) << 20;

    ChunkedDeflate(const DeflateSettings& settings, Output output);
    ~ChunkedDeflate();
    ChunkedDeflate(const ChunkedDeflate&) = delete;
    ChunkedDeflate& operator=(const ChunkedDeflate&) = delete;

    // Takes `size` more bytes of input. False when deflate failed or the
    // output refused its bytes; may throw std::bad_alloc.
    bool add(const uint8_t* data, size_t size);
    // Takes a record (a PNG row) given two ways, `data` and `other`, both
    // `size` bytes, either of which the stream may hold: each piece of such
    // records is deflated both ways and the smaller kept. Pieces then end
    // at records (a record longer than a piece is a piece of its own). A
    // stream takes records this way or bytes by add(), not both.
    bool addEither(const uint8_t* data, const uint8_t* other, size_t size);
    // Ends the stream: the last piece and the Adler-32.
    bool finish();
    // Whether a failure came from deflate itself (else from the output).
    bool deflateFailed() const { return deflateFailed_; }

    struct Slot;

private:
    // The slot being filled is complete: deflate it (on a thread of its own
    // where there are several) and move on to the next, once that is free.
    bool closePiece(bool last);
    // Waits for the oldest piece under way and writes it.
    bool writeOldest();

    DeflateSettings settings_;
    Output output_;
    std::vector<std::unique_ptr<Slot>> slots_;  // a ring
    size_t filling_ = 0;                        // the slot taking input
    size_t oldest_ = 0;                         // the oldest slot under way
    size_t underWay_ = 0;
    uint32_t adler_ = 1;
    bool headerWritten_ = false;
    bool deflateFailed_ = false;
};

}  // namespace xwdconv

#endif  // XWDCONV_CHUNKED_DEFLATE_H
