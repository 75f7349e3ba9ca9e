// io-xwd.cpp - the GdkPixbuf loader module "xwd": X11 (version 7) and X10
// (version 6) window dumps through the filter.
//
// The filter reads files by name. A one-shot load of a regular file hands
// it the file itself (/proc/self/fd/N of the stream GdkPixbuf opened); the
// incremental loader keeps the arriving bytes in a memory file
// (byte_name.h) and probes it as it grows, so the size is known as soon as
// the header and colormap are in, and decodes the picture once the last
// piece is there (the filter reads a whole file in one call). Saving goes
// through fltSave into a memory file whose bytes then go to GdkPixbuf.
//
// Nothing here is process-wide but the filter's exports, and the kernel
// keeps its own state safe across threads: the module says it is
// thread-safe, so programs may load several pictures at once.

#include "linked_filter.h"
#include "pixbuf_load.h"
#include "pixbuf_save.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

using host::NamedBytes;
using xwdgdk::setBytesError;

// Whether the first bytes start an XWD header, to tell a damaged XWD file
// from another kind.
bool looksLikeXwd(const NamedBytes& bytes) {
    uint8_t head[8];
    return bytes.readAt(0, head, sizeof head) == static_cast<long>(sizeof head) &&
           xwdplugins::hasXwdSignature(head, sizeof head);
}

// Probes and reads the bytes, `bytes.size()` of them.
gboolean probeAndLoad(const NamedBytes& bytes, const xwdgdk::LoadCallbacks& callbacks, GdkPixbuf** pixbuf,
                      GError** error) {
    host::LoadPlan plan;
    const int32_t status = xwdplugins::planPicture(bytes.name(), static_cast<int64_t>(bytes.size()), &plan);
    if (status != FLT_SUCCESS) {
        xwdgdk::setStatusError(error, status, looksLikeXwd(bytes));
        return FALSE;
    }
    return xwdgdk::loadFile(xwdplugins::linkedFilter(), bytes.name().c_str(), plan, callbacks, pixbuf, error);
}

// ---- One-shot load -----------------------------------------------------------

GdkPixbuf* loadStream(FILE* f, GError** error) {
    GdkPixbuf* pixbuf = nullptr;
    const int fd = fileno(f);
    struct stat st;
    NamedBytes bytes;
    // A regular file is given to the filter as it is, from its start, where
    // the system names an open file; elsewhere it is copied as a stream is.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        bytes.ofDescriptor(fd, static_cast<uint64_t>(st.st_size))) {
        probeAndLoad(bytes, xwdgdk::LoadCallbacks(), &pixbuf, error);
        return pixbuf;
    }
    // GdkPixbuf has read the first bytes of the stream to find its format;
    // one that cannot go back to its start (a pipe) has lost them.
    if (std::fseek(f, 0, SEEK_SET) != 0) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "Cannot read an XWD file from a stream that cannot go back to its start, such as a "
                            "pipe; feed it to a GdkPixbufLoader instead");
        return nullptr;
    }
    auto readStream = [f](char* buffer, size_t size) {
        const size_t got = std::fread(buffer, 1, size, f);
        return got == 0 && std::ferror(f) ? -1L : static_cast<long>(got);
    };
    if (bytes.inMemory() && bytes.copyFrom(readStream) && bytes.finish())
        probeAndLoad(bytes, xwdgdk::LoadCallbacks(), &pixbuf, error);
    else
        setBytesError(error, bytes);
    return pixbuf;
}

// ---- Incremental load --------------------------------------------------------

// The first probe waits for this many bytes (an X11 header with a short
// window name); each failed one waits for twice the bytes before trying
// again, so a file costs a handful of probes whatever its size.
constexpr uint64_t kFirstProbeBytes = 128;
// Small pieces (a program may feed one byte at a time) gather here before
// they go to the memory file, to spare a system call each.
constexpr size_t kPendingBytes = 64 * 1024;

struct Progress {
    xwdgdk::LoadCallbacks callbacks;
    NamedBytes bytes;
    uint64_t nextProbeAt = kFirstProbeBytes;
    bool sized = false;     // the size callback has had the probe's size
    bool sizeOnly = false;  // ... and asked for no pixels
    host::LoadPlan plan;
    size_t pendingBytes = 0;
    guchar pending[kPendingBytes];
};

bool flushPending(Progress* p) {
    const bool kept = p->bytes.append(p->pending, p->pendingBytes);
    p->pendingBytes = 0;
    return kept;
}

// Keeps `size` bytes, through the pending buffer when they are few.
bool keepBytes(Progress* p, const guchar* bytes, size_t size) {
    if (p->pendingBytes + size > kPendingBytes && !flushPending(p)) return false;
    if (size >= kPendingBytes) return p->bytes.append(bytes, size);
    std::memcpy(p->pending + p->pendingBytes, bytes, size);
    p->pendingBytes += size;
    return true;
}

