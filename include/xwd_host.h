/*
 * xwd_host.h - what a host of the XWD filter needs beside the filter's own
 * records: loading the filter, file names as the UTF-16 the records carry,
 * words for a status, the size of the rows a load delivers and their pixels
 * as red, green, blue bytes, a streaming load, the signature of a file's
 * first bytes, and the request records laid out with every host-owned span
 * zero. Plain C; the library is libxwdhost, which links the
 * kernel (libxwdkernel).
 *
 *   #include <xwd_host.h>   (with -I<prefix>/include/xwdfilter, as pkg-config
 *                            and the CMake package give it)
 *
 * The palette of a load lands in a KernelPaletteStore registered on the
 * bitmap with kernelSetPaletteStore (xwd_kernel.h), before the first row.
 * Functions added later keep these signatures; nothing here changes the
 * layout of a record.
 */
#ifndef XWD_HOST_API_H
#define XWD_HOST_API_H

#include "xwd_filter.h"
#include "xwd_kernel.h"

#include <stddef.h>
#include <stdint.h>

#if defined(XWD_BUILDING_HOST)
#define XWD_HOST_API XWD_EXPORT_ATTR
#else
#define XWD_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The three exports of a loaded filter library. */
typedef struct XwdHostFilter {
    void* handle;
    FltInfoFn info;
    FltLoadFn load;
    FltSaveFn save;
} XwdHostFilter;

/* Loads the filter library at `path` (UTF-8); with NULL, the library that
 * $XWD_FILTER_LIBRARY names, else the one beside libxwdhost itself (the
 * installed library folder, or a build's bin/). Returns 1, or 0 with the
 * reason in `error` (NUL-terminated, cut to `errorSize` bytes; may be NULL). */
XWD_HOST_API int32_t xwdHostLoadFilter(const char* path, XwdHostFilter* filter, char* error, size_t errorSize);
XWD_HOST_API void xwdHostUnloadFilter(XwdHostFilter* filter);

/* Words for a status code: "file ends early" for FLT_ERR_FILE_READ. */
XWD_HOST_API const char* xwdHostStatusText(int32_t status);

/* A file name (UTF-8 on Windows; on POSIX any bytes, kept losslessly) as the
 * NUL-terminated UTF-16 the records carry, into `out` of `capacity` units.
 * Returns the units written before the NUL, or -1 when they do not fit. */
XWD_HOST_API int32_t xwdHostFileName(const char* name, uint16_t* out, size_t capacity);

/* Opens `path` through the kernel and runs the filter's probe on it;
 * FLT_ERR_FILE_OPEN when the file does not open. */
XWD_HOST_API int32_t xwdHostProbe(const XwdHostFilter* filter, const char* path, FilterInfo* info);

/* The bits per pixel of the rows a load delivers, from the probe: the
 * depth, except that depth 24 comes as 32-bit pixels when the image holds
 * 4 bytes a pixel, and other depths round up to 1, 4, 8, 16, 24 or 32. */
XWD_HOST_API int32_t xwdHostRowBits(const FilterInfo* info);
/* Bytes of a row of `width` pixels of `bitsPerPixel`, padded to 32 bits:
 * the bytesPerLine to give a load's bitmap; -1 past INT32_MAX. */
XWD_HOST_API int32_t xwdHostRowBytes(int32_t width, int32_t bitsPerPixel);

/* One delivered row of the image the probe described, as width red, green,
 * blue triples in `rgb` (3 x width bytes): indexes through the palette the
 * load attached (black past its size; an even grey ramp when it is empty or
 * `palette` is null, as for a file that carried none), 16-bit pixels as
 * 5-6-5 (5-5-5 at depth 15) widened by bit replication, 24 and 32-bit
 * pixels from their blue, green, red bytes. The same decoding as the host
 * library's own loads. Returns 1, or 0 for a pixel size no load delivers. */
