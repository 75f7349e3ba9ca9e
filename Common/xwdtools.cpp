// The XWD format tools: header and colormap conversion, validation, palettes,
// the two load bodies, the row and plane readers, the two writers and the
// row loop they share. See xwdtools.h for the conventions.

#include "xwdtools.h"

#include <string.h>

static const char kSourceTag[] = ".\\Common\\xwdtools";

// ===========================================================================
// Small helpers
// ===========================================================================

static uint32_t xwdMax(uint32_t a, uint32_t b) { return a > b ? a : b; }

// Bytes in a row of `bits` bits padded to 32 bits, or UINT64 beyond 32 bits
// when it does not fit (the caller refuses those).
static uint64_t xwdPaddedRowBytes(uint64_t bits) { return ((bits + 31) / 32) * 4; }

static bool xwdFits32(uint64_t value) { return value <= 0xFFFFFFFFu; }

static void xwdPutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

static void xwdPutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

static uint32_t xwdGetBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

static uint32_t xwdGetLe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

// The row flags of row `index` in an image of `height` rows.
static int32_t xwdRowFlags(uint32_t index, uint32_t height) {
    int32_t flags = FLT_ROW_FLAGS;
    if (index == 0) flags |= FLT_ROW_FIRST;
    if (index + 1 == height) flags |= FLT_ROW_LAST;
    return flags;
}

static int32_t xwdDeliverRow(FilterLoadRequest* request, uint8_t* row, uint32_t index,
                             uint32_t height) {
    return request->rowCallback(request->hostContext, request->bitmap, row,
                                xwdRowFlags(index, height), static_cast<int32_t>(index), 1,
                                request->userData);
}

// Rows handed to the host are never shorter than the host's own stride, so a
// host that copies bytesPerLine bytes stays inside the buffer.
static uint32_t xwdHostRowBytes(const FilterLoadRequest* request, uint32_t rowBytes) {
    const HostBitmap* bitmap = request->bitmap;
    if (bitmap && bitmap->bytesPerLine > 0) return xwdMax(rowBytes, static_cast<uint32_t>(bitmap->bytesPerLine));
    return rowBytes;
}

// Allocates a row buffer of `bytes` bytes, all zero.
static uint8_t* xwdAllocRow(uint32_t bytes) {
    uint8_t* row = static_cast<uint8_t*>(XWD_ALLOC(bytes, 1));
    if (row) kernelFill(row, 0, bytes);
    return row;
}

// Reads exactly `count` bytes; FLT_ERR_FILE_READ when the file gives fewer.
static int32_t xwdReadExactly(KernelFile file, void* buffer, uint32_t count) {
    return kernelRead(file, buffer, count) == static_cast<int32_t>(count) ? FLT_SUCCESS
                                                                          : FLT_ERR_FILE_READ;
}

static int32_t xwdWriteExactly(KernelFile file, const void* buffer, uint32_t count) {
    return kernelWrite(file, buffer, count) == static_cast<int32_t>(count) ? FLT_SUCCESS
                                                                           : FLT_ERR_FILE_WRITE;
}

// ===========================================================================
// Headers
// ===========================================================================

// Reverses the bytes of every 32-bit field in bytes [0, wideEnd) and of every
// 16-bit field in [wideEnd, total), working from a scratch copy.
static int32_t xwdSwapFields(uint8_t* fields, uint32_t wideEnd, uint32_t total) {
    uint8_t* copy = static_cast<uint8_t*>(XWD_ALLOC(total, 1));
    if (!copy) return FLT_ERR_NO_MEMORY;
    kernelCopy(copy, fields, total);
    for (uint32_t i = 0; i < wideEnd; i += 4) {
        fields[i] = copy[i + 3];
        fields[i + 1] = copy[i + 2];
        fields[i + 2] = copy[i + 1];
        fields[i + 3] = copy[i];
    }
    for (uint32_t i = wideEnd; i < total; i += 2) {
        fields[i] = copy[i + 1];
        fields[i + 1] = copy[i];
    }
    XWD_FREE(copy);
    return FLT_SUCCESS;
}

int32_t xwdSwapX11Header(uint8_t* header) {
    return xwdSwapFields(header, XWD_X11_HEADER_BYTES, XWD_X11_HEADER_BYTES);
}

int32_t xwdSwapX10Header(uint8_t* header) {
    return xwdSwapFields(header, 28, XWD_X10_HEADER_BYTES);
}

XwdVariant xwdDetectVariant(const uint8_t* first8Bytes) {
    uint32_t headerSize = xwdGetBe32(first8Bytes);
    uint32_t fileVersion = xwdGetBe32(first8Bytes + 4);
    if (fileVersion == 7 && headerSize >= XWD_X11_HEADER_BYTES) return XWD_X11;
    if (fileVersion == 6 && headerSize >= XWD_X10_HEADER_BYTES) return XWD_X10;
    return XWD_NOT_XWD;
}

