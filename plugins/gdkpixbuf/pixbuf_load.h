// pixbuf_load.h - an XWD file, reached by name, read into a GdkPixbuf
// through the filter: the probe, the pixbuf, and each row converted to RGB
// as the filter delivers it. Shared by the module's one-shot and
// incremental loads (io-xwd.cpp).
#ifndef XWD_GDKPIXBUF_PIXBUF_LOAD_H
#define XWD_GDKPIXBUF_PIXBUF_LOAD_H

#include <gdk-pixbuf/gdk-pixbuf.h>  // with GDK_PIXBUF_ENABLE_BACKEND, for the module types

#include <cstdint>

#include "host.h"
#include "xwd_filter.h"

namespace xwdgdk {

// What the loader tells its caller as the load goes, any of them null.
struct LoadCallbacks {
    GdkPixbufModuleSizeFunc size = nullptr;
    GdkPixbufModulePreparedFunc prepared = nullptr;
    GdkPixbufModuleUpdatedFunc updated = nullptr;
    gpointer userData = nullptr;
};

// Reads the file at `path`, planned as `plan` (xwdplugins::planPicture,
// its fileBytes the file's size), into a new RGB pixbuf through `filter`. The size callback comes first; when it
// asks for no pixels (a width or height of 0, as a caller that only wants
// the size does) nothing is decoded and *pixbuf stays null with TRUE.
// Otherwise `prepared` follows once the pixbuf exists and `updated` as
// strips of rows are decoded. On failure returns FALSE with `error` set and no pixbuf.
gboolean loadFile(const host::Filter& filter, const char* path, const host::LoadPlan& plan,
                  const LoadCallbacks& callbacks, GdkPixbuf** pixbuf, GError** error);

// Sets `error` for a failed probe or load, in words a user reads: the
// status says why, `looksLikeXwd` (the first bytes carry a header the
// filter reads: xwdplugins::hasXwdSignature) tells a damaged XWD file
// from another kind of file.
void setStatusError(GError** error, int32_t status, bool looksLikeXwd);

// Sets `error` for bytes that could not be kept (host/byte_name.h).
void setBytesError(GError** error, const host::NamedBytes& bytes);

}  // namespace xwdgdk

#endif  // XWD_GDKPIXBUF_PIXBUF_LOAD_H
