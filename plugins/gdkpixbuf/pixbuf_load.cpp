// Reading an XWD file into a GdkPixbuf through the filter. See pixbuf_load.h.
//
// Each row the filter delivers is decoded by the host's row decoder
// (rows.h) straight into the pixbuf's RGB bytes, so nothing but the pixbuf
// holds the picture.

#include "pixbuf_load.h"

#include "host.h"
#include "linked_filter.h"

#include <cstring>

namespace xwdgdk {

namespace {

// Tells the caller about the rows decoded since it last heard. Rows go out
// in strips of about 256 KiB of pixels, as a signal for every row of a large
// picture costs more than decoding it.
constexpr int kBytesPerUpdate = 256 * 1024;

// Each row decoded straight into the pixbuf's RGB bytes.
class PixbufRows {
public:
    PixbufRows(GdkPixbuf* pixbuf, const LoadCallbacks& callbacks)
        : pixbuf_(pixbuf),
          pixels_(gdk_pixbuf_get_pixels(pixbuf)),
          rowstride_(gdk_pixbuf_get_rowstride(pixbuf)),
          width_(gdk_pixbuf_get_width(pixbuf)),
          height_(gdk_pixbuf_get_height(pixbuf)),
          rowsPerUpdate_(rowstride_ >= kBytesPerUpdate ? 1 : kBytesPerUpdate / rowstride_),
          callbacks_(callbacks) {}

    bool begin(const host::RowDecoder&) { return true; }
    bool row(int32_t y, const uint8_t* pixels, const host::RowDecoder& decoder) {
        decoder.decodeRgb(pixels, width_, pixels_ + static_cast<size_t>(y) * static_cast<size_t>(rowstride_));
        rowsDone_ = y + 1;
        if (rowsDone_ - rowsReported_ >= rowsPerUpdate_ || rowsDone_ == height_) reportRows();
        return true;
    }

    void reportRows() {
        if (callbacks_.updated && rowsDone_ > rowsReported_)
            callbacks_.updated(pixbuf_, 0, rowsReported_, width_, rowsDone_ - rowsReported_, callbacks_.userData);
        rowsReported_ = rowsDone_;
    }

private:
    GdkPixbuf* pixbuf_;
    guchar* pixels_;
    int rowstride_;
    int32_t width_, height_;
    int32_t rowsPerUpdate_;
    const LoadCallbacks& callbacks_;
    int32_t rowsDone_ = 0;
    int32_t rowsReported_ = 0;  // rows the updated callback has had
};

}  // namespace

gboolean loadFile(const host::Filter& filter, const char* path, const host::LoadPlan& plan,
                  const LoadCallbacks& callbacks, GdkPixbuf** pixbuf, GError** error) {
    *pixbuf = nullptr;
    const FilterInfo& info = plan.info;
    if (callbacks.size) {
        int width = info.width, height = info.height;
        callbacks.size(&width, &height, callbacks.userData);
        if (width == 0 || height == 0) return TRUE;  // the caller wanted the size only
    }
    const int32_t refused = host::checkPlan(plan);
    if (refused != FLT_SUCCESS) {
        setStatusError(error, refused, true);
        return FALSE;
    }

    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, info.width, info.height);
    if (!picture) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "Not enough memory for an XWD picture of %d × %d pixels", info.width, info.height);
        return FALSE;
    }
    if (callbacks.prepared) callbacks.prepared(picture, nullptr, callbacks.userData);
    PixbufRows rows(picture, callbacks);
    const int32_t status = host::streamLoad(filter, path, plan, host::rowTargetOf(rows)).status;
    rows.reportRows();  // what a failed load did decode is shown too
    if (status != FLT_SUCCESS) {
        setStatusError(error, status, true);
        g_object_unref(picture);
        return FALSE;
    }
    *pixbuf = picture;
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

void setBytesError(GError** error, const host::NamedBytes& bytes) {
    if (bytes.readFailed()) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "Cannot read the XWD file");
        return;
    }
    const GdkPixbufError code = bytes.outOfRoom() ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_FAILED;
    g_set_error(error, GDK_PIXBUF_ERROR, code, "Cannot keep the XWD file's bytes: %s", bytes.errorWords().c_str());
}

}  // namespace xwdgdk
