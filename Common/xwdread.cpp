// Loading: the two load bodies, the layout step that derives every size of
// a load once, the row-format readers, the plane combiner and the plane
// readers. The per-byte work goes through the row-kernel table
// (rowops/rowops.h).

#include "rowops/rowops.h"
#include "xwdtools_private.h"

// ===========================================================================
// Row tools
// ===========================================================================

void xwdReverseBits(uint8_t* bytes, uint32_t length) { xwdRowOps()->reverseBits(bytes, length); }

void xwdSwapNibbles(uint8_t* bytes, uint32_t length) { xwdRowOps()->swapNibbles(bytes, length); }

// Reverses the bytes of every whole unit, then those of a trailing partial
// unit among themselves.
static void xwdReverseUnitsWith(const XwdRowOps* ops, uint8_t* bytes, uint32_t length, uint32_t unitBytes) {
    uint32_t whole = length - length % unitBytes;
    ops->reverseUnits(bytes, whole, unitBytes);
    if (whole < length) ops->reverseUnits(bytes + whole, length - whole, length - whole);
}

void xwdReverseUnits(uint8_t* bytes, uint32_t length, uint32_t unitBytes) {
    xwdReverseUnitsWith(xwdRowOps(), bytes, length, unitBytes);
}

void xwdReversePixels(uint8_t* bytes, uint32_t length, uint32_t pixelBytes) {
    xwdRowOps()->reverseUnits(bytes, length - length % pixelBytes, pixelBytes);
}

// ===========================================================================
// Row fixes: what a stored row needs to reach the host's order
// ===========================================================================

// The steps, in the order they are applied.
typedef struct XwdRowFix {
    uint32_t unitBytes;   // reverse the bytes of each unit of this size (0: none)
    uint32_t pixelBytes;  // reverse the bytes of each whole pixel of this size (0: none)
    bool swapNibbles;
    bool reversePairs;  // reverse the order of the four 2-bit pixels of each byte
    bool reverseBits;
} XwdRowFix;

// 2-bit pixels of an LSBFirst row fill each byte from its low end; reversing
// the order of the four fields of every byte puts the leftmost in the top two
// bits. Rare enough (netpbm writes such pixels MSBFirst) for a plain loop.
static void xwdReverseBitPairs(uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t b = bytes[i];
        b = ((b & 0x0F) << 4) | (b >> 4);
        bytes[i] = static_cast<uint8_t>(((b & 0x33) << 2) | ((b >> 2) & 0x33));
    }
}

static void xwdApplyRowFix(const XwdRowOps* ops, const XwdRowFix* fix, uint8_t* row, uint32_t length) {
    if (fix->unitBytes) xwdReverseUnitsWith(ops, row, length, fix->unitBytes);
    if (fix->pixelBytes) ops->reverseUnits(row, length - length % fix->pixelBytes, fix->pixelBytes);
    if (fix->swapNibbles) ops->swapNibbles(row, length);
    if (fix->reversePairs) xwdReverseBitPairs(row, length);
    if (fix->reverseBits) ops->reverseBits(row, length);
}

static bool xwdIsBitmapUnit(uint32_t unit) { return unit == 8 || unit == 16 || unit == 32; }

// A row of 1-bit pixels stored in bitmap_unit units: byte_order orders the
// bytes inside a unit, bitmap_bit_order the bits. Afterwards the leftmost
// pixel is bit 7 of byte 0.
// As real servers write them, units need their bytes reversed only when the
// two orders differ, and then every unit does, the last and a partial one too.
static XwdRowFix xwdBitRowFix(const X11Header* h) {
    XwdRowFix fix = {0, 0, false, false, false};
    if (h->byte_order != h->bitmap_bit_order && (h->bitmap_unit == 16 || h->bitmap_unit == 32))
        fix.unitBytes = h->bitmap_unit / 8;
    fix.reverseBits = h->bitmap_bit_order == XWD_LSB_FIRST;
    return fix;
}

