// pixbuf_save.h - a GdkPixbuf written as a 24-bit X11 XWD file through the
// filter's save (io-xwd.cpp's save_to_callback).
#ifndef XWD_GDKPIXBUF_PIXBUF_SAVE_H
#define XWD_GDKPIXBUF_PIXBUF_SAVE_H

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace xwdgdk {

// Saves an 8-bit RGB or RGBA pixbuf (alpha is dropped, the colours kept as
// they are) as a 24-bit X11 file, whose bytes go to `saveFunc` in pieces.
// The file is made in a memory file first, so a failed save hands
// `saveFunc` nothing.
gboolean savePixbuf(GdkPixbuf* pixbuf, GdkPixbufSaveFunc saveFunc, gpointer userData, GError** error);

}  // namespace xwdgdk

#endif  // XWD_GDKPIXBUF_PIXBUF_SAVE_H
