/*
 * xwd_filter.h - the filter's boundary with its host.
 *
 * Status codes, the records a host lays out for the three exports, the four
 * host callbacks and the exports themselves. The records follow the byte
 * layout of the 32-bit interface: every field is a 32-bit little-endian
 * integer or a pointer, and the spans named hostOwned belong to the host;
 * the filter never reads or writes them. A build with 8-byte pointers keeps
 * every field, its order and its meaning (offsets then follow the compiler).
 */
#ifndef XWD_FILTER_H
#define XWD_FILTER_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of every export and host callback. On 32-bit Windows
 * this is stdcall and the DLL's .def file keeps the names undecorated. */
#if defined(_WIN32) && !defined(_WIN64)
#define XWD_CALL __stdcall
#else
#define XWD_CALL
#endif

/* Export attribute for a symbol of one of the two libraries. A 32-bit
 * Windows DLL takes its exports from its .def file alone: dllexport would
 * add the decorated "name@N" beside every plain name. */
#if defined(_WIN32) && !defined(_WIN64)
#define XWD_EXPORT_ATTR
#elif defined(_WIN32)
#define XWD_EXPORT_ATTR __declspec(dllexport)
#else
#define XWD_EXPORT_ATTR __attribute__((visibility("default")))
#endif

#if defined(XWD_BUILDING_FILTER)
#define FLT_API XWD_EXPORT_ATTR
#else
#define FLT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------ */

#define FLT_SUCCESS 1
#define FLT_ERR_NO_MEMORY (-1)
#define FLT_ERR_FILE_WRITE (-5)
#define FLT_ERR_FILE_READ (-7)
#define FLT_ERR_NO_FILE_NAME (-8)
#define FLT_ERR_BAD_FORMAT (-9)
#define FLT_ERR_FILE_OPEN (-10)
#define FLT_ERR_NULL_BUFFER (-13)
#define FLT_ERR_FILE_CREATE (-14)
#define FLT_ERR_SAVE_FORMAT (-16)
#define FLT_ERR_BITS_PER_PIXEL (-27)

/* Format codes by which the host names the variants. */
#define FLT_FORMAT_X11 133
#define FLT_FORMAT_X10 132
#define FLT_FORMAT_X10_ALT 113 /* accepted by saves as X10 */

/* Row flags handed to rowCallback. */
#define FLT_ROW_FLAGS 0x23
#define FLT_ROW_FIRST 0x04
#define FLT_ROW_LAST 0x08

/* The bit a save sets in FilterSaveRequest.flags. */
#define FLT_SAVE_FLAG 0x1000u

/* rowOrder value for which a save fetches rows from the highest index down. */
#define FLT_ROW_ORDER_BOTTOM_UP 4

/* ---- Shared records ---------------------------------------------------- */

typedef int32_t KernelFile; /* -1 = no file */

/* One palette colour: blue, green, red, reserved. */
typedef struct ColorQuad {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
} ColorQuad;

typedef struct HostBitmap {
    uint8_t hostOwned0[12];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
    uint8_t hostOwned1[20];
    int32_t rowOrder;
} HostBitmap;

typedef struct HostPalette {
    uint8_t hostOwned0[8];
    ColorQuad colors[256]; /* at least 2^bitsPerPixel for depths up to 8 */
} HostPalette;

typedef struct FilterInfo {
    uint8_t hostOwned0[4];
    int32_t format;
    uint8_t hostOwned1[1024];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint8_t hostOwned2[4];
    int32_t imageSize;
    uint16_t compression[20]; /* UTF-16, NUL-terminated */
    int32_t fixedOne1;
    int32_t fixedOne2;
} FilterInfo;

typedef struct FilterInfoRequest {
    uint8_t hostOwned0[8];
    KernelFile fileHandle;
    FilterInfo* info;
} FilterInfoRequest;

/* ---- Host callbacks ---------------------------------------------------- */

/* rowCallback: one call per row, in file order. rowBuffer holds the row
 * (the pixels the probe's depth gives, see docs/host.md) and may be a
 * different pointer from one row to the next; it is valid only during the
 * call, so copy what you keep. It holds at least the delivered row and, when
 * the bitmap's bytesPerLine is longer by at most 4096 bytes, bytesPerLine
 * bytes (padding past the row: the file's own, then zeros); a host with a
 * longer stride reads only the delivered row. Return 1 to go on; anything
 * else ends the load with it. */