// The fix of an X11 XYBitmap or ZPixmap row; FLT_ERR_BAD_FORMAT for a
// layout no fix exists for.
static int32_t xwdX11RowFix(const X11Header* h, XwdRowFix* fix) {
    XwdRowFix none = {0, 0, false, false, false};
    *fix = none;
    if (h->pixmap_format == XWD_XY_BITMAP) {
        if (!xwdIsBitmapUnit(h->bitmap_unit)) return FLT_ERR_BAD_FORMAT;
        *fix = xwdBitRowFix(h);
        return FLT_SUCCESS;
    }
    if (h->pixmap_format != XWD_Z_PIXMAP) return FLT_ERR_BAD_FORMAT;
    switch (h->bits_per_pixel) {
        case 1:
            *fix = xwdBitRowFix(h);
            break;
        case 2:
            // byte_order decides which end of a byte holds the leftmost pixel.
            fix->reversePairs = h->byte_order == XWD_LSB_FIRST;
            break;
        case 4:
            // byte_order decides which nibble holds the leftmost pixel.
            fix->swapNibbles = h->byte_order == XWD_LSB_FIRST;
            break;
        case 16:
        case 24:
        case 32:
            // Real writers store ZPixmap pixels in byte_order, so MSBFirst
            // pixels are reversed into the host's little-endian order.
            if (h->byte_order == XWD_MSB_FIRST) fix->pixelBytes = h->bits_per_pixel / 8;
            break;
        default:
            break;  // 8-bit and other pixels go out as stored
    }
    return FLT_SUCCESS;
}

int32_t xwdFixBitRow(uint8_t* row, uint32_t length, const X11Header* h) {
    XwdRowFix fix = xwdBitRowFix(h);
    xwdApplyRowFix(xwdRowOps(), &fix, row, length);
    return FLT_SUCCESS;
}

int32_t xwdFixX11Row(uint8_t* row, uint32_t length, const X11Header* h) {
    XwdRowFix fix;
    int32_t status = xwdX11RowFix(h, &fix);
    if (status == FLT_SUCCESS) xwdApplyRowFix(xwdRowOps(), &fix, row, length);
    return status;
}

// ===========================================================================
// The layout step
// ===========================================================================

// Everything a load's reader needs, derived once from the validated header
// before anything is allocated: every size has been through the checked
// size helper, and every refusal of a size or layout happens here.
typedef struct XwdLoadLayout {
    uint32_t width;
    uint32_t height;
    uint32_t dataStart;       // file offset of the first pixel byte
    bool planes;              // plane-separated (XYPixmap, X10 XYFormat)
    const XwdRowOps* ops;     // the row kernels
    XwdPixelFormat pixels;    // stored pixels, and how they reach the host
    bool throughColormap;     // DirectColor: the colormap may change the channels
    uint32_t readBufferBytes; // the row (or packed row) buffer
    uint32_t outBufferBytes;  // the converted row's buffer (0: rows always go out as read)
    // Row formats
    uint32_t rowBytes;        // bytes one row takes in the file
    XwdRowFix rowFix;
    // Plane formats
    uint32_t depth;           // planes, 1..32
    uint32_t planeRowBytes;   // bytes of one row of one plane
    uint32_t planeSize;       // bytes of one whole plane
    uint32_t packedBytes;     // bytes of one packed row of depth-bit pixels
    bool mostSignificantPlaneFirst;
    bool fixPlaneRows;        // X11 plane rows take planeRowFix
    XwdRowFix planeRowFix;
    uint32_t packedPixelBytes;  // packed pixels reversed to little-endian (0: none)
} XwdLoadLayout;

// The host's own stride, 0 when it gave none.
static uint32_t xwdHostStride(const FilterLoadRequest* request) {
    const HostBitmap* bitmap = request ? request->bitmap : nullptr;
    return bitmap && bitmap->bytesPerLine > 0 ? static_cast<uint32_t>(bitmap->bytesPerLine) : 0;
}

// The buffers: the one rows are read into and, when the stored pixels may
// not be the delivered ones, the one they are converted into (taken only
// when they are not). Whichever goes to the host is never shorter than the
// host's own stride, so a host that copies bytesPerLine bytes stays inside.
static int32_t xwdBufferSizes(uint32_t readBytes, bool mayConvert, const FilterLoadRequest* request,
                              XwdLoadLayout* layout) {
    uint32_t stride = xwdHostStride(request);
    layout->readBufferBytes = xwdMax(readBytes, stride);
    if (!mayConvert && layout->pixels.kind == XWD_PIXELS_AS_STORED) return FLT_SUCCESS;
    uint32_t outBytes = 0;
    uint64_t delivered = xwdPaddedRowBytes(static_cast<uint64_t>(layout->width) * layout->pixels.deliveredBits);
    if (!xwdCheckedSize(delivered, XWD_MAX_LENGTH, &outBytes)) return FLT_ERR_BAD_FORMAT;
    layout->outBufferBytes = xwdMax(outBytes, stride);
    return FLT_SUCCESS;
}

