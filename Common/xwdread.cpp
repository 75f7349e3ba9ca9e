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
    bool deepChannels;        // fltLoadDeep's 16-bit channels for depths above 8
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
    bool planeBitsLsbFirst;   // plane bytes keep their leftmost pixel in bit 0, for the combiner to read so
    uint32_t packedPixelBytes;  // packed pixels come out little-endian, bytes of this many (0: as combined)
} XwdLoadLayout;

// The host's own stride, 0 when it gave none.
static uint32_t xwdHostStride(const FilterLoadRequest* request) {
    const HostBitmap* bitmap = request ? request->bitmap : nullptr;
    return bitmap && bitmap->bytesPerLine > 0 ? static_cast<uint32_t>(bitmap->bytesPerLine) : 0;
}

// How far past the row it is given a longer host stride is honoured: a
// host whose bytesPerLine is at most this much longer than the delivered
// row (rows aligned to 16, 64 or 4,096 bytes) may read its whole stride,
// padding past the row. A longer stride is the host's own business: it gets
// its row and this much more, never a buffer the size of its stride (a
// stride of 2 GiB would take and zero 2 GiB for a few pixels).
static const uint32_t XWD_STRIDE_SLACK = 4096;

// The bytes of a buffer that takes rows of `rowBytes` and goes to the host,
// whose delivered rows are `deliveredBytes` (at most XWD_MAX_LENGTH, so the
// slack cannot wrap): the row, or the host's longer stride within the slack.
static uint32_t xwdHostBufferBytes(uint32_t rowBytes, uint32_t deliveredBytes, const FilterLoadRequest* request) {
    return xwdMax(rowBytes, xwdMin(xwdHostStride(request), deliveredBytes + XWD_STRIDE_SLACK));
}

// The buffers: the one rows are read into and, when the stored pixels may
// not be the delivered ones, the one they are converted into (taken only
// when they are not).
static int32_t xwdBufferSizes(uint32_t readBytes, bool mayConvert, const FilterLoadRequest* request,
                              XwdLoadLayout* layout) {
    uint64_t delivered = xwdPaddedRowBytes(static_cast<uint64_t>(layout->width) * layout->pixels.deliveredBits);
    uint32_t deliveredBytes = static_cast<uint32_t>(delivered < XWD_MAX_LENGTH ? delivered : XWD_MAX_LENGTH);
    layout->readBufferBytes = xwdHostBufferBytes(readBytes, deliveredBytes, request);
    if (!mayConvert && layout->pixels.kind == XWD_PIXELS_AS_STORED) return FLT_SUCCESS;
    if (delivered > XWD_MAX_LENGTH) return FLT_ERR_BAD_FORMAT;
    layout->outBufferBytes = xwdHostBufferBytes(deliveredBytes, deliveredBytes, request);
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
    pixels->deliveredBits = layout->deepChannels && h->pixmap_depth > 8
                                ? XWD_DEEP_DELIVERED_BITS
                                : xwdDeliveredBits(h->pixmap_depth, xwdProbeShowsWideRows(h));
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
    layout->planeRowFix = xwdBitRowFix(h);
    // The combiner takes LSBFirst plane bytes as they are, folding their
    // bit reversal into its own transposition; what is left to fix before
    // it is the order of the bytes in a unit (which commutes with that).
    layout->planeBitsLsbFirst = layout->planeRowFix.reverseBits;
    layout->planeRowFix.reverseBits = false;
    layout->fixPlaneRows = layout->planeRowFix.unitBytes != 0;
    // Deep X11 plane pixels come out most significant byte first; the host
    // takes them little-endian, as from a ZPixmap.
    bool wholeBytes = h->pixmap_depth == 16 || h->pixmap_depth == 24 || h->pixmap_depth == 32;
    if (wholeBytes) layout->packedPixelBytes = h->pixmap_depth / 8;
    xwdX11Pixels(h, h->pixmap_depth, wholeBytes, layout);
    return xwdPlaneSizes(h->bytes_per_line, static_cast<uint64_t>(h->xoffset) + h->pixmap_width, request, layout);
}

