// The filter's exported entry points: probe (fltInfo), load (fltLoad) and
// save (fltSave). Each runs to completion on the calling thread and keeps no
// state between calls; the format work is in the format tools (xwdtools.h).

#include "xwdtools.h"

#include <string.h>

static const char kSourceTag[] = ".\\Common\\xwd";

static const char kCompressionNone[] = "None";

// Reads the first 8 bytes (as two reads of 4) from offset 0 and runs the
// signature test.
static int32_t xwdReadSignature(KernelFile file, XwdVariant* variant) {
    uint8_t first8[8];
    kernelSeek(file, 0, 0);
    if (kernelRead(file, first8, 4) != 4 || kernelRead(file, first8 + 4, 4) != 4) return FLT_ERR_FILE_READ;
    *variant = xwdDetectVariant(first8);
    return *variant == XWD_NOT_XWD ? FLT_ERR_BAD_FORMAT : FLT_SUCCESS;
}

static uint32_t xwdHeaderBytes(XwdVariant variant) {
    return variant == XWD_X11 ? XWD_X11_HEADER_BYTES : XWD_X10_HEADER_BYTES;
}

static void xwdSetCompressionName(FilterInfo* info) {
    const size_t units = sizeof info->compression / sizeof info->compression[0];
    size_t i = 0;
    for (; i + 1 < units && kCompressionNone[i] != 0; ++i) info->compression[i] = static_cast<uint16_t>(kCompressionNone[i]);
    info->compression[i] = 0;
}

// A width, height or depth the load refuses (not positive as the host's
// signed fields hold them, or a depth beyond 32 bits) is not reported.
static bool xwdX11SizeIsLoadable(const X11Header* h) {
    return static_cast<int32_t>(h->pixmap_width) > 0 && static_cast<int32_t>(h->pixmap_height) > 0 &&
           h->pixmap_depth >= 1 && h->pixmap_depth <= 32;
}

static void xwdReportX11(FilterInfo* info, const X11Header* h) {
    info->format = FLT_FORMAT_X11;
    info->width = static_cast<int32_t>(h->pixmap_width);
    info->height = static_cast<int32_t>(h->pixmap_height);
    info->bitsPerPixel = static_cast<int32_t>(h->pixmap_depth);
    info->imageSize = static_cast<int32_t>(h->bytes_per_line * h->pixmap_height);
}

static void xwdReportX10(FilterInfo* info, const X10Header* h) {
    uint32_t planes = static_cast<uint32_t>(h->display_planes);
    uint32_t width = static_cast<uint32_t>(h->pixmap_width);
    uint32_t rowBytes = ((planes * width + 31) / 32) * 4;
    info->format = FLT_FORMAT_X10;
    info->width = h->pixmap_width;
    info->height = h->pixmap_height;
    info->bitsPerPixel = h->display_planes;
    info->imageSize = static_cast<int32_t>(rowBytes * static_cast<uint32_t>(h->pixmap_height));
}

extern "C" FLT_API int32_t XWD_CALL fltInfo(FilterInfoRequest* request) {
    uint8_t raw[XWD_X11_HEADER_BYTES];
    XwdVariant variant = XWD_NOT_XWD;
    int32_t status = xwdReadSignature(request->fileHandle, &variant);
    if (status != FLT_SUCCESS) return status;

    uint32_t bytes = xwdHeaderBytes(variant);
    kernelSeek(request->fileHandle, 0, 0);
    if (kernelRead(request->fileHandle, raw, bytes) != static_cast<int32_t>(bytes)) return FLT_ERR_FILE_READ;
    status = variant == XWD_X11 ? xwdSwapX11Header(raw) : xwdSwapX10Header(raw);
    if (status != FLT_SUCCESS) return status;

    FilterInfo* info = request->info;
    if (variant == XWD_X11) {
        X11Header h;
        memcpy(&h, raw, sizeof h);
        if (!xwdX11SizeIsLoadable(&h)) return FLT_ERR_BAD_FORMAT;
        xwdReportX11(info, &h);
    } else {
        X10Header h;
        memcpy(&h, raw, sizeof h);
        xwdReportX10(info, &h);
    }
    info->fixedOne1 = 1;
    info->fixedOne2 = 1;
    xwdSetCompressionName(info);
    return FLT_SUCCESS;
}

// Runs the load body of the variant on a validated header.
static int32_t xwdLoadBody(XwdVariant variant, KernelFile file, const uint8_t* header,
                           FilterLoadRequest* request, uint32_t channelBits) {
    if (variant == XWD_X11) {
        X11Header h;
        memcpy(&h, header, sizeof h);
        return xwdLoadX11(file, &h, request, channelBits);
    }
    X10Header h;
    memcpy(&h, header, sizeof h);
    return xwdLoadX10(file, &h, request);
}

