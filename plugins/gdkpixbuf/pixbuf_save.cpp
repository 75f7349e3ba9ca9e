// Saving a GdkPixbuf through the filter. See pixbuf_save.h.

#include "pixbuf_save.h"

#include "host.h"
#include "linked_filter.h"
#include "pixbuf_load.h"

#include <string>

namespace xwdgdk {

namespace {

// The pixbuf as the host's 24-bit image: blue, green, red.
bool imageFromPixbuf(GdkPixbuf* pixbuf, host::Image* image) {
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // Other layouts are refused before the image is allocated, so the copy below can count on one
    // byte per sample and 3 or 4 bytes per pixel.
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        (channels != 3 && channels != 4))
        return false;
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image->allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        // Rows are found through the rowstride because they may end in padding. The product is
        // taken in size_t: 40,000 rows of 60,000 bytes make 2,400,000,000, more than a 32-bit int
        // holds.
        const guchar* in = pixels + static_cast<size_t>(y) * static_cast<size_t>(rowstride);
        uint8_t* out = image->row(y);
        // Stepping the input by `channels` passes over a fourth byte, so alpha is dropped, not
        // blended: RGBA 255, 0, 0, 128 is stored as 0, 0, 255.
        for (int x = 0; x < width; ++x, in += channels, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return true;
}

struct SaveOptions {
    int32_t depth = 24;
    host::Dither dither = host::Dither::FloydSteinberg;
};

// The options savePixbuf reads; false with a GDK_PIXBUF_ERROR_BAD_OPTION
// for a value it cannot take.
bool readOptions(gchar** keys, gchar** values, SaveOptions* options, GError** error) {
    // Unknown keys are ignored, and a repeated key takes its last value. A null value reads as an
    // empty string, which both known keys refuse.
    for (size_t i = 0; keys && values && keys[i]; ++i) {
        const std::string key = keys[i], value = values[i] ? values[i] : "";
        if (key == "depth") {
            const int32_t depths[] = {1, 4, 8, 16, 24, 32};
            // Zero marks "no match yet". The comparison is of exact text, so "8" gives 8 while
            // "08" leaves 0 and is refused.
            options->depth = 0;
            for (int32_t depth : depths)
                if (value == std::to_string(depth)) options->depth = depth;
            if (options->depth == 0) {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                            "XWD depth must be 1, 4, 8, 16, 24 or 32, not '%s'", value.c_str());
                return false;
            }
        } else if (key == "dither") {
            if (value == "floyd-steinberg") options->dither = host::Dither::FloydSteinberg;
            else if (value == "none") options->dither = host::Dither::None;
            else {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                            "XWD dither must be floyd-steinberg or none, not '%s'", value.c_str());
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// These names must stay in step with the keys readOptions handles; a null key is simply not an
// option.
bool isSaveOption(const char* key) {
    return key && (std::string(key) == "depth" || std::string(key) == "dither");
}

gboolean savePixbuf(GdkPixbuf* pixbuf, GdkPixbufSaveFunc saveFunc, gpointer userData, gchar** keys, gchar** values,
                    GError** error) {
    SaveOptions options;
    // Options come first, so a bad value fails before any pixels are copied.
    if (!readOptions(keys, values, &options, error)) return FALSE;
    host::Image image;
    if (!imageFromPixbuf(pixbuf, &image)) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                            "XWD files are saved from 8-bit RGB or RGBA pictures only");
        return FALSE;
    }
    // Must outlive both the save, which writes to it by name, and sendTo, which reads the result
    // back.
    host::NamedBytes file;
    if (!file.inMemory()) {
        setBytesError(error, file);
        return FALSE;
    }
    const int32_t status =
        host::save(xwdplugins::linkedFilter(), file.name(), image, options.depth, FLT_FORMAT_X11, options.dither);
    if (status != FLT_SUCCESS) {
        g_set_error(error, GDK_PIXBUF_ERROR,
                    status == FLT_ERR_NO_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_FAILED,
                    "Cannot save the XWD file: %s (status %d)", host::statusText(status), static_cast<int>(status));
        return FALSE;
    }
    // The bytes go to saveFunc in pieces; one that refuses sets `error` itself.
    bool refused = false;
    // A false result has two causes, and `refused` tells them apart: saveFunc turned a piece down,
    // or the read itself failed.
    const bool sent = file.sendTo([&](const char* data, size_t size) {
        refused = !saveFunc(data, static_cast<gsize>(size), error, userData);
        return !refused;
    });
    // Only the read failure is reported here, since a GError that saveFunc has already set must
    // not be set again.
    if (!sent && !refused)
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "Cannot read back the XWD file");
    return sent ? TRUE : FALSE;
}

}  // namespace xwdgdk
