// Saving: the X11 and X10 writers (header and colormap of each variant) and
// the row loop they share, which fetches each converted row from the host
// and writes it.

#include "xwdtools_private.h"

// The file reaches the kernel in blocks of XWD_ROW_RUN_BYTES: the kernel
// hands every write to the operating system at once, and a system call per
// row costs large saves two to three times their copying. The header and
// colormap start the first block, so every block is written at a multiple
// of the block size (the system's page cache takes whole pages fastest)
// and a small file is a single write. Every way out writes what was
// gathered first, so a save that stops leaves the rows fetched before it,
// as row-by-row writing would.
//
// The host fills the row buffer its prepareCallback handed out, and only
// that one: every fetch is given it, and its bytes are copied into the
// block after the fetch has returned 1. A host may use that buffer as it
// likes while it fills it (scratch, conversion in place, aligned stores,
// bytes kept from the row before), so the filter never hands it a place of
// its own.
static const uint32_t XWD_ROW_RUN_BYTES = 1024 * 1024;

typedef struct XwdRowRun {
    KernelFile file;
    uint8_t* block;     // null: everything goes to the kernel as it comes
    uint32_t flushAt;   // bytes a full block writes; it has room for one row more
    uint32_t used;
    uint32_t fileRow;   // bytes of a row in the file
    uint32_t hostRow;   // bytes of a row in the host's buffer
} XwdRowRun;

// A block for the lead and as many rows as fill a run (or the whole file
// when it is smaller); none when the file takes each host row or its start
// as it is and one row alone fills a run. When the block cannot be had,
// the save goes on without it, a write per row.
static void xwdStartRowRun(XwdRowRun* run, KernelFile file, uint32_t leadBytes, uint32_t fileRow,
                           uint32_t hostRow, int32_t height) {
    XwdRowRun empty = {file, nullptr, 0, 0, fileRow, hostRow};
    *run = empty;
    if (fileRow == 0 || height <= 0) return;
    bool asGiven = fileRow <= hostRow;
    if (asGiven && (height == 1 || fileRow >= XWD_ROW_RUN_BYTES / 2)) return;
    uint64_t total = leadBytes + static_cast<uint64_t>(fileRow) * static_cast<uint32_t>(height);
    uint32_t flushAt = total < XWD_ROW_RUN_BYTES ? static_cast<uint32_t>(total) : XWD_ROW_RUN_BYTES;
    uint64_t blockBytes = static_cast<uint64_t>(flushAt) + fileRow;
    if (blockBytes > UINT32_MAX) return;
    run->block = static_cast<uint8_t*>(XWD_ALLOC(static_cast<uint32_t>(blockBytes), 1));
    if (run->block) run->flushAt = flushAt;
}

// Writes a full block and moves what lies past it (less than a row) to the
// front.
static int32_t xwdFlushFullBlock(XwdRowRun* run) {
    if (run->used < run->flushAt) return FLT_SUCCESS;
    int32_t status = xwdWriteExactly(run->file, run->block, run->flushAt);
    uint32_t rest = run->used - run->flushAt;
    if (rest) memmove(run->block, run->block + run->flushAt, rest);
    run->used = rest;
    return status;
}

// Writes whatever the block holds (the last, short write) and releases it.
static int32_t xwdEndRowRun(XwdRowRun* run) {
    if (!run->block) return FLT_SUCCESS;
    int32_t status = run->used ? xwdWriteExactly(run->file, run->block, run->used) : FLT_SUCCESS;
    XWD_FREE(run->block);
    run->block = nullptr;
    return status;
}

// Bytes that are not rows (the lead): into the block, or straight out.
static int32_t xwdPutBytes(XwdRowRun* run, const uint8_t* bytes, uint32_t count) {
    if (!run->block) return xwdWriteExactly(run->file, bytes, count);
    kernelCopy(run->block + run->used, bytes, count);
    run->used += count;
    return xwdFlushFullBlock(run);
}

// A row straight to the kernel: the host's bytes, then the zeros a host row
// that lacks only the padding to 32 bits is short of (fewer than 4).
static int32_t xwdWriteRowAlone(const XwdRowRun* run, const uint8_t* row) {
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    uint32_t kept = run->hostRow < run->fileRow ? run->hostRow : run->fileRow;
    int32_t status = xwdWriteExactly(run->file, row, kept);
    for (uint32_t left = run->fileRow - kept; status == FLT_SUCCESS && left > 0;) {
        uint32_t n = left < sizeof zeros ? left : static_cast<uint32_t>(sizeof zeros);
        status = xwdWriteExactly(run->file, zeros, n);
        left -= n;
    }
    return status;
}