XWD_HOST_API int32_t xwdHostDecodeRow(const FilterInfo* info, const uint8_t* row, const KernelPaletteStore* palette,
                                      uint8_t* rgb);

/* ---- Streaming loads ----
 * The one way the programs of this package load: plan the load (the probe
 * and the file's size), then stream it into a callback of the host's that
 * keeps the rows. The stream refuses a picture of no pixels and, when the
 * size is known, a file too short for its pixels' least bits (one a pixel in
 * an X11 XYBitmap, else the depth) before anything is allocated; it makes
 * the bitmap record and the palette store, hands over rows 0 to height - 1
 * in order, each once, and fails a load that ends without every row. */

/* What a load is sized by. */
typedef struct XwdHostLoadPlan {
    FilterInfo info;   /* the probe's */
    int32_t rowBits;   /* bits a pixel of the delivered rows (xwdHostRowBits) */
    int32_t rowBytes;  /* bytes of a delivered row, padded to 32 bits */
    int64_t fileBytes; /* the file's size; -1 when unknown (no size check) */
    int32_t xyBitmap;  /* 1 for an X11 XYBitmap (one stored bit a pixel) */
} XwdHostLoadPlan;

/* The status of a load the row callback stopped. */
#define XWD_HOST_STOPPED 0

/* Probes the file at `path` (UTF-8), of `fileBytes` bytes (-1: unknown),
 * and reads its stored header for the pixel format: FLT_SUCCESS, the probe's
 * failure, or FLT_ERR_BAD_FORMAT for a picture of no pixels. */
XWD_HOST_API int32_t xwdHostPlanLoad(const XwdHostFilter* filter, const char* path, int64_t fileBytes,
                                     XwdHostLoadPlan* plan);

/* Gets row `y` of the load (plan->rowBits-bit pixels, as xwdHostDecodeRow
 * takes them) and the palette the load attached (filled before row 0, the
 * same store for every row). Returns 1 to go on, 0 to stop the load. */
typedef int32_t (*XwdHostRowFn)(void* context, int32_t y, const uint8_t* row, const KernelPaletteStore* palette);

/* Streams the planned load of `path` into `row`: FLT_SUCCESS once every row
 * came; the size refusals (FLT_ERR_BAD_FORMAT, FLT_ERR_FILE_READ), the
 * filter's failure, FLT_ERR_BAD_FORMAT for a row out of order,
 * FLT_ERR_FILE_READ for rows missing, or XWD_HOST_STOPPED. `rows` (may be
 * NULL) gets the rows the callback took. */
XWD_HOST_API int32_t xwdHostStreamLoad(const XwdHostFilter* filter, const char* path, const XwdHostLoadPlan* plan,
                                       XwdHostRowFn row, void* context, int32_t* rows);

/* What the first `size` bytes of a file say: FLT_FORMAT_X11 (file_version
 * 7, header_size at least 100), FLT_FORMAT_X10 (6, at least 40) or 0, in
 * the byte order that gives one (big-endian tried first). `bigEndian` and
 * `headerSize` (either may be NULL) get the rest. The filter reads
 * big-endian headers only. */
XWD_HOST_API int32_t xwdHostSignature(const uint8_t* bytes, size_t size, int32_t* bigEndian, uint32_t* headerSize);

/* The records, every field the filter reads set from the arguments and
 * every host-owned span zero. `context` travels as both hostContext and
 * userData of the row callback. */
XWD_HOST_API HostBitmap xwdHostBitmap(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t bytesPerLine);
XWD_HOST_API FilterInfoRequest xwdHostInfoRequest(KernelFile file, FilterInfo* info);
XWD_HOST_API FilterLoadRequest xwdHostLoadRequest(const uint16_t* fileName, HostBitmap* bitmap,
                                                  RowCallback rowCallback, void* context);
