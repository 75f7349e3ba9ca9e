/*
 * xwdtools.h - the XWD format tools behind the filter's three exports.
 *
 * Layout of this folder:
 *   xwd.cpp               the exported entry points fltInfo, fltLoad, fltSave
 *   xwdheaders.cpp        header and colormap conversion, validation, the
 *                         colormap read and palettes
 *   xwdread.cpp           the load bodies, the layout step of a load, the
 *                         row and plane readers and the plane combiner
 *   xwdpixels.cpp         stored pixels to the ones the host takes (masks,
 *                         DirectColor, indexes in wider pixels, xoffset)
 *   xwdwrite.cpp          the writers and the shared row loop
 *   xwdtools_private.h    what those three share: tag, byte and size helpers
 *   rowops/               the row kernels (bit, nibble, unit reversal, plane
 *                         combining) behind one table, one file per
 *                         instruction set
 *
 * XWD files store every header field and colormap entry big-endian. The
 * conversions reverse the bytes of each field in place, so after conversion
 * a header buffer can be read through the records below. The filter runs on
 * little-endian machines only (x86 and x86-64), like its hosts.
 *
 * Every function returns FLT_SUCCESS or a negative status (or a host
 * callback's result), and releases everything it allocated on every way out.
 */
#ifndef XWD_XWDTOOLS_H
#define XWD_XWDTOOLS_H

#include "xwd_filter.h"
#include "xwd_kernel.h"

/* Allocation and release through the kernel, with the unit's tag
 * (kSourceTag: xwd.cpp has its own, the format tools share one) and the
 * line of the call. */
#define XWD_ALLOC(count, size) kernelAlloc((count), (size), __LINE__, kSourceTag)
#define XWD_FREE(block) kernelFree((block), __LINE__, kSourceTag)
#define XWD_FREE_PALETTE(palette) kernelFreePalette((palette), __LINE__, kSourceTag)

enum XwdVariant { XWD_NOT_XWD = 0, XWD_X11 = 1, XWD_X10 = 2 };

enum {
    XWD_X11_HEADER_BYTES = 100,
    XWD_X10_HEADER_BYTES = 40,
    XWD_X11_ENTRY_BYTES = 12,
    XWD_X10_ENTRY_BYTES = 8,
};

/* X11 pixmap_format, byte_order / bitmap_bit_order and visual_class values. */
enum { XWD_XY_BITMAP = 0, XWD_XY_PIXMAP = 1, XWD_Z_PIXMAP = 2 };
enum { XWD_LSB_FIRST = 0, XWD_MSB_FIRST = 1 };
enum {
    XWD_STATIC_GRAY = 0,
    XWD_GRAY_SCALE = 1,
    XWD_STATIC_COLOR = 2,
    XWD_PSEUDO_COLOR = 3,
    XWD_TRUE_COLOR = 4,
    XWD_DIRECT_COLOR = 5,
};
/* X10 pixmap_format values. */
enum { XWD_X10_XY_FORMAT = 0, XWD_X10_Z_FORMAT = 1 };

/* The X11 header in memory order. */
typedef struct X11Header {
    uint32_t header_size;
    uint32_t file_version;
    uint32_t pixmap_format;
    uint32_t pixmap_depth;
    uint32_t pixmap_width;
    uint32_t pixmap_height;
    uint32_t xoffset;
    uint32_t byte_order;
    uint32_t bitmap_unit;
    uint32_t bitmap_bit_order;
    uint32_t bitmap_pad;
    uint32_t bits_per_pixel;
    uint32_t bytes_per_line;
    uint32_t visual_class;
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
    uint32_t bits_per_rgb;
    uint32_t colormap_entries;
    uint32_t ncolors;
    uint32_t window_width;
    uint32_t window_height;
    uint32_t window_x;
    uint32_t window_y;
    uint32_t window_bdrwidth;
} X11Header;

/* The X10 header in memory order. */
typedef struct X10Header {
    uint32_t header_size;
    uint32_t file_version;
    int32_t display_type;
    int32_t display_planes;
    int32_t pixmap_format;
    int32_t pixmap_width;
    int32_t pixmap_height;
    int16_t window_width;
    int16_t window_height;
    int16_t window_x;
    int16_t window_y;
    int16_t window_bdrwidth;
    int16_t window_ncolors;
} X10Header;

typedef struct X11ColorEntry {
    uint32_t pixel;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
    uint8_t flags;
    uint8_t pad;
} X11ColorEntry;

typedef struct X10ColorEntry {
    uint16_t pixel;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
} X10ColorEntry;