static bool xwdX11HeaderIsValid(const X11Header* h) {
    return h->header_size >= XWD_X11_HEADER_BYTES && h->file_version == 7 &&
           h->bytes_per_line >= 1 && h->pixmap_width >= 1 && h->pixmap_height >= 1 &&
           h->ncolors <= 256 &&
           (h->bitmap_pad == 8 || h->bitmap_pad == 16 || h->bitmap_pad == 32) &&
           h->pixmap_format <= XWD_Z_PIXMAP;
}

static bool xwdX10HeaderIsValid(const X10Header* h) {
    return h->header_size >= XWD_X10_HEADER_BYTES && h->file_version == 6 &&
           h->display_planes <= 8 && h->pixmap_width >= 1 && h->pixmap_height >= 1 &&
           h->window_ncolors <= 256 &&
           (h->pixmap_format == XWD_X10_XY_FORMAT || h->pixmap_format == XWD_X10_Z_FORMAT);
}

int32_t xwdValidateHeader(XwdVariant variant, uint8_t* header) {
    if (variant == XWD_X11) {
        int32_t status = xwdSwapX11Header(header);
        if (status != FLT_SUCCESS) return status;
        X11Header h;
        memcpy(&h, header, sizeof h);
        return xwdX11HeaderIsValid(&h) ? FLT_SUCCESS : FLT_ERR_BAD_FORMAT;
    }
    if (variant == XWD_X10) {
        int32_t status = xwdSwapX10Header(header);
        if (status != FLT_SUCCESS) return status;
        X10Header h;
        memcpy(&h, header, sizeof h);
        return xwdX10HeaderIsValid(&h) ? FLT_SUCCESS : FLT_ERR_BAD_FORMAT;
    }
    return FLT_ERR_BAD_FORMAT;
}

// ===========================================================================
// Colormaps and palettes
// ===========================================================================

int32_t xwdSwapX11Entry(uint8_t* entry) {
    // 32-bit pixel, three 16-bit components; flags and pad stay.
    uint8_t* copy = static_cast<uint8_t*>(XWD_ALLOC(XWD_X11_ENTRY_BYTES, 1));
    if (!copy) return FLT_ERR_NO_MEMORY;
    kernelCopy(copy, entry, XWD_X11_ENTRY_BYTES);
    entry[0] = copy[3];
    entry[1] = copy[2];
    entry[2] = copy[1];
    entry[3] = copy[0];
    for (uint32_t i = 4; i < 10; i += 2) {
        entry[i] = copy[i + 1];
        entry[i + 1] = copy[i];
    }
    XWD_FREE(copy);
    return FLT_SUCCESS;
}

int32_t xwdSwapX10Entry(uint8_t* entry) {
    return xwdSwapFields(entry, 0, XWD_X10_ENTRY_BYTES);
}

// The stored pixel bytes of entries 0 and 1 that mark a little-endian file's
// colormap as big-endian after all.
static const uint8_t kBigEndianEntry0Pixel[4] = {0x00, 0x00, 0x00, 0x01};
static const uint8_t kBigEndianEntry1Pixel[4] = {0x02, 0x00, 0x00, 0x00};

// The first test for a colormap stored big-endian in an LSBFirst file: the
// pixel bytes of entries 0 and 1 as stored. Reads entry 1 only when entry 0
// matched. Sets *bigEndian; returns a read failure.
static int32_t xwdDetectEntryMarks(const X11Header* h, KernelFile file, bool* bigEndian) {
    uint8_t entry[XWD_X11_ENTRY_BYTES];
    *bigEndian = false;
    kernelSeek(file, h->header_size, 0);
    int32_t status = xwdReadExactly(file, entry, sizeof entry);
    if (status != FLT_SUCCESS) return status;
    if (memcmp(entry, kBigEndianEntry0Pixel, 4) != 0) return FLT_SUCCESS;
    status = xwdReadExactly(file, entry, sizeof entry);
    if (status != FLT_SUCCESS) return status;
    *bigEndian = memcmp(entry, kBigEndianEntry1Pixel, 4) == 0;
    return FLT_SUCCESS;
}

// Writers put colormap entries big-endian whatever byte_order says (it
// describes the pixels). So, for depths below 32, an LSBFirst colormap counts
// as big-endian when more of its pixel fields are valid pixel values read
// big-endian than read little-endian.
static bool xwdEntriesVoteBigEndian(const X11Header* h, const uint8_t* entries) {
    if (h->pixmap_depth >= 32) return false;
    uint32_t limit = 1u << h->pixmap_depth;
    uint32_t bigVotes = 0;
    uint32_t littleVotes = 0;
    for (uint32_t i = 0; i < h->ncolors; ++i) {
        const uint8_t* pixel = entries + i * XWD_X11_ENTRY_BYTES;
        if (xwdGetBe32(pixel) < limit) ++bigVotes;
        if (xwdGetLe32(pixel) < limit) ++littleVotes;
    }
    return bigVotes > littleVotes;
}