// DirectColor pixels with a colormap go through it, once it is read.
static bool xwdThroughColormap(const X11Header* h) {
    return h->visual_class == XWD_DIRECT_COLOR && h->ncolors > 0 && h->pixmap_depth > 8;
}

// The plane sizes from the plane row length; FLT_ERR_BAD_FORMAT when the
// planes end past 4 GiB or a row does not fit a length.
static int32_t xwdPlaneSizes(uint64_t planeRowBytes, uint64_t pixelsPerRow, const FilterLoadRequest* request,
                             XwdLoadLayout* layout) {
    uint64_t planeSize = planeRowBytes * layout->height;
    uint64_t packedBytes = xwdPaddedRowBytes(pixelsPerRow * layout->depth);
    uint32_t dataEnd = 0;
    // One plane past 4 GiB is refused before the planes are summed: 32 of
    // them would otherwise wrap 64 bits (2^30 rows of 2^30 bytes, 16 planes).
    if (planeSize > XWD_MAX_OFFSET ||
        !xwdCheckedSize(layout->dataStart + planeSize * layout->depth, XWD_MAX_OFFSET, &dataEnd) ||
        !xwdCheckedSize(packedBytes, XWD_MAX_LENGTH, &layout->packedBytes) ||
        !xwdCheckedSize(planeRowBytes, XWD_MAX_LENGTH, &layout->planeRowBytes))
        return FLT_ERR_BAD_FORMAT;
    layout->planeSize = static_cast<uint32_t>(planeSize);  // below dataEnd
    return xwdBufferSizes(layout->packedBytes, layout->throughColormap, request, layout);
}

