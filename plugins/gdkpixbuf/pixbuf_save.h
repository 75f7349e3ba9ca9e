// pixbuf_save.h - a GdkPixbuf written as an X11 XWD file through the
// filter's save (io-xwd.cpp's save_to_callback), 24-bit unless the save's
// options ask for another depth.
#ifndef XWD_GDKPIXBUF_PIXBUF_SAVE_H
#define XWD_GDKPIXBUF_PIXBUF_SAVE_H

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace xwdgdk {

// Saves an 8-bit RGB or RGBA pixbuf (alpha is dropped, the colours kept as
// they are) as an X11 file, whose bytes go to `saveFunc` in pieces. The
// options (null-ended `keys` and their `values`, either may be null):
// "depth" 1, 4, 8, 16, 24 (the default) or 32 bits per pixel, and "dither"
// "floyd-steinberg" (the default) or "none": how 1, 4 and 8 bits show a
// picture with more colours than they hold (the host's save decides, as
// for xwdconv). Other keys are ignored. The file is made in a memory file
// first, so a failed save hands `saveFunc` nothing.
gboolean savePixbuf(GdkPixbuf* pixbuf, GdkPixbufSaveFunc saveFunc, gpointer userData, gchar** keys, gchar** values,
                    GError** error);

// Whether `key` is one of the options savePixbuf reads.
bool isSaveOption(const char* key);

}  // namespace xwdgdk

#endif  // XWD_GDKPIXBUF_PIXBUF_SAVE_H