static int32_t xwdSwapX11Entries(uint8_t* entries, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        int32_t status = xwdSwapX11Entry(entries + i * XWD_X11_ENTRY_BYTES);
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

static int32_t xwdReadX11Colormap(const X11Header* h, KernelFile file, uint8_t* entries) {
    bool bigEndian = h->byte_order == XWD_MSB_FIRST;
    if (h->byte_order == XWD_LSB_FIRST && h->ncolors >= 2) {
        int32_t status = xwdDetectEntryMarks(h, file, &bigEndian);
        if (status != FLT_SUCCESS) return status;
    }
    kernelSeek(file, h->header_size, 0);
    for (uint32_t i = 0; i < h->ncolors; ++i) {
        uint8_t* entry = entries + i * XWD_X11_ENTRY_BYTES;
        int32_t status = xwdReadExactly(file, entry, XWD_X11_ENTRY_BYTES);
        if (status == FLT_SUCCESS && bigEndian) status = xwdSwapX11Entry(entry);
        if (status != FLT_SUCCESS) return status;
    }
    if (!bigEndian && h->byte_order == XWD_LSB_FIRST && xwdEntriesVoteBigEndian(h, entries))
        return xwdSwapX11Entries(entries, h->ncolors);
    return FLT_SUCCESS;
}

static int32_t xwdReadX10Colormap(const X10Header* h, KernelFile file, uint8_t* entries) {
    kernelSeek(file, h->header_size, 0);
    for (int32_t i = 0; i < h->window_ncolors; ++i) {
        uint8_t* entry = entries + i * XWD_X10_ENTRY_BYTES;
        int32_t status = xwdReadExactly(file, entry, XWD_X10_ENTRY_BYTES);
        if (status == FLT_SUCCESS) status = xwdSwapX10Entry(entry);
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

int32_t xwdReadColormap(XwdVariant variant, const void* header, KernelFile file, uint8_t* entries) {
    if (variant == XWD_X11) return xwdReadX11Colormap(static_cast<const X11Header*>(header), file, entries);
    return xwdReadX10Colormap(static_cast<const X10Header*>(header), file, entries);
}

static int32_t xwdX11PaletteCount(uint32_t depth) {
    switch (depth) {
        case 1: return 2;
        case 4: return 16;
        case 8: return 256;
        default: return 0;
    }
}

// A palette from 16-bit components, keeping each high byte; indexes beyond
// the entries given are black.
static PaletteHandle xwdPaletteFromComponents(const uint16_t* components, uint32_t stride,
                                              uint32_t entryCount, int32_t paletteCount) {
    ColorQuad quads[256];
    memset(quads, 0, sizeof quads);
    for (uint32_t i = 0; i < entryCount && i < static_cast<uint32_t>(paletteCount); ++i) {
        const uint16_t* rgb = components + i * stride;
        quads[i].red = static_cast<uint8_t>(rgb[0] >> 8);
        quads[i].green = static_cast<uint8_t>(rgb[1] >> 8);
        quads[i].blue = static_cast<uint8_t>(rgb[2] >> 8);
    }
    return kernelPaletteFromQuads(quads, paletteCount);
}

XwdPalette xwdBuildX11Palette(const X11Header* h, const X11ColorEntry* entriesOrNull) {
    XwdPalette result = {FLT_SUCCESS, nullptr, xwdX11PaletteCount(h->pixmap_depth)};
    bool wanted = true;
    if (h->pixmap_format == XWD_XY_BITMAP) {
        result.palette = kernelGrayPalette(1);
    } else if (entriesOrNull) {
        result.palette = xwdPaletteFromComponents(&entriesOrNull[0].red,
                                                  sizeof(X11ColorEntry) / sizeof(uint16_t),
                                                  h->ncolors, result.count);
    } else if (h->visual_class == XWD_STATIC_GRAY || h->visual_class == XWD_GRAY_SCALE) {
        result.palette = kernelGrayPalette(static_cast<int32_t>(h->bits_per_pixel));
    } else if (h->visual_class == XWD_STATIC_COLOR || h->visual_class == XWD_PSEUDO_COLOR) {
        result.palette = kernelFixedPalette(static_cast<int32_t>(h->bits_per_pixel));
    } else {
        wanted = false;  // true and direct colour need no palette
    }
    if (wanted && !result.palette) result.status = FLT_ERR_BAD_FORMAT;
    return result;
}

XwdPalette xwdBuildX10Palette(const X10Header* h, const X10ColorEntry* entriesOrNull) {
    XwdPalette result = {FLT_SUCCESS, nullptr, h->window_ncolors};
    if (entriesOrNull) {
        result.palette = xwdPaletteFromComponents(&entriesOrNull[0].red,
                                                  sizeof(X10ColorEntry) / sizeof(uint16_t),
                                                  static_cast<uint32_t>(h->window_ncolors),
                                                  h->window_ncolors);
    } else if (h->display_type == 0 || h->display_type == 1) {
        result.palette = kernelGrayPalette(h->display_planes);
    } else if (h->display_type == 2 || h->display_type == 3) {
        result.palette = kernelFixedPalette(h->display_planes);
    }
    if (!result.palette) result.status = FLT_ERR_BAD_FORMAT;
    return result;
}

// ===========================================================================
// Row normalisation
// ===========================================================================

static const uint8_t kBitReversal[256] = {
#define XWD_R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define XWD_R4(n) XWD_R2(n), XWD_R2(n + 2 * 16), XWD_R2(n + 1 * 16), XWD_R2(n + 3 * 16)
#define XWD_R6(n) XWD_R4(n), XWD_R4(n + 2 * 4), XWD_R4(n + 1 * 4), XWD_R4(n + 3 * 4)
    XWD_R6(0), XWD_R6(2), XWD_R6(1), XWD_R6(3)
#undef XWD_R6
#undef XWD_R4
#undef XWD_R2
};

void xwdReverseBits(uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) bytes[i] = kBitReversal[bytes[i]];
}

void xwdSwapNibbles(uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((bytes[i] << 4) | (bytes[i] >> 4));
}

static void xwdReverseRun(uint8_t* p, uint32_t n) {
    for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) {
        uint8_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

// Reverses the bytes of every whole unit, then those of a trailing partial
// unit among themselves.
void xwdReverseUnits(uint8_t* bytes, uint32_t length, uint32_t unitBytes) {
    uint32_t whole = length - length % unitBytes;
    for (uint32_t i = 0; i < whole; i += unitBytes) xwdReverseRun(bytes + i, unitBytes);
    if (whole < length) xwdReverseRun(bytes + whole, length - whole);
}

void xwdReversePixels(uint8_t* bytes, uint32_t length, uint32_t pixelBytes) {
    xwdReverseUnits(bytes, length - length % pixelBytes, pixelBytes);
}

static bool xwdIsBitmapUnit(uint32_t unit) { return unit == 8 || unit == 16 || unit == 32; }

// A row of 1-bit pixels stored in bitmap_unit units: byte_order orders the
// bytes inside a unit, bitmap_bit_order the bits. Afterwards the leftmost
// pixel is bit 7 of byte 0.
int32_t xwdFixBitRow(uint8_t* row, uint32_t length, const X11Header* h) {
    if (h->byte_order != h->bitmap_bit_order && (h->bitmap_unit == 16 || h->bitmap_unit == 32))
        xwdReverseUnits(row, length, h->bitmap_unit / 8);
    if (h->bitmap_bit_order == XWD_LSB_FIRST) xwdReverseBits(row, length);
    return FLT_SUCCESS;
}

int32_t xwdFixX11Row(uint8_t* row, uint32_t length, const X11Header* h) {
    if (h->pixmap_format == XWD_XY_BITMAP) {
        if (!xwdIsBitmapUnit(h->bitmap_unit)) return FLT_ERR_BAD_FORMAT;
        return xwdFixBitRow(row, length, h);
    }
    if (h->pixmap_format != XWD_Z_PIXMAP) return FLT_ERR_BAD_FORMAT;
    switch (h->bits_per_pixel) {
        case 1:
            return xwdFixBitRow(row, length, h);
        case 4:
            if (h->byte_order == XWD_LSB_FIRST) xwdSwapNibbles(row, length);
            return FLT_SUCCESS;
        case 16:
        case 24:
        case 32:
            if (h->byte_order == XWD_MSB_FIRST) xwdReversePixels(row, length, h->bits_per_pixel / 8);
            return FLT_SUCCESS;
        default:
            return FLT_SUCCESS;  // 8-bit and other pixels go out as stored
    }
}

// ===========================================================================
// Row-format readers
// ===========================================================================

int32_t xwdReadX11Rows(const X11Header* h, KernelFile file, FilterLoadRequest* request,
                       uint8_t* rowBuffer) {
    if (h->pixmap_format == XWD_XY_BITMAP && !xwdIsBitmapUnit(h->bitmap_unit)) return FLT_ERR_BAD_FORMAT;
    for (uint32_t row = 0; row < h->pixmap_height; ++row) {
        int32_t status = xwdReadExactly(file, rowBuffer, h->bytes_per_line);
        if (status == FLT_SUCCESS) status = xwdFixX11Row(rowBuffer, h->bytes_per_line, h);
        if (status == FLT_SUCCESS) status = xwdDeliverRow(request, rowBuffer, row, h->pixmap_height);
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

int32_t xwdReadX10Rows(const X10Header* h, KernelFile file, FilterLoadRequest* request,
                       uint8_t* rowBuffer, uint32_t rowLength) {
    uint32_t height = static_cast<uint32_t>(h->pixmap_height);
    for (uint32_t row = 0; row < height; ++row) {
        int32_t status = xwdReadExactly(file, rowBuffer, rowLength);
        if (status == FLT_SUCCESS) status = xwdDeliverRow(request, rowBuffer, row, height);
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

// ===========================================================================
// Plane combiner and plane readers
// ===========================================================================

int32_t xwdCombinePlanes(uint8_t* packedRow, uint8_t planeCount, int32_t packedLength,
                         uint8_t** planeRows, int32_t planeRowLength) {
    if (!packedRow || !planeRows) return FLT_ERR_NULL_BUFFER;
    if (packedLength <= 0) return FLT_SUCCESS;
    kernelFill(packedRow, 0, static_cast<uint32_t>(packedLength));
    int32_t out = 0;
    int outBit = 7;
    for (int32_t s = 0; s < planeRowLength; ++s) {
        for (int b = 7; b >= 0; --b) {
            for (int p = planeCount - 1; p >= 0; --p) {
                if ((planeRows[p][s] >> b) & 1) packedRow[out] |= static_cast<uint8_t>(1u << outBit);
                if (--outBit < 0) {
                    outBit = 7;
                    if (++out >= packedLength) return FLT_SUCCESS;
                }
            }
        }
    }
    return FLT_SUCCESS;
}

// Everything the plane reader needs, derived once from either header.
typedef struct XwdPlaneLayout {
    uint32_t depth;            // planes
    uint32_t width;
    uint32_t height;
    uint32_t dataStart;
    uint32_t planeRowLength;   // bytes of one row of one plane
    uint32_t planeSize;        // bytes of one whole plane
    uint32_t packedLength;     // bytes of one packed row of depth-bit pixels
    bool fileMostSignificantFirst;  // X11 stores the most significant plane first
    const X11Header* x11;      // for X11's per-row order fix, else null
} XwdPlaneLayout;

// Fills the layout; FLT_ERR_BAD_FORMAT for a depth or size no plane count,
// allocation or seek may come from.
static int32_t xwdPlaneLayoutFor(XwdVariant variant, const void* header, XwdPlaneLayout* layout) {
    uint64_t planeRowLength;
    uint64_t dataStart;
    memset(layout, 0, sizeof *layout);
    if (variant == XWD_X11) {
        const X11Header* h = static_cast<const X11Header*>(header);
        if (h->pixmap_depth == 0 || h->pixmap_depth > 255) return FLT_ERR_BAD_FORMAT;
        if (!xwdIsBitmapUnit(h->bitmap_unit)) return FLT_ERR_BAD_FORMAT;
        if (h->bytes_per_line < (static_cast<uint64_t>(h->pixmap_width) + 7) / 8) return FLT_ERR_BAD_FORMAT;
        layout->depth = h->pixmap_depth;
        layout->width = h->pixmap_width;
        layout->height = h->pixmap_height;
        planeRowLength = h->bytes_per_line;
        dataStart = static_cast<uint64_t>(h->header_size) + static_cast<uint64_t>(h->ncolors) * XWD_X11_ENTRY_BYTES;
        layout->fileMostSignificantFirst = true;
        layout->x11 = h;
    } else {
        const X10Header* h = static_cast<const X10Header*>(header);
        if (h->display_planes <= 0 || h->window_ncolors < 0) return FLT_ERR_BAD_FORMAT;
        layout->depth = static_cast<uint32_t>(h->display_planes);
        layout->width = static_cast<uint32_t>(h->pixmap_width);
        layout->height = static_cast<uint32_t>(h->pixmap_height);
        planeRowLength = xwdPaddedRowBytes(layout->width);
        dataStart = static_cast<uint64_t>(h->header_size) + static_cast<uint64_t>(h->window_ncolors) * XWD_X10_ENTRY_BYTES;
    }
    uint64_t planeSize = planeRowLength * layout->height;
    uint64_t packedLength = xwdPaddedRowBytes(static_cast<uint64_t>(layout->width) * layout->depth);
    uint64_t dataEnd = dataStart + planeSize * layout->depth;
    if (!xwdFits32(dataEnd) || packedLength > 0x7FFFFFFF || planeRowLength > 0x7FFFFFFF) return FLT_ERR_BAD_FORMAT;
    layout->dataStart = static_cast<uint32_t>(dataStart);
    layout->planeRowLength = static_cast<uint32_t>(planeRowLength);
    layout->planeSize = static_cast<uint32_t>(planeSize);
    layout->packedLength = static_cast<uint32_t>(packedLength);
    return FLT_SUCCESS;
}

// Reads row `row` of every plane. planeRows[p] gets the plane of significance
// p, whichever order the file keeps them in.
static int32_t xwdReadPlaneRow(const XwdPlaneLayout* layout, KernelFile file, uint32_t row,
                               uint8_t** planeRows) {
    for (uint32_t i = 0; i < layout->depth; ++i) {
        uint8_t* target = planeRows[layout->fileMostSignificantFirst ? layout->depth - 1 - i : i];
        kernelSeek(file, layout->dataStart + i * layout->planeSize + row * layout->planeRowLength, 0);
        int32_t status = xwdReadExactly(file, target, layout->planeRowLength);
        if (status != FLT_SUCCESS) return status;
        if (layout->x11) xwdFixBitRow(target, layout->planeRowLength, layout->x11);
    }
    return FLT_SUCCESS;
}

// X11 packs 16-, 24- and 32-bit plane pixels most significant byte first;
// the host takes them little-endian, as from a ZPixmap.
static void xwdFixPackedRow(const XwdPlaneLayout* layout, uint8_t* packedRow) {
    if (!layout->x11) return;
    if (layout->depth == 16 || layout->depth == 24 || layout->depth == 32) {
        uint32_t pixelBytes = layout->depth / 8;
        xwdReversePixels(packedRow, layout->packedLength, pixelBytes);
    }
}

int32_t xwdReadPlaneRows(XwdVariant variant, const void* header, KernelFile file,
                         FilterLoadRequest* request) {
    XwdPlaneLayout layout;
    uint8_t* packedRow = nullptr;
    uint8_t** planeRows = nullptr;
    uint32_t allocatedPlanes = 0;
    int32_t status = xwdPlaneLayoutFor(variant, header, &layout);
    if (status != FLT_SUCCESS) return status;

    packedRow = xwdAllocRow(xwdHostRowBytes(request, layout.packedLength));
    planeRows = static_cast<uint8_t**>(XWD_ALLOC(layout.depth, sizeof(uint8_t*)));
    if (!packedRow || !planeRows) {
        status = FLT_ERR_NO_MEMORY;
        goto done;
    }
    for (; allocatedPlanes < layout.depth; ++allocatedPlanes) {
        planeRows[allocatedPlanes] = static_cast<uint8_t*>(XWD_ALLOC(layout.planeRowLength, 1));
        if (!planeRows[allocatedPlanes]) {
            status = FLT_ERR_NO_MEMORY;
            goto done;
        }
    }
    for (uint32_t row = 0; row < layout.height && status == FLT_SUCCESS; ++row) {
        status = xwdReadPlaneRow(&layout, file, row, planeRows);
        if (status == FLT_SUCCESS)
            status = xwdCombinePlanes(packedRow, static_cast<uint8_t>(layout.depth),
                                      static_cast<int32_t>(layout.packedLength), planeRows,
                                      static_cast<int32_t>(layout.planeRowLength));
        if (status == FLT_SUCCESS) {
            xwdFixPackedRow(&layout, packedRow);
            status = xwdDeliverRow(request, packedRow, row, layout.height);
        }
    }

done:
    if (packedRow) XWD_FREE(packedRow);
    for (uint32_t i = 0; i < allocatedPlanes; ++i) XWD_FREE(planeRows[i]);
    if (planeRows) XWD_FREE(planeRows);
    return status;
}

// ===========================================================================
// Load bodies
// ===========================================================================

int32_t xwdLoadX11(KernelFile file, const X11Header* h, FilterLoadRequest* request) {
    uint8_t* entries = nullptr;
    uint8_t* rowBuffer = nullptr;
    XwdPalette built = {FLT_SUCCESS, nullptr, 0};
    int32_t status = FLT_SUCCESS;
    uint64_t dataStart = static_cast<uint64_t>(h->header_size) + static_cast<uint64_t>(h->ncolors) * XWD_X11_ENTRY_BYTES;
    if (!xwdFits32(dataStart)) return FLT_ERR_BAD_FORMAT;

    if (h->ncolors != 0) {
        entries = static_cast<uint8_t*>(XWD_ALLOC(h->ncolors, XWD_X11_ENTRY_BYTES));
        if (!entries) return FLT_ERR_NO_MEMORY;
        status = xwdReadColormap(XWD_X11, h, file, entries);
        if (status != FLT_SUCCESS) goto done;
    }
    built = xwdBuildX11Palette(h, reinterpret_cast<const X11ColorEntry*>(entries));
    status = built.status;
    if (status != FLT_SUCCESS) goto done;
    kernelAttachPalette(request->bitmap, built.palette, built.count);
    kernelSeek(file, static_cast<uint32_t>(dataStart), 0);

    if (h->pixmap_format == XWD_XY_PIXMAP) {
        status = xwdReadPlaneRows(XWD_X11, h, file, request);
    } else {
        rowBuffer = xwdAllocRow(xwdHostRowBytes(request, h->bytes_per_line));
        status = rowBuffer ? xwdReadX11Rows(h, file, request, rowBuffer) : FLT_ERR_NO_MEMORY;
    }

done:
    if (entries) XWD_FREE(entries);
    if (rowBuffer) XWD_FREE(rowBuffer);
    if (built.palette) XWD_FREE_PALETTE(built.palette);
    return status;
}

int32_t xwdLoadX10(KernelFile file, const X10Header* h, FilterLoadRequest* request) {
    uint8_t* entries = nullptr;
    uint8_t* rowBuffer = nullptr;
    XwdPalette built = {FLT_SUCCESS, nullptr, 0};
    int32_t status = FLT_SUCCESS;
    // Negative counts pass validation; nothing may be sized from them.
    if (h->display_planes <= 0 || h->window_ncolors < 0) return FLT_ERR_BAD_FORMAT;
    uint64_t rowLength = xwdPaddedRowBytes(static_cast<uint64_t>(h->pixmap_width) * static_cast<uint64_t>(h->display_planes));
    uint64_t dataStart = static_cast<uint64_t>(h->header_size) + static_cast<uint64_t>(h->window_ncolors) * XWD_X10_ENTRY_BYTES;
    if (!xwdFits32(dataStart) || rowLength > 0x7FFFFFFF) return FLT_ERR_BAD_FORMAT;

    if (h->window_ncolors != 0) {
        entries = static_cast<uint8_t*>(XWD_ALLOC(static_cast<uint32_t>(h->window_ncolors), XWD_X10_ENTRY_BYTES));
        if (!entries) return FLT_ERR_NO_MEMORY;
        status = xwdReadColormap(XWD_X10, h, file, entries);
        if (status != FLT_SUCCESS) goto done;
    }
    built = xwdBuildX10Palette(h, reinterpret_cast<const X10ColorEntry*>(entries));
    status = built.status;
    if (status != FLT_SUCCESS) goto done;
    kernelAttachPalette(request->bitmap, built.palette, h->window_ncolors);
    kernelSeek(file, static_cast<uint32_t>(dataStart), 0);

    if (h->pixmap_format == XWD_X10_Z_FORMAT) {
        rowBuffer = xwdAllocRow(xwdHostRowBytes(request, static_cast<uint32_t>(rowLength)));
        status = rowBuffer ? xwdReadX10Rows(h, file, request, rowBuffer, static_cast<uint32_t>(rowLength))
                           : FLT_ERR_NO_MEMORY;
    } else {
        status = xwdReadPlaneRows(XWD_X10, h, file, request);
    }

done:
    if (entries) XWD_FREE(entries);
    if (rowBuffer) XWD_FREE(rowBuffer);
    // The kernel copied the colours on attach, so the palette is ours to release.
    if (built.palette) XWD_FREE_PALETTE(built.palette);
    return status;
}

// ===========================================================================
// Saving
// ===========================================================================

int32_t xwdWriteRows(FilterSaveRequest* request, KernelFile file, uint32_t dataOffset,
                     HostBitmap* converted, uint8_t* rowBuffer, HostPalette* palette,
                     uint32_t rowLength) {
    request->flags |= FLT_SAVE_FLAG;
    kernelSeek(file, dataOffset, 0);
    int32_t height = request->bitmap->height;
    bool bottomUp = request->bitmap->rowOrder == FLT_ROW_ORDER_BOTTOM_UP;
    for (int32_t n = 0; n < height; ++n) {
        int32_t index = bottomUp ? height - 1 - n : n;
        int32_t status = request->fetchRowCallback(request->bitmap, converted, rowBuffer, index, 1,
                                                   request->flags, request->convertParam1,
                                                   request->convertParam2, palette);
        if (status != FLT_SUCCESS) return status;
        status = xwdWriteExactly(file, rowBuffer, rowLength);
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

// Palette colour i, black when the host gave no palette.
static ColorQuad xwdPaletteColor(const HostPalette* palette, uint32_t i) {
    ColorQuad black = {0, 0, 0, 0};
    return palette ? palette->colors[i] : black;
}

static uint32_t xwdX11BitmapPad(uint32_t width) {
    switch (width % 4) {
        case 0: return 32;
        case 2: return 16;
        default: return 8;
    }
}

static uint32_t xwdX11VisualClass(uint32_t depth) {
    if (depth == 1) return XWD_GRAY_SCALE;
    if (depth <= 8) return XWD_PSEUDO_COLOR;
    return XWD_DIRECT_COLOR;
}

static void xwdFillX11SaveHeader(X11Header* h, uint32_t depth, const HostBitmap* converted) {
    uint32_t w = static_cast<uint32_t>(converted->width);
    uint32_t ncolors = depth <= 8 ? (1u << depth) : 0;
    bool trueColour = depth == 24 || depth == 32;
    memset(h, 0, sizeof *h);
    h->header_size = XWD_X11_HEADER_BYTES;
    h->file_version = 7;
    h->pixmap_format = XWD_Z_PIXMAP;
    h->pixmap_depth = depth;
    h->pixmap_width = w;
    h->pixmap_height = static_cast<uint32_t>(converted->height);
    // The host's deep pixels are little-endian; palette indexes are bytes
    // or smaller, for which MSBFirst means leftmost pixel highest.
    h->byte_order = depth >= 16 ? XWD_LSB_FIRST : XWD_MSB_FIRST;
    h->bitmap_unit = 8;
    h->bitmap_bit_order = XWD_MSB_FIRST;
    h->bitmap_pad = xwdX11BitmapPad(w);
    h->bits_per_pixel = depth;
    h->bytes_per_line = depth == 32 ? w * 4 : static_cast<uint32_t>(converted->bytesPerLine);
    h->visual_class = xwdX11VisualClass(depth);
    if (trueColour) {
        h->red_mask = 0xFF0000;
        h->green_mask = 0xFF00;
        h->blue_mask = 0xFF;
        h->bits_per_rgb = 8;
    }
    h->colormap_entries = ncolors;
    h->ncolors = ncolors;
    h->window_width = w;
    h->window_height = h->pixmap_height;
}

// Opens the file to save into; -1 when it cannot be created.
static KernelFile xwdCreateFile(const FilterSaveRequest* request) {
    KernelFile file = kernelOpen(request->fileName, KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE);
    if (file != -1) kernelSeek(file, 0, 0);
    return file;
}

// Converts a header in place and writes it at offset 0.
static int32_t xwdWriteHeader(KernelFile file, uint8_t* header, uint32_t bytes) {
    int32_t status = bytes == XWD_X11_HEADER_BYTES ? xwdSwapX11Header(header) : xwdSwapX10Header(header);
    if (status != FLT_SUCCESS) return status;
    kernelSeek(file, 0, 0);
    return xwdWriteExactly(file, header, bytes);
}

static void xwdFillX11Colormap(uint8_t* entries, uint32_t count, const HostPalette* palette) {
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = entries + i * XWD_X11_ENTRY_BYTES;
        ColorQuad c = xwdPaletteColor(palette, i);
        xwdPutLe32(e, i + 1);
        xwdPutLe16(e + 4, c.red);
        xwdPutLe16(e + 6, c.green);
        xwdPutLe16(e + 8, c.blue);
        e[10] = 7;  // DoRed | DoGreen | DoBlue
        e[11] = 0;
    }
}

static void xwdFillX10Colormap(uint8_t* entries, uint32_t count, const HostPalette* palette) {
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = entries + i * XWD_X10_ENTRY_BYTES;
        ColorQuad c = xwdPaletteColor(palette, i);
        xwdPutLe16(e, i + 1);
        xwdPutLe16(e + 2, c.red);
        xwdPutLe16(e + 4, c.green);
        xwdPutLe16(e + 6, c.blue);
    }
}

// Writes the header, the colormap (when count is not 0) and the rows; the
// caller has opened the file and closes it.
static int32_t xwdWriteBody(FilterSaveRequest* request, KernelFile file, uint8_t* header,
                            uint32_t headerBytes, uint8_t* colormap, uint32_t colormapBytes,
                            HostBitmap* converted, uint8_t* rowBuffer, HostPalette* palette,
                            uint32_t rowLength) {
    int32_t status = xwdWriteHeader(file, header, headerBytes);
    if (status != FLT_SUCCESS) return status;
    if (colormapBytes) {
        kernelSeek(file, headerBytes, 0);
        status = xwdWriteExactly(file, colormap, colormapBytes);
        if (status != FLT_SUCCESS) return status;
    }
    status = xwdWriteRows(request, file, headerBytes + colormapBytes, converted, rowBuffer, palette, rowLength);
    // A fetch result above 1 ended the rows early; the save still succeeds.
    return status < FLT_SUCCESS ? status : FLT_SUCCESS;
}

int32_t xwdWriteX11(FilterSaveRequest* request, HostBitmap* converted, uint8_t* rowBuffer,
                    HostPalette* palette, uint32_t rowLength) {
    uint32_t depth = static_cast<uint32_t>(request->bitsPerPixel);
    uint32_t colors = depth <= 8 ? (1u << depth) : 0;
    X11Header header;
    uint8_t colormap[256 * XWD_X11_ENTRY_BYTES];
    KernelFile file = xwdCreateFile(request);
    if (file == -1) return FLT_ERR_FILE_CREATE;
    xwdFillX11SaveHeader(&header, depth, converted);
    xwdFillX11Colormap(colormap, colors, palette);
    int32_t status = xwdWriteBody(request, file, reinterpret_cast<uint8_t*>(&header), XWD_X11_HEADER_BYTES,
                                  colormap, colors * XWD_X11_ENTRY_BYTES, converted, rowBuffer, palette,
                                  rowLength);
    kernelClose(file);
    return status;
}

static void xwdFillX10SaveHeader(X10Header* h, uint32_t depth, const HostBitmap* converted) {
    memset(h, 0, sizeof *h);
    h->header_size = XWD_X10_HEADER_BYTES;
    h->file_version = 6;
    h->display_type = depth == 1 ? 1 : 3;
    h->display_planes = static_cast<int32_t>(depth);
    h->pixmap_format = XWD_X10_Z_FORMAT;
    h->pixmap_width = converted->width;
    h->pixmap_height = converted->height;
    h->window_width = static_cast<int16_t>(converted->width & 0xFFFF);
    h->window_height = static_cast<int16_t>(converted->height & 0xFFFF);
    h->window_ncolors = static_cast<int16_t>(1 << depth);
}

int32_t xwdWriteX10(FilterSaveRequest* request, HostBitmap* converted, uint8_t* rowBuffer,
                    HostPalette* palette, uint32_t rowLength) {
    uint32_t depth = static_cast<uint32_t>(request->bitsPerPixel);
    uint32_t colors = 1u << depth;
    X10Header header;
    uint8_t colormap[256 * XWD_X10_ENTRY_BYTES];
    KernelFile file = xwdCreateFile(request);
    if (file == -1) return FLT_ERR_FILE_CREATE;
    xwdFillX10SaveHeader(&header, depth, converted);
    xwdFillX10Colormap(colormap, colors, palette);
    int32_t status = xwdWriteBody(request, file, reinterpret_cast<uint8_t*>(&header), XWD_X10_HEADER_BYTES,
                                  colormap, colors * XWD_X10_ENTRY_BYTES, converted, rowBuffer, palette,
                                  rowLength);
    kernelClose(file);
    return status;
}