XWD_STATIC_ASSERT(sizeof(X11Header) == XWD_X11_HEADER_BYTES, "X11 header is 100 bytes");
XWD_STATIC_ASSERT(sizeof(X10Header) == XWD_X10_HEADER_BYTES, "X10 header is 40 bytes");
XWD_STATIC_ASSERT(sizeof(X11ColorEntry) == XWD_X11_ENTRY_BYTES, "X11 entry is 12 bytes");
XWD_STATIC_ASSERT(sizeof(X10ColorEntry) == XWD_X10_ENTRY_BYTES, "X10 entry is 8 bytes");

/* A palette built for a load: the status, the handle (possibly null) and
 * the palette count to attach it with. */
typedef struct XwdPalette {
    int32_t status;
    PaletteHandle palette;
    int32_t count;
} XwdPalette;

/* ---- Headers ---- */
int32_t xwdSwapX11Header(uint8_t* header);
int32_t xwdSwapX10Header(uint8_t* header);
XwdVariant xwdDetectVariant(const uint8_t* first8Bytes);
int32_t xwdValidateHeader(XwdVariant variant, uint8_t* header);

/* ---- Colormaps and palettes ---- */
int32_t xwdSwapX11Entry(uint8_t* entry);
int32_t xwdSwapX10Entry(uint8_t* entry);
int32_t xwdReadColormap(XwdVariant variant, const void* header, KernelFile file, uint8_t* entries);
XwdPalette xwdBuildX11Palette(const X11Header* header, const X11ColorEntry* entriesOrNull);
XwdPalette xwdBuildX10Palette(const X10Header* header, const X10ColorEntry* entriesOrNull);

/* ---- Loading ---- */
/* channelBits: FLT_CHANNELS_8 (fltLoad) or FLT_CHANNELS_16 (fltLoadDeep's
 * 48-bit pixels for depths above 8). */
int32_t xwdLoadX11(KernelFile file, const X11Header* header, FilterLoadRequest* request, uint32_t channelBits);
int32_t xwdLoadX10(KernelFile file, const X10Header* header, FilterLoadRequest* request);
/* The X11 colormap a body read (the first 256 entries at most, converted;
 * null when the file has none) and the order the file stores it in. The
 * reader of DirectColor pixels looks their channels up in it, and may read
 * a deep screen's later entries into the same block. */
typedef struct XwdColormap {
    uint8_t* entries;
    bool bigEndian;
} XwdColormap;

/* Each body derives the load's layout once, from the header, before it
 * reads anything, and runs the one reader with it once the palette is
 * attached: the reader reads the pixel data from its start and delivers
 * every row, converted to the pixels the host takes, many rows a read
 * into blocks of its own. */
int32_t xwdFixX11Row(uint8_t* row, uint32_t length, const X11Header* header);
int32_t xwdCombinePlanes(uint8_t* packedRow, uint8_t planeCount, int32_t packedLength,
                         uint8_t** planeRows, int32_t planeRowLength);

/* ---- Saving ---- */
/* What a file holds before its rows: the header, then (X11) the window
 * name and the colormap. */
typedef struct XwdLead {
    const uint8_t* header;
    uint32_t headerBytes;
    const uint8_t* colormap;
    uint32_t colormapBytes;
} XwdLead;
/* Writes the lead from offset 0, then the converted bitmap's rows fetched
 * from the host, each fileRowLength bytes of the host's rowLength. */
int32_t xwdWriteRows(FilterSaveRequest* request, KernelFile file, const XwdLead* lead,
                     HostBitmap* converted, uint8_t* rowBuffer, HostPalette* palette,
                     uint32_t rowLength, uint32_t fileRowLength);
int32_t xwdWriteX11(FilterSaveRequest* request, HostBitmap* converted, uint8_t* rowBuffer,
                    HostPalette* palette, uint32_t rowLength);
int32_t xwdWriteX10(FilterSaveRequest* request, HostBitmap* converted, uint8_t* rowBuffer,
                    HostPalette* palette, uint32_t rowLength);

/* ---- Row normalisation, shared by the readers (and benchmarked) ----
 * These run the row kernels the process chose (rowops/rowops.h). */

/* The rows every reader hands the host have one order: 1-bit rows with the
 * leftmost pixel in bit 7 of byte 0, 4-bit rows with it in the high nibble,
 * and 16-, 24- and 32-bit pixels little-endian. */
void xwdReverseBits(uint8_t* bytes, uint32_t length);
void xwdSwapNibbles(uint8_t* bytes, uint32_t length);
void xwdReverseUnits(uint8_t* bytes, uint32_t length, uint32_t unitBytes);
void xwdReversePixels(uint8_t* bytes, uint32_t length, uint32_t pixelBytes);

#endif /* XWD_XWDTOOLS_H */