uint64_t bytesKept(const Progress* p) { return p->bytes.size() + p->pendingBytes; }

// Tells the caller the size once the bytes so far make a probe succeed.
bool probeWhenDue(Progress* p) {
    if (p->sized || bytesKept(p) < p->nextProbeAt) return true;
    p->nextProbeAt = bytesKept(p) * 2;
    if (!flushPending(p)) return false;
    if (xwdplugins::planPicture(p->bytes.name(), static_cast<int64_t>(p->bytes.size()), &p->plan) != FLT_SUCCESS)
        return true;
    p->sized = true;
    int width = p->plan.info.width, height = p->plan.info.height;
    if (p->callbacks.size) p->callbacks.size(&width, &height, p->callbacks.userData);
    p->sizeOnly = width == 0 || height == 0;
    return true;
}

gpointer beginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer userData, GError** error) {
    Progress* p = new (std::nothrow) Progress;
    if (!p) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            "Cannot keep the XWD file's bytes: out of memory");
        return nullptr;
    }
    p->callbacks = xwdgdk::LoadCallbacks{size, prepared, updated, userData};
    if (!p->bytes.inMemory()) {
        setBytesError(error, p->bytes);
        delete p;
        return nullptr;
    }
    return p;
}

gboolean loadIncrement(gpointer context, const guchar* bytes, guint size, GError** error) {
    Progress* p = static_cast<Progress*>(context);
    if (p->sizeOnly) return TRUE;  // the caller has what it wanted
    if (keepBytes(p, bytes, size) && probeWhenDue(p)) return TRUE;
    setBytesError(error, p->bytes);
    return FALSE;
}

// The size callback has been called (by the probe as the bytes came); the
// load goes on without calling it twice.
void skipSize(gint*, gint*, gpointer) {}

gboolean stopLoad(gpointer context, GError** error) {
    Progress* p = static_cast<Progress*>(context);
    gboolean ok = TRUE;
    GdkPixbuf* pixbuf = nullptr;
    if (!p->sizeOnly) {
        xwdgdk::LoadCallbacks callbacks = p->callbacks;
        if (!flushPending(p) || !p->bytes.finish()) {
            setBytesError(error, p->bytes);
            ok = FALSE;
        } else if (p->sized) {
            callbacks.size = skipSize;
            p->plan.fileBytes = static_cast<int64_t>(p->bytes.size());  // every byte is in now
            ok = xwdgdk::loadFile(xwdplugins::linkedFilter(), p->bytes.name().c_str(), p->plan, callbacks, &pixbuf,
                                  error);
        } else {
            ok = probeAndLoad(p->bytes, callbacks, &pixbuf, error);
        }
    }
    // The loader keeps its own reference from the prepared callback.
    if (pixbuf) g_object_unref(pixbuf);
    delete p;
    return ok;
}

// ---- Save --------------------------------------------------------------------

gboolean saveToCallback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf* pixbuf, gchar** keys,
                        gchar** values, GError** error) {
    return xwdgdk::savePixbuf(pixbuf, saveFunc, userData, keys, values, error);
}

gboolean isSaveOptionSupported(const gchar* key) { return xwdgdk::isSaveOption(key); }

}  // namespace

// ---- Module entry points -------------------------------------------------------

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
    module->load = loadStream;
    module->begin_load = beginLoad;
    module->stop_load = stopLoad;
    module->load_increment = loadIncrement;
    module->save_to_callback = saveToCallback;
    module->is_save_option_supported = isSaveOptionSupported;
}

void fill_info(GdkPixbufFormat* info) {
    // Big-endian header_size (below 65,536) and file_version, as the
    // filter reads them (it refuses headers stored little-endian; see
    // host::xwdSignature), then for X11 pixmap_format and a pixmap_depth below 256
    // that is not 0, for X10 display_type, display_planes (the same) and
    // pixmap_format. In a mask 'z' is a zero byte, 'n' a byte that is not,
    // 'x' any byte.
    static GdkPixbufModulePattern signature[] = {
        {const_cast<char*>("xxxxxxx\7xxxxxxxx"), const_cast<char*>("zzxxzzz zzzxzzzn"), 80},      // X11
        {const_cast<char*>("xxxxxxx\6xxxxxxxxxxxx"), const_cast<char*>("zzxxzzz xxxxzzznzzzx"), 80},  // X10
        {nullptr, nullptr, 0},
    };
    static gchar* mimeTypes[] = {const_cast<gchar*>("image/x-xwindowdump"), nullptr};
    static gchar* extensions[] = {const_cast<gchar*>("xwd"), nullptr};
    info->name = const_cast<gchar*>("xwd");
    info->signature = signature;
    info->description = const_cast<gchar*>("X Window System window dump");
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
