// Reading an XWD file into a GdkPixbuf through the filter. See pixbuf_load.h.
//
// Each row the filter delivers is decoded by the host's row decoder
// (rows.h) straight into the pixbuf's RGB bytes, so nothing but the pixbuf
// holds the picture.

#include "pixbuf_load.h"

#include "host.h"
#include "rows.h"
#include "linked_filter.h"
#include "xwd_checks.h"

#include <cstring>
#include <optional>

namespace xwdgdk {

namespace {

struct RowTarget {
    GdkPixbuf* pixbuf = nullptr;
    guchar* pixels = nullptr;
    int rowstride = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBits = 0;
    int32_t depth = 0;
    KernelPaletteStore palette = {};
    std::optional<host::RowDecoder> decoder;  // made at the first row, once the palette is attached
    int32_t rowsDone = 0;
    int32_t rowsReported = 0;  // rows the updated callback has had
    int32_t rowsPerUpdate = 1;
    const LoadCallbacks* callbacks = nullptr;
};

// Tells the caller about the rows decoded since it last heard. Rows go out
// in strips of about 256 KiB of pixels, as a signal for every row of a large
// picture costs more than decoding it.
constexpr int kBytesPerUpdate = 256 * 1024;

void reportRows(RowTarget& t) {
    const LoadCallbacks& c = *t.callbacks;
    if (c.updated && t.rowsDone > t.rowsReported)
        c.updated(t.pixbuf, 0, t.rowsReported, t.width, t.rowsDone - t.rowsReported, c.userData);
    t.rowsReported = t.rowsDone;
}

int32_t XWD_CALL receiveRow(void* hostContext, HostBitmap*, uint8_t* rowBuffer, int32_t, int32_t rowIndex, int32_t,
                            void*) {
    RowTarget& t = *static_cast<RowTarget*>(hostContext);
    // Rows come top first, each once; anything else is not a picture we can show.
    if (rowIndex != t.rowsDone || rowIndex >= t.height) return FLT_ERR_BAD_FORMAT;
    if (!t.decoder) t.decoder.emplace(t.rowBits, t.depth, t.palette);
    t.decoder->decodeRgb(rowBuffer, t.width, t.pixels + static_cast<size_t>(rowIndex) * static_cast<size_t>(t.rowstride));
    ++t.rowsDone;
    if (t.rowsDone - t.rowsReported >= t.rowsPerUpdate || t.rowsDone == t.height) reportRows(t);
    return 1;
}

}  // namespace

gboolean loadFile(const char* path, uint64_t fileBytes, const FilterInfo& info, const LoadCallbacks& callbacks,
                  GdkPixbuf** pixbuf, GError** error) {
    *pixbuf = nullptr;
    int width = info.width, height = info.height;
    if (callbacks.size) callbacks.size(&width, &height, callbacks.userData);
    if (width == 0 || height == 0) return TRUE;  // the caller wanted the size only
    if (!xwdplugins::fileCanHoldPicture(info, fileBytes)) {
        setStatusError(error, FLT_ERR_FILE_READ, true);
        return FALSE;
    }

    RowTarget t;
    t.pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, info.width, info.height);
    if (!t.pixbuf) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "Not enough memory for an XWD picture of %d × %d pixels", info.width, info.height);
        return FALSE;
    }
    t.pixels = gdk_pixbuf_get_pixels(t.pixbuf);
    t.rowstride = gdk_pixbuf_get_rowstride(t.pixbuf);
    t.width = info.width;
    t.height = info.height;
    t.rowBits = host::rowBitsFromInfo(info);
    t.depth = info.bitsPerPixel;
    t.callbacks = &callbacks;
    t.rowsPerUpdate = t.rowstride >= kBytesPerUpdate ? 1 : kBytesPerUpdate / t.rowstride;
    if (callbacks.prepared) callbacks.prepared(t.pixbuf, nullptr, callbacks.userData);

    HostBitmap bitmap = host::bitmapRecord(t.width, t.height, t.rowBits, host::paddedRowBytes(t.width, t.rowBits));
    kernelSetPaletteStore(&bitmap, &t.palette);
    int32_t status = host::loadRows(xwdplugins::linkedFilter(), path, &bitmap, receiveRow, &t);
    reportRows(t);  // what a failed load did decode is shown too
    if (status == FLT_SUCCESS && t.rowsDone != t.height) status = FLT_ERR_FILE_READ;
    if (status != FLT_SUCCESS) {
        setStatusError(error, status, true);
        g_object_unref(t.pixbuf);
        return FALSE;
    }
    *pixbuf = t.pixbuf;
    return TRUE;
}

void setStatusError(GError** error, int32_t status, bool xwdHeader) {
    switch (status) {
        case FLT_ERR_NO_MEMORY:
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                "Not enough memory to read the XWD file");
            break;
        case FLT_ERR_FILE_READ:
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                                "The XWD file ends before its picture does");
            break;
        case FLT_ERR_BAD_FORMAT:
            if (xwdHeader)
                g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                                    "The XWD file is damaged, or holds a layout this loader does not read");
            else
                g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "Not an XWD file");
            break;
        default:
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "Cannot read the XWD file: %s (status %d)",
                        host::statusText(status), static_cast<int>(status));
            break;
    }
}

void setByteNameError(GError** error, xwdplugins::ByteNameStatus status) {
    const GdkPixbufError code = status == xwdplugins::BYTE_NAME_NO_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                                          : GDK_PIXBUF_ERROR_FAILED;
    g_set_error(error, GDK_PIXBUF_ERROR, code, "Cannot keep the XWD file's bytes: %s",
                xwdplugins::byteNameStatusText(status));
}

}  // namespace xwdgdk