static int32_t xwdX11Layout(const X11Header* h, const FilterLoadRequest* request, uint32_t channelBits,
                            XwdLoadLayout* layout) {
    memset(layout, 0, sizeof *layout);
    layout->deepChannels = channelBits == FLT_CHANNELS_16;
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

// The row that goes to the host: the fixed row itself, or its pixels
// converted into `out`.
static uint8_t* xwdDeliveredRow(const XwdLoadLayout* layout, uint8_t* row, uint8_t* out) {
    if (layout->pixels.kind == XWD_PIXELS_AS_STORED) return row;
    xwdConvertPixels(&layout->pixels, row, out);
    return out;
}

// Whether a row of `rowBytes` bytes is whole units of `bytes` (0: no units).
static bool xwdWholeUnits(uint32_t rowBytes, uint32_t bytes) { return bytes == 0 || rowBytes % bytes == 0; }

// Fixes `count` rows of `rowBytes` bytes each, stored one after another:
// at once when every row is whole units and pixels (the fix then cannot
// tell where one row ends), else row by row.
static void xwdFixRows(const XwdRowOps* ops, const XwdRowFix* fix, uint8_t* rows, uint32_t rowBytes, uint32_t count) {
    if (xwdWholeUnits(rowBytes, fix->unitBytes) && xwdWholeUnits(rowBytes, fix->pixelBytes)) {
        xwdApplyRowFix(ops, fix, rows, rowBytes * count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) xwdApplyRowFix(ops, fix, rows + i * rowBytes, rowBytes);
}

// ===========================================================================
// Runs: many rows per read
// ===========================================================================
//
// Rows are read a run at a time, straight into the reader's own block, and
// delivered from it, fixed in place. The first run is one row, in the row
// buffer the layout sized; each later block holds at most as many rows as
// the file has already given (and at most XWD_RUN_BYTES; plane files take
// up to XWD_PLANE_RUN_BYTES of every plane), so however many rows a header
// claims, no block is larger than the file has shown it holds.

static const uint32_t XWD_RUN_BYTES = 256 * 1024;
// A plane file's run is read plane by plane, a read per plane: 64 KiB of
// each (24 planes: 1.5 MiB in all) makes every read long enough to go past
// the kernel's read windows and to cost little beside its copy. Runs of 10
// to 43 KiB a plane were slower on 24-plane files in 64-bit processes.
// 32-bit ones keep runs of XWD_RUN_BYTES in all: their allocator maps any
// block above 512 KiB afresh for every load, and its page faults cost more
// than the longer reads gain.
static const uint32_t XWD_PLANE_RUN_BYTES = 64 * 1024;
static const bool XWD_LONG_PLANE_RUNS = sizeof(void*) >= 8;

// The rows a run of `rowBytes`-byte rows may reach within `runBytes`, at
// least 1.
static uint32_t xwdRunRowsFor(uint64_t rowBytes, uint32_t runBytes, uint32_t height) {
    uint64_t rows = rowBytes > 0 && rowBytes < runBytes ? runBytes / rowBytes : 1;
    return rows < height ? static_cast<uint32_t>(rows) : height;
}

// The rows of the next block: as many as were read so far, up to `most`.
static uint32_t xwdGrownRows(uint32_t current, uint32_t most, uint32_t rowsRead) {
    uint32_t rows = rowsRead < most ? rowsRead : most;
    return rows > current ? rows : current;
}

// The whole rows among the `got` bytes a read of `rowBytes`-byte rows gave.
static uint32_t xwdWholeRows(int32_t got, uint32_t rowBytes) {
    return got > 0 ? static_cast<uint32_t>(got) / rowBytes : 0;
}

// ===========================================================================
// Row-format readers
// ===========================================================================

// Rows are delivered from the run when the host takes no more bytes of a
// row than the file stores; a longer host stride reads every row into the
// zero-padded row buffer, so the host never sees the next row's bytes as
// padding.
static uint32_t xwdRowRunMost(const XwdLoadLayout* layout) {
    if (layout->readBufferBytes > layout->rowBytes) return 1;
    return xwdRunRowsFor(layout->rowBytes, XWD_RUN_BYTES, layout->height);
}

// Fixes and delivers `count` rows of the run from image row `first`.
static int32_t xwdDeliverRun(const XwdLoadLayout* layout, FilterLoadRequest* request, uint8_t* run, uint32_t first,
                             uint32_t count, uint8_t* out) {
    xwdFixRows(layout->ops, &layout->rowFix, run, layout->rowBytes, count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* row = run + i * layout->rowBytes;
        int32_t status = xwdDeliverRow(request, xwdDeliveredRow(layout, row, out), first + i, layout->height);
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

// Puts the file at image row `row` of a row format; FLT_ERR_FILE_READ for
// a row past the offsets the kernel takes.
static int32_t xwdSeekToRow(const XwdLoadLayout* layout, KernelFile file, uint32_t row) {
    uint64_t offset = layout->dataStart + static_cast<uint64_t>(row) * layout->rowBytes;
    if (offset > XWD_MAX_OFFSET) return FLT_ERR_FILE_READ;
    kernelSeek(file, static_cast<uint32_t>(offset), 0);
    return FLT_SUCCESS;
}

// After a read of `count` rows that gave fewer whole rows: the end of the
// file when it was one row; else the rest is read a row at a time from the
// first row it did not give, so every whole row the file holds is
// delivered whatever the kernel does with a short read (a kernel may fail
// it outright, counting no byte).
static int32_t xwdAfterShortRun(const XwdLoadLayout* layout, KernelFile file, uint32_t count, uint32_t nextRow,
                                bool* oneAtATime) {
    if (count == 1) return FLT_ERR_FILE_READ;
    *oneAtATime = true;
    return layout->planes ? FLT_SUCCESS : xwdSeekToRow(layout, file, nextRow);  // plane reads seek for themselves
}

// Reads, fixes and delivers every row, a run at a time, starting with the
// row buffer (layout->readBufferBytes); `out` takes converted rows.
static int32_t xwdReadRows(const XwdLoadLayout* layout, KernelFile file, FilterLoadRequest* request, uint8_t* out) {
    uint32_t most = xwdRowRunMost(layout);
    uint32_t runRows = 1;
    bool oneAtATime = false;
    uint8_t* run = xwdAllocRow(layout->readBufferBytes);
    int32_t status = run ? FLT_SUCCESS : FLT_ERR_NO_MEMORY;
    for (uint32_t row = 0; row < layout->height && status == FLT_SUCCESS;) {
        uint32_t count = xwdMin(layout->height - row, oneAtATime ? 1 : runRows);
        int32_t got = kernelRead(file, run, count * layout->rowBytes);
        uint32_t whole = xwdWholeRows(got, layout->rowBytes);
        status = xwdDeliverRun(layout, request, run, row, whole, out);
        row += whole;
        if (status == FLT_SUCCESS && whole < count) status = xwdAfterShortRun(layout, file, count, row, &oneAtATime);
        if (oneAtATime) continue;
        uint32_t grown = xwdGrownRows(runRows, most, row);
        if (status != FLT_SUCCESS || grown == runRows || row >= layout->height) continue;
        // Every byte of a grown run is read before it is delivered.
        XWD_FREE(run);
        run = static_cast<uint8_t*>(XWD_ALLOC(grown, layout->rowBytes));
        runRows = grown;
        if (!run) status = FLT_ERR_NO_MEMORY;
    }
    if (run) XWD_FREE(run);
    return status;
}

// ===========================================================================
// Plane combiner and plane readers
// ===========================================================================

// Packs the plane rows into packedRow (see xwdCombinePlanes); lsbFirst:
// their bytes hold the leftmost pixel in bit 0 rather than bit 7.
static int32_t xwdCombinePlanesWith(const XwdRowOps* ops, uint8_t* packedRow, uint8_t planeCount,
                                    int32_t packedLength, uint8_t** planeRows, int32_t planeRowLength,
                                    bool lsbFirst) {
    if (!packedRow || !planeRows) return FLT_ERR_NULL_BUFFER;
    if (packedLength <= 0) return FLT_SUCCESS;
    uint32_t length = static_cast<uint32_t>(packedLength);
    uint32_t planes = planeCount;
    uint32_t columns = planes > 0 && planeRowLength > 0 ? static_cast<uint32_t>(planeRowLength) : 0;
    // Columns whose bytes fit the packed row whole; one more may be cut short.
    uint32_t wholeColumns = planes > 0 && columns > length / planes ? length / planes : columns;
    if (planes == 1) {
        kernelCopy(packedRow, planeRows[0], wholeColumns);
        if (lsbFirst) ops->reverseBits(packedRow, wholeColumns);
    } else if (wholeColumns > 0) {
        ops->combineColumns(packedRow, planes, planeRows, 0, wholeColumns, lsbFirst);
    }
    uint32_t done = wholeColumns * planes;
    if (wholeColumns < columns && done < length) {
        uint8_t lastColumn[255];  // the column the packed row cuts short
        ops->combineColumns(lastColumn, planes, planeRows, wholeColumns, wholeColumns + 1, lsbFirst);
        kernelCopy(packedRow + done, lastColumn, length - done);
        done = length;
    }
    if (done < length) kernelFill(packedRow + done, 0, length - done);
    return FLT_SUCCESS;
}

int32_t xwdCombinePlanes(uint8_t* packedRow, uint8_t planeCount, int32_t packedLength, uint8_t** planeRows,
                         int32_t planeRowLength) {
    return xwdCombinePlanesWith(xwdRowOps(), packedRow, planeCount, packedLength, planeRows, planeRowLength, false);
}

// What the plane reader works in: the packed row, one run per plane (by
// significance, whichever order the file keeps the planes in) and the
// plane rows of the image row being combined.
typedef struct XwdPlaneRuns {
    uint8_t* packedRow;
    uint8_t* block;       // the runs, one after another
    uint8_t** runs;       // depth run pointers into the block, then depth row pointers
    uint8_t** rowPointers;
    uint32_t runRows;
} XwdPlaneRuns;

static void xwdFreePlaneRuns(XwdPlaneRuns* p) {
    if (p->block) XWD_FREE(p->block);
    if (p->runs) XWD_FREE(p->runs);
}

// Bytes from one plane's run to the next: the run in whole cache lines, an
// odd number of them, so that the same byte of every plane's run falls in
// a different cache set (runs a multiple of 4 KiB apart would all share
// one set, and the combiner reads every plane at once).
static uint64_t xwdPlaneRunStride(uint64_t runBytes) {
    uint64_t lines = (runBytes + 63) / 64;
    return 64 * (lines % 2 ? lines : lines + 1);
}

// Replaces the block with runs of `rows` plane rows for every plane (the
// run and row pointers, taken once, are kept); false when it cannot be had.
static bool xwdAllocPlaneRuns(const XwdLoadLayout* layout, XwdPlaneRuns* p, uint32_t rows) {
    if (p->block) XWD_FREE(p->block);
    p->block = nullptr;
    p->runRows = rows;
    uint64_t stride = xwdPlaneRunStride(static_cast<uint64_t>(rows) * layout->planeRowBytes);
    uint64_t total = stride * layout->depth;
    if (total > UINT32_MAX) return false;
    p->block = static_cast<uint8_t*>(XWD_ALLOC(static_cast<uint32_t>(total), 1));
    if (!p->block) return false;
    for (uint32_t i = 0; i < layout->depth; ++i) p->runs[i] = p->block + i * stride;
    return true;
}

// Reads rows first .. first + count - 1 of every plane into the runs and
// fixes them; the rows every plane holds whole, which is count unless the
// file ends.
static uint32_t xwdReadPlaneRun(const XwdLoadLayout* layout, KernelFile file, XwdPlaneRuns* p, uint32_t first,
                                uint32_t count) {
    uint32_t whole = count;
    for (uint32_t i = 0; i < layout->depth && whole > 0; ++i) {
        uint8_t* target = p->runs[layout->mostSignificantPlaneFirst ? layout->depth - 1 - i : i];
        kernelSeek(file, layout->dataStart + i * layout->planeSize + first * layout->planeRowBytes, 0);
        uint32_t got = xwdWholeRows(kernelRead(file, target, count * layout->planeRowBytes), layout->planeRowBytes);
        if (got < whole) whole = got;
        if (layout->fixPlaneRows) xwdFixRows(layout->ops, &layout->planeRowFix, target, layout->planeRowBytes, whole);
    }
    return whole;
}

// The plane whose bits the combiner puts in place `slot` (slot d - 1 gives
// a packed pixel's first bit). Pixels of whole bytes (packedPixelBytes) come
// out little-endian when each byte's slots take the planes of the byte at
// the other end: the combiner then writes the host's order itself.
static uint32_t xwdPlaneInSlot(const XwdLoadLayout* layout, uint32_t slot) {
    if (!layout->packedPixelBytes) return slot;
    uint32_t byteFromTop = (layout->depth - 1 - slot) / 8;
    return 8 * byteFromTop + slot % 8;
}

// Combines and delivers `count` rows of the runs from image row `first`.
static int32_t xwdDeliverPlaneRun(const XwdLoadLayout* layout, FilterLoadRequest* request, XwdPlaneRuns* p,
                                  uint32_t first, uint32_t count, uint8_t* out) {
    for (uint32_t k = 0; k < count; ++k) {
        for (uint32_t i = 0; i < layout->depth; ++i)
            p->rowPointers[i] = p->runs[xwdPlaneInSlot(layout, i)] + k * layout->planeRowBytes;
        int32_t status = xwdCombinePlanesWith(layout->ops, p->packedRow, static_cast<uint8_t>(layout->depth),
                                              static_cast<int32_t>(layout->packedBytes), p->rowPointers,
                                              static_cast<int32_t>(layout->planeRowBytes), layout->planeBitsLsbFirst);
        if (status != FLT_SUCCESS) return status;
        status = xwdDeliverRow(request, xwdDeliveredRow(layout, p->packedRow, out), first + k, layout->height);
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

// Reads, combines and delivers every row, a run of plane rows at a time;
// `out` takes converted rows.
static int32_t xwdReadPlanes(const XwdLoadLayout* layout, KernelFile file, FilterLoadRequest* request,
                             uint8_t* out) {
    XwdPlaneRuns p = {nullptr, nullptr, nullptr, nullptr, 0};
    uint32_t most = XWD_LONG_PLANE_RUNS
                        ? xwdRunRowsFor(layout->planeRowBytes, XWD_PLANE_RUN_BYTES, layout->height)
                        : xwdRunRowsFor(static_cast<uint64_t>(layout->depth) * layout->planeRowBytes, XWD_RUN_BYTES,
                                        layout->height);
    int32_t status = FLT_SUCCESS;
    p.packedRow = xwdAllocRow(layout->readBufferBytes);
    p.runs = static_cast<uint8_t**>(XWD_ALLOC(2 * layout->depth, sizeof(uint8_t*)));
    if (p.runs) p.rowPointers = p.runs + layout->depth;
    if (!p.packedRow || !p.runs || !xwdAllocPlaneRuns(layout, &p, 1)) status = FLT_ERR_NO_MEMORY;
    bool oneAtATime = false;
    for (uint32_t row = 0; row < layout->height && status == FLT_SUCCESS;) {
        uint32_t count = xwdMin(layout->height - row, oneAtATime ? 1 : p.runRows);
        uint32_t whole = xwdReadPlaneRun(layout, file, &p, row, count);
        status = xwdDeliverPlaneRun(layout, request, &p, row, whole, out);
        row += whole;
        if (status == FLT_SUCCESS && whole < count) status = xwdAfterShortRun(layout, file, count, row, &oneAtATime);
        if (oneAtATime) continue;
        uint32_t grown = xwdGrownRows(p.runRows, most, row);
        if (status == FLT_SUCCESS && grown > p.runRows && row < layout->height && !xwdAllocPlaneRuns(layout, &p, grown))
            status = FLT_ERR_NO_MEMORY;
    }
    xwdFreePlaneRuns(&p);
    if (p.packedRow) XWD_FREE(p.packedRow);
    return status;
}

// ===========================================================================
// Reading the image
// ===========================================================================

// Row buffers up to this size are taken at once; larger ones only once the
// file is known to hold the whole first row, so a few bytes claiming huge
// rows cost one short read rather than a buffer the size of the claim.
static const uint32_t XWD_UNCHECKED_ROW_BYTES = 64 * 1024;

// The bytes the first row's buffers take: the read (or packed) row, the
// plane rows and the converted row.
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

// Runs the layout's reader from the first pixel byte, with the converted
// row's buffer when the pixels need converting; everything taken is
// released before it returns.
static int32_t xwdReadImage(const XwdLoadLayout* layout, KernelFile file, FilterLoadRequest* request) {
    uint8_t* out = nullptr;
    int32_t status = xwdCheckFirstRowIsThere(layout, file);
    if (status != FLT_SUCCESS) return status;
    if (layout->pixels.kind != XWD_PIXELS_AS_STORED) {
        out = xwdAllocRow(layout->outBufferBytes);
        if (!out) return FLT_ERR_NO_MEMORY;
    }
    kernelSeek(file, layout->dataStart, 0);
    status = layout->planes ? xwdReadPlanes(layout, file, request, out) : xwdReadRows(layout, file, request, out);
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

// DirectColor pixels go through the colormap the body read: its entries
// are looked up in the layout's channels (the block then takes the later
// entries of a deep screen's colormap, read 256 at a time).
static int32_t xwdLookColormapUp(const X11Header* h, KernelFile file, XwdColormap* colormap, XwdLoadLayout* layout) {
    xwdLookChannelsUp(&layout->pixels, &reinterpret_cast<const X11ColorEntry*>(colormap->entries)[0].red,
                      sizeof(X11ColorEntry) / sizeof(uint16_t), xwdX11EntriesRead(h));
    return xwdLookLaterEntriesUp(h, file, colormap->bigEndian, colormap->entries, &layout->pixels);
}

// ===========================================================================
// Load bodies
// ===========================================================================

// Each body derives the load's layout before it reads anything, so a
// header no file can have is refused before its colormap is read or a
// palette attached, and hands that layout to the reader.

int32_t xwdLoadX11(KernelFile file, const X11Header* h, FilterLoadRequest* request, uint32_t channelBits) {
    XwdLoadLayout layout;
    XwdColormap colormap = {nullptr, false};
    XwdPalette built = {FLT_SUCCESS, nullptr, 0};
    int32_t status = xwdX11Layout(h, request, channelBits, &layout);
    if (status != FLT_SUCCESS) return status;

    if (h->ncolors != 0) {
        colormap.entries = static_cast<uint8_t*>(XWD_ALLOC(xwdX11EntriesRead(h), XWD_X11_ENTRY_BYTES));
        if (!colormap.entries) return FLT_ERR_NO_MEMORY;
        status = xwdReadX11ColormapOrder(h, file, colormap.entries, &colormap.bigEndian);
        if (status != FLT_SUCCESS) goto done;
    }
    built = xwdBuildX11Palette(h, reinterpret_cast<const X11ColorEntry*>(colormap.entries));
    status = built.status;
    if (status != FLT_SUCCESS) goto done;
    kernelAttachPalette(request->bitmap, built.palette, built.count);
    // DirectColor pixels take their channels through the colormap just read.
    if (layout.throughColormap) status = xwdLookColormapUp(h, file, &colormap, &layout);
    if (status == FLT_SUCCESS) status = xwdReadImage(&layout, file, request);

done:
    if (colormap.entries) XWD_FREE(colormap.entries);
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
    status = xwdReadImage(&layout, file, request);

done:
    if (entries) XWD_FREE(entries);
    // The kernel copied the colours on attach, so the palette is ours to release.
    if (built.palette) XWD_FREE_PALETTE(built.palette);
    return status;
}