// The row the host has put in its buffer: copied into the block (padded
// with zeros to the file's row), or written at once.
static int32_t xwdAddRow(XwdRowRun* run, const uint8_t* row) {
    if (!run->block) return xwdWriteRowAlone(run, row);
    uint32_t kept = run->hostRow < run->fileRow ? run->hostRow : run->fileRow;
    kernelCopy(run->block + run->used, row, kept);
    if (kept < run->fileRow) kernelFill(run->block + run->used + kept, 0, run->fileRow - kept);
    run->used += run->fileRow;
    return xwdFlushFullBlock(run);
}

// The row loop: the lead, then every row of the converted bitmap fetched
// from the host into its own row buffer, in the order the source bitmap
// numbers them.
int32_t xwdWriteRows(FilterSaveRequest* request, KernelFile file, const XwdLead* lead, HostBitmap* converted,
                     uint8_t* rowBuffer, HostPalette* palette, uint32_t rowLength, uint32_t fileRowLength) {
    XwdRowRun run;
    request->flags |= FLT_SAVE_FLAG;
    kernelSeek(file, 0, 0);
    int32_t height = request->bitmap->height;
    bool bottomUp = request->bitmap->rowOrder == FLT_ROW_ORDER_BOTTOM_UP;
    xwdStartRowRun(&run, file, lead->headerBytes + lead->colormapBytes, fileRowLength, rowLength, height);
    int32_t status = xwdPutBytes(&run, lead->header, lead->headerBytes);
    if (status == FLT_SUCCESS && lead->colormapBytes) status = xwdPutBytes(&run, lead->colormap, lead->colormapBytes);
    for (int32_t n = 0; n < height && status == FLT_SUCCESS; ++n) {
        int32_t index = bottomUp ? height - 1 - n : n;
        status = request->fetchRowCallback(request->bitmap, converted, rowBuffer, index, 1, request->flags,
                                           request->convertParam1, request->convertParam2, palette);
        if (status == FLT_SUCCESS) status = xwdAddRow(&run, rowBuffer);
    }
    // What was gathered goes out whatever ended the loop. Written one by
    // one, each of those bytes would have gone out before the step that
    // ended it, so a failed write here is the first failure.
    int32_t ended = xwdEndRowRun(&run);
    return ended != FLT_SUCCESS ? ended : status;
}

// Palette colour i, black when the host gave no palette.
static ColorQuad xwdPaletteColor(const HostPalette* palette, uint32_t i) {
    ColorQuad black = {0, 0, 0, 0};
    return palette ? palette->colors[i] : black;
}

// The unit every row is a whole number of, as X servers say it: rows padded
// to 32 bits (the host's usual stride) say 32, as every xwd dump does.
static uint32_t xwdX11BitmapPad(uint32_t bytesPerLine) {
    if (bytesPerLine % 4 == 0) return 32;
    return bytesPerLine % 2 == 0 ? 16 : 8;
}

// Deep saves are true colour. The colormap they carry, as an X server's
// dump of a TrueColor screen does, lets xwud show them on other visuals,
// and readers that take their colours from it get each channel widened as
// X servers (and our load) widen it.
static uint32_t xwdX11VisualClass(uint32_t depth) {
    if (depth == 1) return XWD_GRAY_SCALE;
    if (depth <= 8) return XWD_PSEUDO_COLOR;
    return XWD_TRUE_COLOR;
}

// xwud refuses a file without a window name, so every save carries an empty
// one: a single NUL after the 100-byte header.
static const uint32_t kX11SaveNameBytes = 1;

// The channel masks of the host's deep pixels: 5-6-5 at 16 bits, 8-8-8 in
// the low three bytes at 24 and 32; 0 for palette depths.
static void xwdSetX11SaveMasks(X11Header* h, uint32_t depth) {
    if (depth == 16) {
        // Readers find the 5-6-5 channels only through the masks.
        h->red_mask = 0xF800;
        h->green_mask = 0x7E0;
        h->blue_mask = 0x1F;
        // xwdtopnm takes its maxval from bits_per_rgb (0 would divide by
        // zero); X servers write 8 for 5-6-5 visuals too.
        h->bits_per_rgb = 8;
    } else if (depth == 24 || depth == 32) {
        h->red_mask = 0xFF0000;
        h->green_mask = 0xFF00;
        h->blue_mask = 0xFF;
        h->bits_per_rgb = 8;
    }
}