XWD_HOST_API FilterSaveRequest xwdHostSaveRequest(const uint16_t* fileName, HostBitmap* bitmap,
                                                  int32_t bitsPerPixel, int32_t formatCode, PrepareCallback prepare,
                                                  ReleaseCallback release, FetchRowCallback fetchRow,
                                                  void* convertParam1, void* convertParam2);

/* ---- Whole pictures in one call ----
 * For bindings (the Python package): a load or a save is one foreign call,
 * with no callback into the caller, so an interpreter can let other threads
 * run while the filter works. */

/* What xwdHostLoadPixels writes for each row. */
#define XWD_HOST_PIXELS_ROWS 0    /* the row as delivered (plan->rowBits bits a pixel), without its padding */
#define XWD_HOST_PIXELS_INDEXES 1 /* palette pictures (row bits 1, 4, 8): one byte an index */
#define XWD_HOST_PIXELS_RGB 2     /* red, green, blue bytes, decoded as xwdHostDecodeRow does */
#define XWD_HOST_PIXELS_PALETTE 3 /* nothing: the load stops once the palette is attached */

/* The planned load (xwdHostPlanLoad) of `path` as a streaming load does it
 * (the same refusals), into `pixels`: plan->info.height rows, `stride` bytes
 * apart, each holding one row in `layout`. For a palette picture `colours`
 * (may be NULL; 768 bytes) gets the colour of each of its 2^rowBits indexes
 * as red, green, blue bytes, as xwdHostDecodeRow shows them (a grey ramp
 * when the file had no colormap, black past its colours), before any row.
 * With XWD_HOST_PIXELS_PALETTE, `pixels` may be NULL and the load stops
 * there: FLT_SUCCESS. Returns the stream's status; FLT_ERR_NULL_BUFFER when
 * `pixels` is NULL or `stride` is shorter than a row, FLT_ERR_BAD_FORMAT for
 * a layout the picture has not (indexes of a colour picture). */
XWD_HOST_API int32_t xwdHostLoadPixels(const XwdHostFilter* filter, const char* path, const XwdHostLoadPlan* plan,
                                       int32_t layout, uint8_t* pixels, int64_t stride, uint8_t* colours);

/* Saves width x height red, green, blue pixels (rows `stride` bytes apart)
 * as an XWD file at `path` in `formatCode` (FLT_FORMAT_X11 or
 * FLT_FORMAT_X10) at `depth` bits a pixel, with the colour decisions of
 * xwdconv's saves: 0 chooses the depth by the colours (1 black and white,
 * 8 grey or up to 256 colours, else 24; 8 for X10), depths up to 8 take the
 * picture's own palette when its colours fit, else a palette made for the
 * picture at 4 and 8 bits, black and white by luminance at 1, dithered
 * (Floyd-Steinberg). Returns the save's status (FLT_ERR_NULL_BUFFER for no
 * pixels or a short stride, FLT_ERR_BAD_FORMAT for an empty size). */
XWD_HOST_API int32_t xwdHostSaveRgb(const XwdHostFilter* filter, const char* path, int32_t width, int32_t height,
                                    const uint8_t* rgb, int64_t stride, int32_t depth, int32_t formatCode);

/* How a save at 1, 4 or 8 bits shows a picture with more colours than the
 * depth holds (xwdHostSaveRgbDither). */
#define XWD_HOST_DITHER_FLOYD_STEINBERG 0 /* error diffusion: areas keep their colour */
#define XWD_HOST_DITHER_NONE 1            /* each pixel's nearest colour */

/* xwdHostSaveRgb with the dithering named: FLT_ERR_BAD_FORMAT for another
 * value. */
XWD_HOST_API int32_t xwdHostSaveRgbDither(const XwdHostFilter* filter, const char* path, int32_t width,
                                          int32_t height, const uint8_t* rgb, int64_t stride, int32_t depth,
                                          int32_t formatCode, int32_t dither);

#ifdef __cplusplus
}
#endif

#endif /* XWD_HOST_API_H */