// The load of both exports: fltLoad's is FLT_CHANNELS_8.
static int32_t xwdLoad(FilterLoadRequest* request, uint32_t channelBits) {
    uint8_t* header = nullptr;
    XwdVariant variant = XWD_NOT_XWD;
    uint32_t bytes = 0;
    int32_t status = FLT_SUCCESS;
    if (!request->fileName) return FLT_ERR_NO_FILE_NAME;
    KernelFile file = kernelOpen(request->fileName, KERNEL_OPEN_READ_FLAGS, KERNEL_OPEN_READ_MODE);
    if (file == -1) return FLT_ERR_FILE_OPEN;

    status = xwdReadSignature(file, &variant);
    if (status != FLT_SUCCESS) goto done;
    bytes = xwdHeaderBytes(variant);
    header = static_cast<uint8_t*>(XWD_ALLOC(bytes, 1));
    if (!header) {
        status = FLT_ERR_NO_MEMORY;
        goto done;
    }
    kernelSeek(file, 0, 0);
    if (kernelRead(file, header, bytes) != static_cast<int32_t>(bytes)) {
        status = FLT_ERR_FILE_READ;
        goto done;
    }
    status = xwdValidateHeader(variant, header);
    if (status == FLT_SUCCESS) status = xwdLoadBody(variant, file, header, request, channelBits);

done:
    // The file is closed before the header is released.
    kernelClose(file);
    if (header) XWD_FREE(header);
    return status;
}

extern "C" FLT_API int32_t XWD_CALL fltLoad(FilterLoadRequest* request) { return xwdLoad(request, FLT_CHANNELS_8); }

extern "C" FLT_API int32_t XWD_CALL fltLoadDeep(FilterLoadRequest* request, int32_t channelBits) {
    if (channelBits != FLT_CHANNELS_8 && channelBits != FLT_CHANNELS_16) return FLT_ERR_BITS_PER_PIXEL;
    return xwdLoad(request, static_cast<uint32_t>(channelBits));
}

static bool xwdIsSupportedDepth(int32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

static bool xwdIsPaletteDepth(int32_t bits) { return bits == 1 || bits == 4 || bits == 8; }

static bool xwdIsX10Code(int32_t code) { return code == FLT_FORMAT_X10 || code == FLT_FORMAT_X10_ALT; }

// The depth and format check made once 0x1000 is set: -27 for a depth the
// variant does not write, -16 for a code that is no XWD variant.
static int32_t xwdCheckSaveTarget(const FilterSaveRequest* request) {
    if (xwdIsX10Code(request->formatCode))
        return xwdIsPaletteDepth(request->bitsPerPixel) ? FLT_SUCCESS : FLT_ERR_BITS_PER_PIXEL;
    if (request->formatCode == FLT_FORMAT_X11)
        return xwdIsSupportedDepth(request->bitsPerPixel) ? FLT_SUCCESS : FLT_ERR_BITS_PER_PIXEL;
    return FLT_ERR_SAVE_FORMAT;
}

extern "C" FLT_API int32_t XWD_CALL fltSave(FilterSaveRequest* request) {
    HostBitmap* bitmap = request->bitmap;
    HostBitmap* converted = nullptr;
    uint8_t* rowBuffer = nullptr;
    HostPalette* palette = nullptr;
    if (!xwdIsSupportedDepth(bitmap->bitsPerPixel)) return FLT_ERR_BITS_PER_PIXEL;

    request->flags |= FLT_SAVE_FLAG;
    uint32_t flags = request->flags;  // the working copy
    int32_t status = xwdCheckSaveTarget(request);
    if (status != FLT_SUCCESS) return status;

    status = request->prepareCallback(bitmap, &converted, request->bitsPerPixel, &flags, &rowBuffer, 1,
                                      request->convertParam1, request->convertParam2, &palette);
    request->flags = flags;
    if (status < FLT_SUCCESS) {
        request->releaseCallback(bitmap, &converted, &flags, &rowBuffer, &palette);
        return status;
    }

    uint32_t rowLength = static_cast<uint32_t>(converted->bytesPerLine);
    status = xwdIsX10Code(request->formatCode) ? xwdWriteX10(request, converted, rowBuffer, palette, rowLength)
                                               : xwdWriteX11(request, converted, rowBuffer, palette, rowLength);
    if (status < FLT_SUCCESS) {
        // Released with the flags as prepareCallback left them.
        request->releaseCallback(bitmap, &converted, &flags, &rowBuffer, &palette);
        return status;
    }
    flags = request->flags;
    request->releaseCallback(bitmap, &converted, &flags, &rowBuffer, &palette);
    request->flags = flags;
    return FLT_SUCCESS;
}