// The bytes of each stored row, from the length the file's layout gives a
// row and the host's stride: the host's rows cut to that length, or padded
// with zeros when they lack only the padding to 32 bits. Host rows shorter
// still cannot hold the width's pixels; they go out as they are, so a row
// is never more than three bytes longer than the host's.
static uint32_t xwdStoredRowBytes(uint64_t layoutRow, uint32_t hostRow) {
    if (layoutRow <= hostRow || layoutRow - hostRow < 4) return static_cast<uint32_t>(layoutRow);
    return hostRow;
}

// X11 rows are the host's stride, bytes_per_line; 32-bit rows are w * 4
// bytes whatever the stride, as their bytes_per_line says. A stride longer
// than any row of the width needs (a view into a wider picture) is cut to
// the row padded to 32 bits: loads refuse rows of more than 4 bytes a pixel
// plus 8.
static uint32_t xwdX11StoredRowBytes(uint32_t depth, const HostBitmap* converted, uint32_t rowLength) {
    uint64_t w = static_cast<uint32_t>(converted->width);
    if (depth == 32) return xwdStoredRowBytes(w * 4, rowLength);
    if (rowLength > 4 * w + 8) return static_cast<uint32_t>(xwdPaddedRowBytes(w * depth));
    return rowLength;
}

// X10 headers carry no row length: readers pad every row to 32 bits.
static uint32_t xwdX10StoredRowBytes(uint32_t depth, const HostBitmap* converted, uint32_t rowLength) {
    uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(converted->width)) * depth;
    return xwdStoredRowBytes(xwdPaddedRowBytes(bits), rowLength);
}

// 2^t entries for palette depths; for true colour, as an X server's xwd
// writes: one entry per value of the widest channel (64 for 5-6-5, 256 for
// 8-8-8).
static uint32_t xwdX11SaveColormapSize(const X11Header* h) {
    if (h->bits_per_pixel <= 8) return 1u << h->bits_per_pixel;
    uint32_t widest = xwdMax(xwdMaskBits(h->red_mask), xwdMax(xwdMaskBits(h->green_mask), xwdMaskBits(h->blue_mask)));
    return 1u << widest;
}

