// chunked_deflate.h - one zlib stream made of independently deflated pieces,
// so a large picture is compressed on several cores.
//
// The input is cut into pieces of kPieceBytes; each is deflated on its own,
// primed with the 32 KiB of input before it (so matches reach back across
// the cut as they would in one stream), and ends on a byte boundary (a sync
// flush) so the pieces join by concatenation; the zlib header and the
// Adler-32 of the whole input close the stream. Where the cuts fall depends
// on the input alone, so the bytes are the same whatever number of threads
// made them, one included. On screen dumps and tiled pictures the stream
// is within 1 % of one deflate stream's size (bench/README.md).
//
// Only zlib and the standard library are used; without zlib (the cross
// builds have no libpng) this file is not built.
#ifndef XWDCONV_CHUNKED_DEFLATE_H
#define XWDCONV_CHUNKED_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <deque>
#include <future>
#include <vector>

namespace xwdconv {

// zlib's deflateInit2 and deflateTune parameters.
struct DeflateSettings {
    int level;
    int goodLength, maxLazy, niceLength, maxChain;
};

// How many threads one stream may use at most (each holds a piece in and a
// piece out: memory stays within a few MiB whatever the picture's size).
const int kMaxDeflateThreads = 4;
// The threads each compressed stream uses from now on: 1 while a batch
// keeps every core busy with files of its own, else the usable cores (at
// most kMaxDeflateThreads). Call before any stream starts.
void setDeflateThreads(int threads);

class ChunkedDeflate {
public:
    // Compressed bytes in stream order; false stops the stream.
    typedef std::function<bool(const uint8_t*, size_t)> Output;

    static const size_t kPieceBytes = size_t(1) << 20;

    ChunkedDeflate(const DeflateSettings& settings, Output output);
    ~ChunkedDeflate();
    ChunkedDeflate(const ChunkedDeflate&) = delete;
    ChunkedDeflate& operator=(const ChunkedDeflate&) = delete;

    // Takes `size` more bytes of input. False when deflate failed ("cannot
    // compress") or the output refused its bytes; may throw std::bad_alloc.
    bool add(const uint8_t* data, size_t size);
    // Ends the stream: the last piece and the Adler-32.
    bool finish();
    // Whether a failure came from deflate itself (else from the output).
    bool deflateFailed() const { return deflateFailed_; }

    // One piece, deflated.
    struct Piece {
        std::vector<uint8_t> bytes;  // deflated, raw
        uint32_t adler = 1;          // of its input
        size_t inputBytes = 0;
        bool ok = false;
    };

private:
    // Hands the gathered input to a thread (or deflates it here).
    bool startPiece(bool last);
    // Writes the oldest piece once it is done.
    bool writeOldest();

    DeflateSettings settings_;
    Output output_;
    int threads_;
    std::vector<uint8_t> input_;       // the piece being gathered
    std::vector<uint8_t> dictionary_;  // the last 32 KiB before it
    std::deque<std::future<Piece>> pending_;
    uint32_t adler_ = 1;
    bool headerWritten_ = false;
    bool deflateFailed_ = false;
};

}  // namespace xwdconv

#endif  // XWDCONV_CHUNKED_DEFLATE_H
