// Headers, colormaps and palettes: conversion of headers and colormap
// entries between file and memory order, the signature test, validation,
// reading the colormap and building the palette a load attaches.

#include "xwdtools_private.h"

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
           (h->ncolors <= XWD_MAX_COLORMAP_ENTRIES || h->pixmap_depth > 8) &&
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

// ---- Colormaps and palettes ----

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
    for (uint32_t i = 0; i < xwdX11EntriesRead(h); ++i) {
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

int32_t xwdReadX11ColormapOrder(const X11Header* h, KernelFile file, uint8_t* entries, bool* bigEndianOut) {
    bool bigEndian = h->byte_order == XWD_MSB_FIRST;
    *bigEndianOut = bigEndian;
    if (h->byte_order == XWD_LSB_FIRST && h->ncolors >= 2) {
        int32_t status = xwdDetectEntryMarks(h, file, &bigEndian);
        if (status != FLT_SUCCESS) return status;
    }
    *bigEndianOut = bigEndian;
    kernelSeek(file, h->header_size, 0);
    for (uint32_t i = 0; i < xwdX11EntriesRead(h); ++i) {
        uint8_t* entry = entries + i * XWD_X11_ENTRY_BYTES;
        int32_t status = xwdReadExactly(file, entry, XWD_X11_ENTRY_BYTES);
        if (status == FLT_SUCCESS && bigEndian) status = xwdSwapX11Entry(entry);
        if (status != FLT_SUCCESS) return status;
    }
    if (!bigEndian && h->byte_order == XWD_LSB_FIRST && xwdEntriesVoteBigEndian(h, entries)) {
        *bigEndianOut = true;
        return xwdSwapX11Entries(entries, xwdX11EntriesRead(h));
    }
    return FLT_SUCCESS;
}

int32_t xwdReadX11Entries(const X11Header* h, KernelFile file, uint32_t first, uint32_t count, bool bigEndian,
                          uint8_t* entries) {
    kernelSeek(file, h->header_size + first * XWD_X11_ENTRY_BYTES, 0);
    int32_t status = xwdReadExactly(file, entries, count * XWD_X11_ENTRY_BYTES);
    if (status == FLT_SUCCESS && bigEndian) status = xwdSwapX11Entries(entries, count);
    return status;
}

static int32_t xwdReadX11Colormap(const X11Header* h, KernelFile file, uint8_t* entries) {
    bool bigEndian = false;
    return xwdReadX11ColormapOrder(h, file, entries, &bigEndian);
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

// One entry for every index of the delivered pixels: depth 1 comes as 1-bit
// indexes, 2-4 as 4-bit and 5-8 as 8-bit ones; deeper pixels are colours.
static int32_t xwdX11PaletteCount(uint32_t depth) {
    if (depth == 1) return 2;
    if (depth >= 2 && depth <= 4) return 16;
    if (depth >= 5 && depth <= 8) return 256;
    return 0;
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

// True and direct colour pixels of 8 bits or fewer are delivered as
// indexes; their colours come from the masks, not from the colormap's
// order (a screen's dump lists only one entry per channel value).
static bool xwdPaletteFollowsMasks(const X11Header* h) {
    bool colourVisual = h->visual_class == XWD_TRUE_COLOR || h->visual_class == XWD_DIRECT_COLOR;
    return colourVisual && h->pixmap_format != XWD_XY_BITMAP && h->pixmap_depth <= 8 &&
           (h->red_mask | h->green_mask | h->blue_mask) != 0;
}

// One channel of index `pixel`: cut out by the mask, then looked up in a
// DirectColor colormap (entry[value], component `component`) or scaled.
static uint8_t xwdMaskedChannel(const X11Header* h, uint32_t pixel, uint32_t mask, const X11ColorEntry* entriesOrNull,
                                int32_t component) {
    if (mask == 0) return 0;
    uint32_t shift = xwdMaskShift(mask), bits = xwdMaskBits(mask);
    uint32_t value = (pixel & mask) >> shift;
    if (h->visual_class == XWD_DIRECT_COLOR && entriesOrNull && value < xwdX11EntriesRead(h)) {
        const uint16_t* rgb = &entriesOrNull[value].red;
        return static_cast<uint8_t>(rgb[component] >> 8);
    }
    return xwdChannelTo8(value, bits);
}

static PaletteHandle xwdPaletteFromMasks(const X11Header* h, const X11ColorEntry* entriesOrNull, int32_t count) {
    ColorQuad quads[256];
    memset(quads, 0, sizeof quads);
    for (int32_t i = 0; i < count && i < 256; ++i) {
        uint32_t pixel = static_cast<uint32_t>(i);
        quads[i].red = xwdMaskedChannel(h, pixel, h->red_mask, entriesOrNull, 0);
        quads[i].green = xwdMaskedChannel(h, pixel, h->green_mask, entriesOrNull, 1);
        quads[i].blue = xwdMaskedChannel(h, pixel, h->blue_mask, entriesOrNull, 2);
    }
    return kernelPaletteFromQuads(quads, count);
}

XwdPalette xwdBuildX11Palette(const X11Header* h, const X11ColorEntry* entriesOrNull) {
    XwdPalette result = {FLT_SUCCESS, nullptr, xwdX11PaletteCount(h->pixmap_depth)};
    bool wanted = true;
    // An XYBitmap's two colours come from its colormap when it has them, as
    // every other reader shows it; only without one is 0 black and 1 white.
    bool bitmapColours = h->pixmap_format == XWD_XY_BITMAP && entriesOrNull && h->ncolors >= 2;
    // Without a colormap, the grey and fixed palettes span the pixel values
    // a depth holds (an XYPixmap's bits_per_pixel is its plane's 1).
    int32_t indexBits = static_cast<int32_t>(h->pixmap_depth);
    if (h->pixmap_format == XWD_XY_BITMAP && !bitmapColours) {
        result.palette = kernelGrayPalette(1);
    } else if (xwdPaletteFollowsMasks(h)) {
        result.palette = xwdPaletteFromMasks(h, entriesOrNull, result.count);
    } else if (entriesOrNull) {
        result.palette = xwdPaletteFromComponents(&entriesOrNull[0].red,
                                                  sizeof(X11ColorEntry) / sizeof(uint16_t),
                                                  xwdX11EntriesRead(h), result.count);
    } else if (h->pixmap_depth > 8) {
        wanted = false;  // deeper pixels are delivered as colours
    } else if (h->visual_class == XWD_STATIC_GRAY || h->visual_class == XWD_GRAY_SCALE) {
        result.palette = kernelGrayPalette(indexBits);
    } else if (h->visual_class == XWD_STATIC_COLOR || h->visual_class == XWD_PSEUDO_COLOR) {
        result.palette = kernelFixedPalette(indexBits);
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