static void xwdFillX11SaveHeader(X11Header* h, uint32_t depth, const HostBitmap* converted, uint32_t fileRow) {
    uint32_t w = static_cast<uint32_t>(converted->width);
    memset(h, 0, sizeof *h);
    h->header_size = XWD_X11_HEADER_BYTES + kX11SaveNameBytes;
    h->file_version = 7;
    h->pixmap_format = XWD_Z_PIXMAP;
    // 32-bit pixels hold 24 bits of colour, as X servers write them; a
    // pixmap_depth of 32 makes readers take the zero fourth byte as alpha.
    h->pixmap_depth = depth == 32 ? 24 : depth;
    h->pixmap_width = w;
    h->pixmap_height = static_cast<uint32_t>(converted->height);
    // The host's deep pixels are little-endian; palette indexes are bytes
    // or smaller, for which MSBFirst means leftmost pixel highest.
    h->byte_order = depth >= 16 ? XWD_LSB_FIRST : XWD_MSB_FIRST;
    // Deep pixels sit in 32-bit units, as X servers on little-endian
    // machines dump them. Bit order says nothing about pixels of more than
    // one bit to any reader we know of but one, so it stays MSBFirst, as
    // loads that reverse every byte of an LSBFirst file (older builds of
    // this filter) need; the one is xwdtopnm, which reads 16-bit pixels in
    // the wrong byte order unless the bit order is LSBFirst (whatever the
    // unit), as an X server writes it.
    bool deep = depth >= 16;
    h->bitmap_unit = deep ? 32 : 8;
    h->bitmap_bit_order = depth == 16 ? XWD_LSB_FIRST : XWD_MSB_FIRST;
    h->bits_per_pixel = depth;
    h->bytes_per_line = depth == 32 ? w * 4 : fileRow;
    h->bitmap_pad = xwdX11BitmapPad(h->bytes_per_line);
    h->visual_class = xwdX11VisualClass(depth);
    xwdSetX11SaveMasks(h, depth);
    uint32_t ncolors = xwdX11SaveColormapSize(h);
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

static void xwdPutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Readers scale 16-bit components by 65535, so colour byte c is stored as
// c * 257 (bytes c, c); our own reader keeps the high byte, c again.
static void xwdPutX11Component(uint8_t* p, uint8_t c) {
    p[0] = c;
    p[1] = c;
}

static void xwdPutX11Entry(uint8_t* e, uint32_t pixel, uint8_t red, uint8_t green, uint8_t blue) {
    // The pixel field is big-endian, as in every xwd dump whatever its
    // byte_order; readers check it.
    xwdPutBe32(e, pixel);
    xwdPutX11Component(e + 4, red);
    xwdPutX11Component(e + 6, green);
    xwdPutX11Component(e + 8, blue);
    e[10] = 7;  // DoRed | DoGreen | DoBlue
    e[11] = 0;
}

// Entry i of a true-colour colormap: each channel's value i (modulo its
// size, as an X server's TrueColor colormap wraps the narrower channels) at
// the channel's mask position.
static void xwdFillTrueColorEntry(uint8_t* e, uint32_t i, const X11Header* h) {
    const uint32_t masks[3] = {h->red_mask, h->green_mask, h->blue_mask};
    uint8_t components[3];
    uint32_t pixel = 0;
    for (int c = 0; c < 3; ++c) {
        uint32_t bits = xwdMaskBits(masks[c]);
        uint32_t value = i & ((1u << bits) - 1);
        pixel |= value << xwdMaskShift(masks[c]);
        components[c] = xwdChannelTo8(value, bits);
    }
    xwdPutX11Entry(e, pixel, components[0], components[1], components[2]);
}

// The window name's NUL, then the colormap: the host's palette at palette
// depths, the visual's own translation table for true colour.
static void xwdFillX11Colormap(uint8_t* trailer, const X11Header* h, const HostPalette* palette) {
    trailer[0] = 0;
    for (uint32_t i = 0; i < h->ncolors; ++i) {
        uint8_t* e = trailer + kX11SaveNameBytes + i * XWD_X11_ENTRY_BYTES;
        if (h->bits_per_pixel > 8) {
            xwdFillTrueColorEntry(e, i, h);
            continue;
        }
        ColorQuad c = xwdPaletteColor(palette, i);
        xwdPutX11Entry(e, i, c.red, c.green, c.blue);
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

// Writes the header, what follows it before the rows (when colormapBytes is
// not 0: the colormap, on X11 after the window name) and the rows, each
// fileRow bytes of the host's rowLength; the caller has opened the file and
// closes it.
static int32_t xwdWriteBody(FilterSaveRequest* request, KernelFile file, uint8_t* header,
                            uint32_t headerBytes, uint8_t* colormap, uint32_t colormapBytes,
                            HostBitmap* converted, uint8_t* rowBuffer, HostPalette* palette,
                            uint32_t rowLength, uint32_t fileRow) {
    int32_t status = headerBytes == XWD_X11_HEADER_BYTES ? xwdSwapX11Header(header) : xwdSwapX10Header(header);
    if (status != FLT_SUCCESS) return status;
    XwdLead lead = {header, headerBytes, colormap, colormapBytes};
    status = xwdWriteRows(request, file, &lead, converted, rowBuffer, palette, rowLength, fileRow);
    // A fetch result above 1 ended the rows early; the save still succeeds.
    return status < FLT_SUCCESS ? status : FLT_SUCCESS;
}

int32_t xwdWriteX11(FilterSaveRequest* request, HostBitmap* converted, uint8_t* rowBuffer,
                    HostPalette* palette, uint32_t rowLength) {
    uint32_t depth = static_cast<uint32_t>(request->bitsPerPixel);
    X11Header header;
    uint8_t trailer[kX11SaveNameBytes + 256 * XWD_X11_ENTRY_BYTES];
    uint32_t fileRow = xwdX11StoredRowBytes(depth, converted, rowLength);
    KernelFile file = xwdCreateFile(request);
    if (file == -1) return FLT_ERR_FILE_CREATE;
    xwdFillX11SaveHeader(&header, depth, converted, fileRow);
    uint32_t colors = header.ncolors;
    xwdFillX11Colormap(trailer, &header, palette);
    // The window name and the colormap go out as one block after the header.
    int32_t status = xwdWriteBody(request, file, reinterpret_cast<uint8_t*>(&header), XWD_X11_HEADER_BYTES,
                                  trailer, kX11SaveNameBytes + colors * XWD_X11_ENTRY_BYTES, converted,
                                  rowBuffer, palette, rowLength, fileRow);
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
    uint32_t fileRow = xwdX10StoredRowBytes(depth, converted, rowLength);
    KernelFile file = xwdCreateFile(request);
    if (file == -1) return FLT_ERR_FILE_CREATE;
    xwdFillX10SaveHeader(&header, depth, converted);
    xwdFillX10Colormap(colormap, colors, palette);
    int32_t status = xwdWriteBody(request, file, reinterpret_cast<uint8_t*>(&header), XWD_X10_HEADER_BYTES,
                                  colormap, colors * XWD_X10_ENTRY_BYTES, converted, rowBuffer, palette,
                                  rowLength, fileRow);
    kernelClose(file);
    return status;
}
