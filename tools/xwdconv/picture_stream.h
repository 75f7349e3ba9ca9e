// picture_stream.h - copying a picture that arrives on a stream (standard
// input, a pipe, a FIFO) into a file, up to where the picture ends.
//
// A writer that never closes its end (`tail -f shot.xwd | xwdconv ...`) or
// one that sends a picture and then bytes without end would otherwise keep
// the copy growing until the input limit. A PNG ends with its IEND chunk, an
// X11 XWD file where its header, colormap and image add up to, and a binary
// PNM file (P4 to P7) after the samples its header counts (one whose header
// runs past 64 KiB is copied whole); the copy stops there. Other input (ASCII PNM, X10) is copied to its end, up to the limit.
#ifndef XWDCONV_PICTURE_STREAM_H
#define XWDCONV_PICTURE_STREAM_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace xwdconv {

// Copies the picture on `from` into `to`, no more than `limit` bytes; false
// with the reason in *error (a read or write failure, or a picture longer
// than the limit). A stream that ends before its picture does is copied as
// far as it goes, for the reader to refuse in its own words.
bool copyPictureStream(std::FILE* from, std::FILE* to, uint64_t limit, std::string* error);

// The bytes an X11 XWD file takes, from its first 100 bytes (header fields
// in either byte order): header, colormap and image; 0 when the header
// cannot say.
uint64_t x11FileBytes(const uint8_t* header, size_t size);

}  // namespace xwdconv

#endif  // XWDCONV_PICTURE_STREAM_H
