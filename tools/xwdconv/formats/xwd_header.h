// xwd_header.h - an XWD file's header as stored, read by the converter
// itself from the file's first bytes: every field by name for `info
// --header`, the bytes of the whole image (the filter's probe reports one
// plane's bytes for a plane-separated file) and of the whole file, which is
// where a stream that carries an XWD file ends.
#ifndef XWDCONV_XWD_HEADER_H
#define XWDCONV_XWD_HEADER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace xwdconv {

struct HeaderField {
    const char* name;  // the format's own name: header_size, pixmap_format, ...
    int64_t value;     // as stored: unsigned 32-bit, or signed for X10's signed fields
    const char* meaning;  // words for an enumerated value ("ZPixmap"), else null
};

struct StoredHeader {
    bool x11 = false;
    bool xyBitmap = false;   // X11 XYBitmap: one stored bit a pixel, whatever the depth says
    std::vector<HeaderField> fields;
    std::string windowName;  // X11: the bytes between the header and header_size, up to a NUL
    int64_t imageBytes = -1; // every byte of the image, or -1 when the header cannot say
    uint64_t fileBytes = 0;  // header, colormap and image; 0 when the header cannot say
};

// The first bytes of a file a header needs: an X11 header and the part of
// the window name that is shown.
const size_t kStoredHeaderBytes = 100 + 257;

// Reads the header from the first `size` bytes of a file (fields in either
// byte order, as file_version tells); false when they are too few or no XWD
// header (the filter's probe has the final word on that).
bool readStoredHeader(const uint8_t* bytes, size_t size, StoredHeader* header);

// Prints every field, one a line, as "name: value (meaning)".
void printStoredHeader(const StoredHeader& header, std::FILE* out);

}  // namespace xwdconv

#endif  // XWDCONV_XWD_HEADER_H