typedef int32_t(XWD_CALL* RowCallback)(void* hostContext, HostBitmap* bitmap, uint8_t* rowBuffer,
                                       int32_t rowFlags, int32_t rowIndex, int32_t lineCount,
                                       void* userData);

typedef int32_t(XWD_CALL* PrepareCallback)(HostBitmap* bitmap, HostBitmap** convertedBitmap,
                                           int32_t targetBitsPerPixel, uint32_t* flags,
                                           uint8_t** rowBuffer, int32_t one, void* convertParam1,
                                           void* convertParam2, HostPalette** palette);

typedef int32_t(XWD_CALL* ReleaseCallback)(HostBitmap* bitmap, HostBitmap** convertedBitmap,
                                           uint32_t* flags, uint8_t** rowBuffer,
                                           HostPalette** palette);

/* fetchRowCallback: one call per row. rowBuffer is always the buffer
 * prepareCallback handed out, every row; put row rowIndex of the converted
 * bitmap there (its bytesPerLine bytes; the buffer may be used as scratch
 * meanwhile) and return 1. The filter reads the buffer only after a result
 * of 1, and never writes into it. */
typedef int32_t(XWD_CALL* FetchRowCallback)(HostBitmap* bitmap, HostBitmap* convertedBitmap,
                                            uint8_t* rowBuffer, int32_t rowIndex, int32_t one,
                                            uint32_t flags, void* convertParam1,
                                            void* convertParam2, HostPalette* palette);

typedef struct FilterLoadRequest {
    const uint16_t* fileName; /* UTF-16, NUL-terminated */
    HostBitmap* bitmap;
    uint8_t hostOwned0[4];
    RowCallback rowCallback;
    void* userData;
    uint8_t hostOwned1[36];
    void* hostContext;
} FilterLoadRequest;

typedef struct FilterSaveRequest {
    const uint16_t* fileName; /* UTF-16, NUL-terminated */
    HostBitmap* bitmap;
    int32_t bitsPerPixel;
    int32_t formatCode;
    uint32_t flags;
    void* convertParam1;
    void* convertParam2;
    uint8_t hostOwned0[848];
    PrepareCallback prepareCallback;
    ReleaseCallback releaseCallback;
    FetchRowCallback fetchRowCallback;
} FilterSaveRequest;

/* ---- Exports ----------------------------------------------------------- */

FLT_API int32_t XWD_CALL fltInfo(FilterInfoRequest* request);
FLT_API int32_t XWD_CALL fltLoad(FilterLoadRequest* request);
FLT_API int32_t XWD_CALL fltSave(FilterSaveRequest* request);

/* Pointer types for hosts that find the exports at run time. */
typedef int32_t(XWD_CALL* FltInfoFn)(FilterInfoRequest*);
typedef int32_t(XWD_CALL* FltLoadFn)(FilterLoadRequest*);
typedef int32_t(XWD_CALL* FltSaveFn)(FilterSaveRequest*);

/* ---- Extension: deep channels ------------------------------------------
 * An export of its own, which a host looks up by name and calls only when it
 * wants channels wider than 8 bits; a host that does not look, or finds no
 * such export (an older filter), loads with fltLoad and sees exactly its
 * rows. fltLoadDeep(request, FLT_CHANNELS_8) is fltLoad. With
 * FLT_CHANNELS_16, the pixels of an X11 image deeper than 8 bits come as
 * 48-bit pixels: blue, green, red, each a 16-bit little-endian value, the
 * file's channel widened by bit repetition (a 10-bit v is v << 6 | v >> 4)
 * or, for DirectColor through its colormap, the entry's 16-bit component;
 * rows are width x 6 bytes padded to 32 bits. Index pictures (depth 8 or
 * less, every X10 file) come as from fltLoad. Any other channelBits is
 * FLT_ERR_BITS_PER_PIXEL before anything is opened. */
#define FLT_CHANNELS_8 8
#define FLT_CHANNELS_16 16
#define FLT_DEEP_ROW_BITS 48 /* bits a pixel of a deep image's rows under FLT_CHANNELS_16 */
FLT_API int32_t XWD_CALL fltLoadDeep(FilterLoadRequest* request, int32_t channelBits);
typedef int32_t(XWD_CALL* FltLoadDeepFn)(FilterLoadRequest*, int32_t);

#ifdef __cplusplus
}
#endif

