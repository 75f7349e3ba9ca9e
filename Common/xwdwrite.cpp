// Saving: the X11 and X10 writers (header and colormap of each variant) and
// the row loop they share, which fetches each converted row from the host
// and writes it.

#include "xwdtools_private.h"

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

// Rows of 8-bit or smaller pixels are padded as far as the width allows;
// rows of 32-bit pixels are always whole 32-bit units, and readers that
// assemble pixels from bitmap_pad-sized items need to be told so.
static uint32_t xwdX11BitmapPad(uint32_t width, uint32_t depth) {
    if (depth == 32) return 32;
    switch (width % 4) {
        case 0: return 32;
        case 2: return 16;
        default: return 8;
    }
}

// Deep saves carry no colormap, so their pixels are true colour: a
// DirectColor file would send readers to a colormap that is not there.
static uint32_t xwdX11VisualClass(uint32_t depth) {
    if (depth == 1) return XWD_GRAY_SCALE;
    if (depth <= 8) return XWD_PSEUDO_COLOR;
    return XWD_TRUE_COLOR;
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
    h->bitmap_pad = xwdX11BitmapPad(w, depth);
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
