// deflate_blocks.h - where the last block of a raw deflate stream starts and
// where the stream's bits end, found by walking its blocks without
// producing their bytes. A stream made whole by a compressor that sets the
// final-block bit itself becomes the front part of a longer stream once
// that bit is cleared and an empty stored block brings it to a byte
// boundary (chunked_deflate.cpp).
#ifndef XWDCONV_DEFLATE_BLOCKS_H
#define XWDCONV_DEFLATE_BLOCKS_H

#include <cstddef>
#include <cstdint>

namespace xwdconv {

struct DeflateEnd {
    uint64_t lastHeaderBit = 0;  // the bit holding the last block's final flag
    uint64_t endBit = 0;         // the first bit past the last block
};

// Walks the stream in data[0, size), which must be followed by at least 8
// readable bytes. False when it is no whole deflate stream.
bool findDeflateEnd(const uint8_t* data, size_t size, DeflateEnd* end);

// Makes a whole raw deflate stream of `*size` bytes in `data` the front
// of a longer one: its final flag cleared and an empty stored block added,
// which ends it on a byte boundary. `data` must have room for 5 more bytes
// and 8 readable bytes past those. False when it is no whole deflate stream.
bool openDeflateEnd(uint8_t* data, size_t* size);

}  // namespace xwdconv

#endif  // XWDCONV_DEFLATE_BLOCKS_H