/* ---- Layout of the 32-bit interface ------------------------------------ */

#ifdef __cplusplus
#define XWD_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define XWD_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

XWD_STATIC_ASSERT(sizeof(ColorQuad) == 4, "ColorQuad is 4 bytes");
XWD_STATIC_ASSERT(offsetof(HostBitmap, width) == 12, "HostBitmap.width");
XWD_STATIC_ASSERT(offsetof(HostBitmap, height) == 16, "HostBitmap.height");
XWD_STATIC_ASSERT(offsetof(HostBitmap, bitsPerPixel) == 20, "HostBitmap.bitsPerPixel");
XWD_STATIC_ASSERT(offsetof(HostBitmap, bytesPerLine) == 24, "HostBitmap.bytesPerLine");
XWD_STATIC_ASSERT(offsetof(HostBitmap, rowOrder) == 48, "HostBitmap.rowOrder");
XWD_STATIC_ASSERT(offsetof(HostPalette, colors) == 8, "HostPalette.colors");
XWD_STATIC_ASSERT(offsetof(FilterInfo, format) == 4, "FilterInfo.format");
XWD_STATIC_ASSERT(offsetof(FilterInfo, width) == 1032, "FilterInfo.width");
XWD_STATIC_ASSERT(offsetof(FilterInfo, height) == 1036, "FilterInfo.height");
XWD_STATIC_ASSERT(offsetof(FilterInfo, bitsPerPixel) == 1040, "FilterInfo.bitsPerPixel");
XWD_STATIC_ASSERT(offsetof(FilterInfo, imageSize) == 1048, "FilterInfo.imageSize");
XWD_STATIC_ASSERT(offsetof(FilterInfo, compression) == 1052, "FilterInfo.compression");
XWD_STATIC_ASSERT(offsetof(FilterInfo, fixedOne1) == 1092, "FilterInfo.fixedOne1");
XWD_STATIC_ASSERT(offsetof(FilterInfo, fixedOne2) == 1096, "FilterInfo.fixedOne2");
XWD_STATIC_ASSERT(offsetof(FilterInfoRequest, fileHandle) == 8, "FilterInfoRequest.fileHandle");

#if UINTPTR_MAX == 0xFFFFFFFFu
XWD_STATIC_ASSERT(offsetof(FilterInfoRequest, info) == 12, "FilterInfoRequest.info");
XWD_STATIC_ASSERT(offsetof(FilterLoadRequest, fileName) == 0, "FilterLoadRequest.fileName");
XWD_STATIC_ASSERT(offsetof(FilterLoadRequest, bitmap) == 4, "FilterLoadRequest.bitmap");
XWD_STATIC_ASSERT(offsetof(FilterLoadRequest, rowCallback) == 12, "FilterLoadRequest.rowCallback");
XWD_STATIC_ASSERT(offsetof(FilterLoadRequest, userData) == 16, "FilterLoadRequest.userData");
XWD_STATIC_ASSERT(offsetof(FilterLoadRequest, hostContext) == 56, "FilterLoadRequest.hostContext");
XWD_STATIC_ASSERT(offsetof(FilterSaveRequest, bitmap) == 4, "FilterSaveRequest.bitmap");
XWD_STATIC_ASSERT(offsetof(FilterSaveRequest, bitsPerPixel) == 8, "FilterSaveRequest.bitsPerPixel");
XWD_STATIC_ASSERT(offsetof(FilterSaveRequest, formatCode) == 12, "FilterSaveRequest.formatCode");
XWD_STATIC_ASSERT(offsetof(FilterSaveRequest, flags) == 16, "FilterSaveRequest.flags");
XWD_STATIC_ASSERT(offsetof(FilterSaveRequest, convertParam1) == 20, "FilterSaveRequest.convertParam1");
XWD_STATIC_ASSERT(offsetof(FilterSaveRequest, convertParam2) == 24, "FilterSaveRequest.convertParam2");
XWD_STATIC_ASSERT(offsetof(FilterSaveRequest, prepareCallback) == 876, "FilterSaveRequest.prepareCallback");
XWD_STATIC_ASSERT(offsetof(FilterSaveRequest, releaseCallback) == 880, "FilterSaveRequest.releaseCallback");
XWD_STATIC_ASSERT(offsetof(FilterSaveRequest, fetchRowCallback) == 884, "FilterSaveRequest.fetchRowCallback");
#endif

#endif /* XWD_FILTER_H */