// The ZPixmap pixel sizes a load reads: the X protocol's six, and the
// 2-bit pixels netpbm's pnmtoxwd writes for -pseudodepth 2 (delivered as
// 4-bit indexes, like any depth of 2).
static bool xwdIsPixelSize(uint32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Whether the host, sizing its rows from the probe (imageSize = the 32-bit
// product bytes_per_line x height), takes this image's rows for 4 bytes a
// pixel: its rule for depth 24.
static bool xwdProbeShowsWideRows(const X11Header* h) {
    uint32_t imageSize = h->bytes_per_line * h->pixmap_height;
    return imageSize / h->pixmap_height >= 4ull * h->pixmap_width;
}

// The stored pixels of an X11 row (or packed plane row) and how they are
// delivered, before any colormap is read.
static void xwdX11Pixels(const X11Header* h, uint32_t storedBits, bool littleEndian, XwdLoadLayout* layout) {
    XwdPixelFormat* pixels = &layout->pixels;
    pixels->storedBits = storedBits;
    pixels->storedLittleEndian = littleEndian;
    pixels->firstPixel = h->xoffset;
    pixels->width = h->pixmap_width;
    pixels->depth = h->pixmap_depth;
    pixels->deliveredBits = xwdDeliveredBits(h->pixmap_depth, xwdProbeShowsWideRows(h));
    xwdChoosePixelKind(pixels, h->red_mask, h->green_mask, h->blue_mask);
    layout->throughColormap = xwdThroughColormap(h);
}

// Geometry no real file has: refused before anything is read or allocated.
// A pixel is at most 32 bits wide and at most 32 bits are delivered, so a
// row takes at least its pixels' bits and at most 4 bytes a pixel plus 8;
// nothing pads a row by more than 32 pixels up front (xoffset); width and
// height stay positive as a host reads them (signed).
static int32_t xwdX11Geometry(const X11Header* h) {
    if (static_cast<int32_t>(h->pixmap_width) <= 0 || static_cast<int32_t>(h->pixmap_height) <= 0)
        return FLT_ERR_BAD_FORMAT;  // as the host's signed fields hold them, like the probe
    if (h->pixmap_depth == 0 || h->pixmap_depth > 32 || h->xoffset >= 32) return FLT_ERR_BAD_FORMAT;
    if (h->pixmap_format == XWD_Z_PIXMAP &&
        (!xwdIsPixelSize(h->bits_per_pixel) || h->pixmap_depth > h->bits_per_pixel))
        return FLT_ERR_BAD_FORMAT;  // a pixel cannot hold more bits than it has
    if (h->pixmap_format == XWD_XY_BITMAP && h->pixmap_depth > 8) return FLT_ERR_BAD_FORMAT;
    if (h->pixmap_format != XWD_Z_PIXMAP && !xwdIsBitmapUnit(h->bitmap_unit)) return FLT_ERR_BAD_FORMAT;
    uint64_t pixels = static_cast<uint64_t>(h->xoffset) + h->pixmap_width;
    uint64_t bits = h->pixmap_format == XWD_Z_PIXMAP ? h->bits_per_pixel : 1;  // XY: one plane row
    if (h->bytes_per_line < (pixels * bits + 7) / 8 || h->bytes_per_line > 4 * pixels + 8) return FLT_ERR_BAD_FORMAT;
    return FLT_SUCCESS;
}

// X11 XYPixmap: planes of bytes_per_line-byte rows.
static int32_t xwdX11PlaneLayout(const X11Header* h, const FilterLoadRequest* request, XwdLoadLayout* layout) {
    layout->planes = true;
    layout->depth = h->pixmap_depth;
    // X11 stores the most significant plane first, each plane row in the
    // file's bit and unit order, and reads its plane rows bytes_per_line
    // apart (padded to bitmap_pad, not always to 32 bits).
    layout->mostSignificantPlaneFirst = true;
    layout->fixPlaneRows = true;
    layout->planeRowFix = xwdBitRowFix(h);
    // Deep X11 plane pixels come out most significant byte first; the host
    // takes them little-endian, as from a ZPixmap.
    bool wholeBytes = h->pixmap_depth == 16 || h->pixmap_depth == 24 || h->pixmap_depth == 32;
    if (wholeBytes) layout->packedPixelBytes = h->pixmap_depth / 8;
    xwdX11Pixels(h, h->pixmap_depth, wholeBytes, layout);
    return xwdPlaneSizes(h->bytes_per_line, static_cast<uint64_t>(h->xoffset) + h->pixmap_width, request, layout);
}

static int32_t xwdX11Layout(const X11Header* h, const FilterLoadRequest* request, XwdLoadLayout* layout) {
    memset(layout, 0, sizeof *layout);
    layout->ops = xwdRowOps();
    layout->width = h->pixmap_width;
    layout->height = h->pixmap_height;
    int32_t status = xwdX11Geometry(h);
    if (status != FLT_SUCCESS) return status;
    uint64_t dataStart = static_cast<uint64_t>(h->header_size) + static_cast<uint64_t>(h->ncolors) * XWD_X11_ENTRY_BYTES;
    if (!xwdCheckedSize(dataStart, XWD_MAX_OFFSET, &layout->dataStart)) return FLT_ERR_BAD_FORMAT;
    if (h->pixmap_format == XWD_XY_PIXMAP) return xwdX11PlaneLayout(h, request, layout);
    status = xwdX11RowFix(h, &layout->rowFix);
    if (status != FLT_SUCCESS) return status;
    uint32_t storedBits = h->pixmap_format == XWD_Z_PIXMAP ? h->bits_per_pixel : 1;
    xwdX11Pixels(h, storedBits, storedBits >= 16, layout);
    layout->rowBytes = h->bytes_per_line;
    return xwdBufferSizes(h->bytes_per_line, layout->throughColormap, request, layout);
}

static int32_t xwdX10Layout(const X10Header* h, const FilterLoadRequest* request, XwdLoadLayout* layout) {
    memset(layout, 0, sizeof *layout);
    layout->ops = xwdRowOps();
    // Negative counts pass validation; nothing may be sized from them.
    if (h->display_planes <= 0 || h->window_ncolors < 0) return FLT_ERR_BAD_FORMAT;
    layout->width = static_cast<uint32_t>(h->pixmap_width);
    layout->height = static_cast<uint32_t>(h->pixmap_height);
    layout->depth = static_cast<uint32_t>(h->display_planes);
    uint64_t dataStart = static_cast<uint64_t>(h->header_size) +
                         static_cast<uint64_t>(h->window_ncolors) * XWD_X10_ENTRY_BYTES;
    uint64_t rowBytes = xwdPaddedRowBytes(static_cast<uint64_t>(layout->width) * layout->depth);
    if (!xwdCheckedSize(dataStart, XWD_MAX_OFFSET, &layout->dataStart) ||
        !xwdCheckedSize(rowBytes, XWD_MAX_LENGTH, &layout->rowBytes))
        return FLT_ERR_BAD_FORMAT;
    // X10 pixels are display_planes-bit indexes packed most significant bit
    // first, in rows and in planes alike.
    layout->pixels.storedBits = layout->depth;
    layout->pixels.width = layout->width;
    layout->pixels.depth = layout->depth;
    layout->pixels.deliveredBits = xwdDeliveredBits(layout->depth, false);
    xwdChoosePixelKind(&layout->pixels, 0, 0, 0);
    if (h->pixmap_format == XWD_X10_Z_FORMAT) return xwdBufferSizes(layout->rowBytes, false, request, layout);
    // X10 planes come least significant first, rows padded to 32 bits, as stored.
    layout->planes = true;
    return xwdPlaneSizes(xwdPaddedRowBytes(layout->width), layout->width, request, layout);
}

// ===========================================================================
// Row delivery
// ===========================================================================

// The row flags of row `index` in an image of `height` rows.
static int32_t xwdRowFlags(uint32_t index, uint32_t height) {
    int32_t flags = FLT_ROW_FLAGS;
    if (index == 0) flags |= FLT_ROW_FIRST;
    if (index + 1 == height) flags |= FLT_ROW_LAST;
    return flags;
}

static int32_t xwdDeliverRow(FilterLoadRequest* request, uint8_t* row, uint32_t index, uint32_t height) {
    return request->rowCallback(request->hostContext, request->bitmap, row, xwdRowFlags(index, height),
                                static_cast<int32_t>(index), 1, request->userData);
}

// Allocates a row buffer of `bytes` bytes, all zero.
static uint8_t* xwdAllocRow(uint32_t bytes) {
    uint8_t* row = static_cast<uint8_t*>(XWD_ALLOC(bytes, 1));
    if (row) kernelFill(row, 0, bytes);
    return row;
}

// ===========================================================================
// Row-format readers
// ===========================================================================

// The row that goes to the host: the fixed row itself, or its pixels
// converted into `out`.
static uint8_t* xwdDeliveredRow(const XwdLoadLayout* layout, uint8_t* row, uint8_t* out) {
    if (layout->pixels.kind == XWD_PIXELS_AS_STORED) return row;
    xwdConvertPixels(&layout->pixels, row, out);
    return out;
}

// Reads, fixes and delivers every row through one buffer of at least
// layout->rowBytes bytes (and `out` for converted rows).
static int32_t xwdReadRows(const XwdLoadLayout* layout, KernelFile file, FilterLoadRequest* request,
                           uint8_t* rowBuffer, uint8_t* out) {
    for (uint32_t row = 0; row < layout->height; ++row) {
        int32_t status = xwdReadExactly(file, rowBuffer, layout->rowBytes);
        if (status == FLT_SUCCESS) {
            xwdApplyRowFix(layout->ops, &layout->rowFix, rowBuffer, layout->rowBytes);
            status = xwdDeliverRow(request, xwdDeliveredRow(layout, rowBuffer, out), row, layout->height);
        }
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

int32_t xwdReadX11Rows(const X11Header* h, KernelFile file, FilterLoadRequest* request, uint8_t* rowBuffer) {
    XwdLoadLayout layout;
    memset(&layout, 0, sizeof layout);
    int32_t status = xwdX11RowFix(h, &layout.rowFix);
    if (status != FLT_SUCCESS) return status;
    layout.ops = xwdRowOps();
    layout.height = h->pixmap_height;
    layout.rowBytes = h->bytes_per_line;
    return xwdReadRows(&layout, file, request, rowBuffer, nullptr);
}

int32_t xwdReadX10Rows(const X10Header* h, KernelFile file, FilterLoadRequest* request, uint8_t* rowBuffer,
                       uint32_t rowLength) {
    XwdLoadLayout layout;
    memset(&layout, 0, sizeof layout);
    layout.ops = xwdRowOps();
    layout.height = static_cast<uint32_t>(h->pixmap_height);
    layout.rowBytes = rowLength;
    return xwdReadRows(&layout, file, request, rowBuffer, nullptr);
}

// ===========================================================================
// Plane combiner and plane readers
// ===========================================================================

static int32_t xwdCombinePlanesWith(const XwdRowOps* ops, uint8_t* packedRow, uint8_t planeCount,
                                    int32_t packedLength, uint8_t** planeRows, int32_t planeRowLength) {
    if (!packedRow || !planeRows) return FLT_ERR_NULL_BUFFER;
    if (packedLength <= 0) return FLT_SUCCESS;
    uint32_t length = static_cast<uint32_t>(packedLength);
    uint32_t planes = planeCount;
    uint32_t columns = planes > 0 && planeRowLength > 0 ? static_cast<uint32_t>(planeRowLength) : 0;
    // Columns whose bytes fit the packed row whole; one more may be cut short.
    uint32_t wholeColumns = planes > 0 && columns > length / planes ? length / planes : columns;
    if (planes == 1) {
        kernelCopy(packedRow, planeRows[0], wholeColumns);
    } else if (wholeColumns > 0) {
        ops->combineColumns(packedRow, planes, planeRows, 0, wholeColumns);
    }
    uint32_t done = wholeColumns * planes;
    if (wholeColumns < columns && done < length) {
        uint8_t lastColumn[255];  // the column the packed row cuts short
        ops->combineColumns(lastColumn, planes, planeRows, wholeColumns, wholeColumns + 1);
        kernelCopy(packedRow + done, lastColumn, length - done);
        done = length;
    }
    if (done < length) kernelFill(packedRow + done, 0, length - done);
    return FLT_SUCCESS;
}

int32_t xwdCombinePlanes(uint8_t* packedRow, uint8_t planeCount, int32_t packedLength, uint8_t** planeRows,
                         int32_t planeRowLength) {
    return xwdCombinePlanesWith(xwdRowOps(), packedRow, planeCount, packedLength, planeRows, planeRowLength);
}

// Reads row `row` of every plane. planeRows[p] gets the plane of significance
// p, whichever order the file keeps them in.
static int32_t xwdReadPlaneRow(const XwdLoadLayout* layout, KernelFile file, uint32_t row, uint8_t** planeRows) {
    for (uint32_t i = 0; i < layout->depth; ++i) {
        uint8_t* target = planeRows[layout->mostSignificantPlaneFirst ? layout->depth - 1 - i : i];
        kernelSeek(file, layout->dataStart + i * layout->planeSize + row * layout->planeRowBytes, 0);
        int32_t status = xwdReadExactly(file, target, layout->planeRowBytes);
        if (status != FLT_SUCCESS) return status;
        if (layout->fixPlaneRows) xwdApplyRowFix(layout->ops, &layout->planeRowFix, target, layout->planeRowBytes);
    }
    return FLT_SUCCESS;
}

// Reads, combines and delivers every row; `out` takes converted rows.
static int32_t xwdReadPlanes(const XwdLoadLayout* layout, KernelFile file, FilterLoadRequest* request,
                             uint8_t* out) {
    uint8_t* packedRow = nullptr;
    uint8_t** planeRows = nullptr;
    uint32_t allocatedPlanes = 0;
    int32_t status = FLT_SUCCESS;

    packedRow = xwdAllocRow(layout->readBufferBytes);
    planeRows = static_cast<uint8_t**>(XWD_ALLOC(layout->depth, sizeof(uint8_t*)));
    if (!packedRow || !planeRows) {
        status = FLT_ERR_NO_MEMORY;
        goto done;
    }
    for (; allocatedPlanes < layout->depth; ++allocatedPlanes) {
        planeRows[allocatedPlanes] = static_cast<uint8_t*>(XWD_ALLOC(layout->planeRowBytes, 1));
        if (!planeRows[allocatedPlanes]) {
            status = FLT_ERR_NO_MEMORY;
            goto done;
        }
    }
    for (uint32_t row = 0; row < layout->height && status == FLT_SUCCESS; ++row) {
        status = xwdReadPlaneRow(layout, file, row, planeRows);
        if (status == FLT_SUCCESS)
            status = xwdCombinePlanesWith(layout->ops, packedRow, static_cast<uint8_t>(layout->depth),
                                          static_cast<int32_t>(layout->packedBytes), planeRows,
                                          static_cast<int32_t>(layout->planeRowBytes));
        if (status == FLT_SUCCESS) {
            if (layout->packedPixelBytes)
                layout->ops->reverseUnits(packedRow, layout->packedBytes - layout->packedBytes % layout->packedPixelBytes,
                                          layout->packedPixelBytes);
            status = xwdDeliverRow(request, xwdDeliveredRow(layout, packedRow, out), row, layout->height);
        }
    }

done:
    if (packedRow) XWD_FREE(packedRow);
    for (uint32_t i = 0; i < allocatedPlanes; ++i) XWD_FREE(planeRows[i]);
    if (planeRows) XWD_FREE(planeRows);
    return status;
}

int32_t xwdReadPlaneRows(XwdVariant variant, const void* header, KernelFile file, FilterLoadRequest* request) {
    XwdLoadLayout layout;
    uint8_t* out = nullptr;
    int32_t status = variant == XWD_X11 ? xwdX11Layout(static_cast<const X11Header*>(header), request, &layout)
                                        : xwdX10Layout(static_cast<const X10Header*>(header), request, &layout);
    if (status == FLT_SUCCESS && !layout.planes) status = FLT_ERR_BAD_FORMAT;
    if (status != FLT_SUCCESS) return status;
    if (layout.pixels.kind != XWD_PIXELS_AS_STORED) {
        out = xwdAllocRow(layout.outBufferBytes);
        if (!out) return FLT_ERR_NO_MEMORY;
    }
    status = xwdReadPlanes(&layout, file, request, out);
    if (out) XWD_FREE(out);
    return status;
}

// ===========================================================================
// Load bodies
// ===========================================================================

// Row buffers up to this size are taken at once; larger ones only once the
// file is known to hold the whole first row, so a few bytes claiming huge
// rows cost one short read rather than a buffer the size of the claim.
static const uint32_t XWD_UNCHECKED_ROW_BYTES = 64 * 1024;

// The bytes the row buffers take: the read (or packed) row, the plane rows
// and the converted row.
static uint64_t xwdRowBufferBytes(const XwdLoadLayout* layout) {
    uint64_t bytes = static_cast<uint64_t>(layout->readBufferBytes) + layout->outBufferBytes;
    if (layout->planes) bytes += static_cast<uint64_t>(layout->depth) * layout->planeRowBytes;
    return bytes;
}

// The file offset just past the first row: its own bytes, or for planes the
// first row of the plane stored last.
static uint64_t xwdFirstRowEnd(const XwdLoadLayout* layout) {
    if (!layout->planes) return static_cast<uint64_t>(layout->dataStart) + layout->rowBytes;
    return layout->dataStart + static_cast<uint64_t>(layout->depth - 1) * layout->planeSize + layout->planeRowBytes;
}

// FLT_ERR_FILE_READ, before any buffer is taken, when large rows are
// claimed and the file ends inside the first of them (no row could be
// delivered); the file is left at the first pixel byte.
static int32_t xwdCheckFirstRowIsThere(const XwdLoadLayout* layout, KernelFile file) {
    if (xwdRowBufferBytes(layout) <= XWD_UNCHECKED_ROW_BYTES) return FLT_SUCCESS;
    uint64_t end = xwdFirstRowEnd(layout);
    if (end == 0 || end - 1 > XWD_MAX_OFFSET) return FLT_ERR_FILE_READ;
    uint8_t lastByte = 0;
    kernelSeek(file, static_cast<uint32_t>(end - 1), 0);
    int32_t status = xwdReadExactly(file, &lastByte, 1);
    kernelSeek(file, layout->dataStart, 0);
    return status;
}

// Allocates the buffers the layout asks for and runs its reader; the
// buffers are released before it returns.
static int32_t xwdReadImage(const XwdLoadLayout* layout, KernelFile file, FilterLoadRequest* request) {
    uint8_t* rowBuffer = nullptr;
    uint8_t* out = nullptr;
    int32_t status = xwdCheckFirstRowIsThere(layout, file);
    if (status != FLT_SUCCESS) return status;
    if (layout->pixels.kind != XWD_PIXELS_AS_STORED) {
        out = xwdAllocRow(layout->outBufferBytes);
        if (!out) return FLT_ERR_NO_MEMORY;
    }
    if (layout->planes) {
        status = xwdReadPlanes(layout, file, request, out);
    } else {
        rowBuffer = xwdAllocRow(layout->readBufferBytes);
        status = rowBuffer ? xwdReadRows(layout, file, request, rowBuffer, out) : FLT_ERR_NO_MEMORY;
    }
    if (rowBuffer) XWD_FREE(rowBuffer);
    if (out) XWD_FREE(out);
    return status;
}

// DirectColor channels wider than 8 bits (depth 30) index entries past the
// first 256: those are read 256 at a time into the same block and looked up.
static int32_t xwdLookLaterEntriesUp(const X11Header* h, KernelFile file, bool bigEndian, uint8_t* entries,
                                     XwdPixelFormat* pixels) {
    uint32_t end = h->ncolors < XWD_MAX_CHANNEL_ENTRIES ? h->ncolors : XWD_MAX_CHANNEL_ENTRIES;
    uint64_t values = 0;  // the most values a channel takes: entries past them are never looked up
    for (const XwdChannel& channel : pixels->channels)
        if (channel.mask) values = xwdMax64(values, static_cast<uint64_t>(channel.mask >> channel.shift) + 1);
    if (values < end) end = static_cast<uint32_t>(values);
    for (uint32_t first = XWD_MAX_COLORMAP_ENTRIES; first < end; first += XWD_MAX_COLORMAP_ENTRIES) {
        uint32_t count = end - first < XWD_MAX_COLORMAP_ENTRIES ? end - first : XWD_MAX_COLORMAP_ENTRIES;
        int32_t status = xwdReadX11Entries(h, file, first, count, bigEndian, entries);
        if (status != FLT_SUCCESS) return status;
        xwdLookChannelsUpFrom(pixels, &reinterpret_cast<const X11ColorEntry*>(entries)[0].red,
                              sizeof(X11ColorEntry) / sizeof(uint16_t), first, count);
    }
    return FLT_SUCCESS;
}

int32_t xwdLoadX11(KernelFile file, const X11Header* h, FilterLoadRequest* request) {
    XwdLoadLayout layout;
    bool bigEndian = false;
    uint8_t* entries = nullptr;
    XwdPalette built = {FLT_SUCCESS, nullptr, 0};
    int32_t status = xwdX11Layout(h, request, &layout);
    if (status != FLT_SUCCESS) return status;

    if (h->ncolors != 0) {
        entries = static_cast<uint8_t*>(XWD_ALLOC(xwdX11EntriesRead(h), XWD_X11_ENTRY_BYTES));
        if (!entries) return FLT_ERR_NO_MEMORY;
        status = xwdReadX11ColormapOrder(h, file, entries, &bigEndian);
        if (status != FLT_SUCCESS) goto done;
        // DirectColor channels index the colormap, each its own component.
        if (layout.throughColormap) {
            xwdLookChannelsUp(&layout.pixels, &reinterpret_cast<const X11ColorEntry*>(entries)[0].red,
                              sizeof(X11ColorEntry) / sizeof(uint16_t), xwdX11EntriesRead(h));
            status = xwdLookLaterEntriesUp(h, file, bigEndian, entries, &layout.pixels);
            if (status != FLT_SUCCESS) goto done;
        }
    }
    built = xwdBuildX11Palette(h, reinterpret_cast<const X11ColorEntry*>(entries));
    status = built.status;
    if (status != FLT_SUCCESS) goto done;
    kernelAttachPalette(request->bitmap, built.palette, built.count);
    kernelSeek(file, layout.dataStart, 0);
    status = xwdReadImage(&layout, file, request);

done:
    if (entries) XWD_FREE(entries);
    if (built.palette) XWD_FREE_PALETTE(built.palette);
    return status;
}

int32_t xwdLoadX10(KernelFile file, const X10Header* h, FilterLoadRequest* request) {
    XwdLoadLayout layout;
    uint8_t* entries = nullptr;
    XwdPalette built = {FLT_SUCCESS, nullptr, 0};
    int32_t status = xwdX10Layout(h, request, &layout);
    if (status != FLT_SUCCESS) return status;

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
    kernelSeek(file, layout.dataStart, 0);
    status = xwdReadImage(&layout, file, request);

done:
    if (entries) XWD_FREE(entries);
    // The kernel copied the colours on attach, so the palette is ours to release.
    if (built.palette) XWD_FREE_PALETTE(built.palette);
    return status;
}
