// xwd_header.h - an XWD file's header as stored, read by the converter
// itself for `info --header` and for the size of the whole image: the
// filter's probe reports one plane's bytes for a plane-separated file.
#ifndef XWDCONV_XWD_HEADER_H
#define XWDCONV_XWD_HEADER_H

#include <cstdint>
#include <string>
#include <vector>

namespace xwdconv {

struct HeaderField {
    const char* name;  // the format's own name: header_size, pixmap_format, ...
    int64_t value;     // as stored: unsigned 32-bit, or signed for X10's signed fields
    const char* meaning;  // words for an enumerated value ("ZPixmap"), else null
};

struct RawHeader {
    bool x11 = false;
    std::vector<HeaderField> fields;
    std::string windowName;  // X11: the bytes between the header and header_size, up to a NUL
    int64_t imageBytes = -1; // every byte of the image, or -1 when the header cannot say
};

// Reads the header of the file at `path`; false when it is too short or not
// XWD (the filter's probe has the final word on that).
bool readRawHeader(const std::string& path, RawHeader* header);

// Prints every field, one a line, as "name: value (meaning)".
void printRawHeader(const RawHeader& header, std::FILE* out);

}  // namespace xwdconv

#endif  // XWDCONV_XWD_HEADER_H
