// stored_header.h - an XWD file's header as stored, read by the host from
// the file's first bytes: the signature (which variant, which byte order,
// how long a header), and every field by name. One table per variant
// describes the fields (name, place, width, sign, how to show the value);
// it drives the reading, xwdconv's `info --header` and the tests.
//
// The filter reads big-endian headers only (a plug-in claims no other);
// this reader takes either byte order, as `info --header` shows a refused
// file's fields too.
#ifndef XWD_HOST_STORED_HEADER_H
#define XWD_HOST_STORED_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class XwdVariant { None, X10, X11 };

// What the first 8 bytes say: file_version 7 (X11) with a header_size of at
// least 100, or 6 (X10) with at least 40, in the byte order that gives it
// (big-endian tried first).
struct XwdSignature {
    XwdVariant variant = XwdVariant::None;
    bool bigEndian = false;
    uint32_t headerSize = 0;
    // Whether the filter reads a file that starts so: its probe takes
    // big-endian headers only.
    bool filterReads() const { return variant != XwdVariant::None && bigEndian; }
};

const size_t kX11HeaderBytes = 100;
const size_t kX10HeaderBytes = 40;
// The first bytes a header needs: an X11 header and the part of the window
// name that is shown.
const size_t kStoredHeaderBytes = kX11HeaderBytes + 257;

// The signature of `size` bytes (none below 8).
XwdSignature xwdSignature(const uint8_t* bytes, size_t size);

// The fields, a member each, as stored: unsigned 32-bit, or signed where the
// format's field is (X10's display_planes, pixmap size and window fields).
struct X11Fields {
    int64_t headerSize, fileVersion, pixmapFormat, pixmapDepth, pixmapWidth, pixmapHeight, xoffset, byteOrder,
        bitmapUnit, bitmapBitOrder, bitmapPad, bitsPerPixel, bytesPerLine, visualClass, redMask, greenMask,
        blueMask, bitsPerRgb, colormapEntries, ncolors, windowWidth, windowHeight, windowX, windowY,
        windowBorderWidth;
};
struct X10Fields {
    int64_t headerSize, fileVersion, displayType, displayPlanes, pixmapFormat, pixmapWidth, pixmapHeight,
        windowWidth, windowHeight, windowX, windowY, windowBorderWidth, windowNcolors;
};

// How a field's value is shown besides its number.
enum class FieldShow { Number, Mask, PixmapFormat, ByteOrder, VisualClass, X10Format };

// One row of a variant's table: the format's own name, where the field is
// stored (bytes from the start, 4 or 2 of them, signed or not), its member.
template <class Fields>
struct FieldSpec {
    const char* name;
    uint8_t offset;
    uint8_t bytes;
    bool isSigned;
    FieldShow show;
    int64_t Fields::*member;
};

// The tables, in the order the fields are stored.
const std::vector<FieldSpec<X11Fields>>& x11FieldTable();
const std::vector<FieldSpec<X10Fields>>& x10FieldTable();

struct StoredHeader {
    XwdSignature signature;
    X11Fields x11 = {};  // when signature.variant is X11
    X10Fields x10 = {};  // when it is X10
    std::string windowName;   // X11: the bytes between the header and header_size, up to a NUL
    int64_t imageBytes = -1;  // every byte of the image (all planes), or -1 when the header cannot say
    uint64_t fileBytes = 0;   // header, colormap and image; 0 when the header cannot say

    bool isX11() const { return signature.variant == XwdVariant::X11; }
    // An X11 XYBitmap: one stored bit a pixel, whatever the depth says.
    bool xyBitmap() const { return isX11() && x11.pixmapFormat == 0; }
};

// Reads the header from the first `size` bytes of a file; false when they
// are too few or start no XWD header (the filter's probe has the final
// word on what it reads).
bool readStoredHeader(const uint8_t* bytes, size_t size, StoredHeader* header);

// A field as shown: its name, value and the words for an enumerated value
// ("ZPixmap"), or null.
struct ShownField {
    const char* name;
    int64_t value;
    bool mask;
    const char* meaning;
};
std::vector<ShownField> shownFields(const StoredHeader& header);

}  // namespace host

#endif  // XWD_HOST_STORED_HEADER_H
