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

#include "byte_name.h"
#include "linked_filter.h"
#include "pixbuf_load.h"
#include "pixbuf_save.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

using xwdplugins::ByteName;
using xwdplugins::ByteNameStatus;

using xwdgdk::setByteNameError;

// Whether the first bytes of `fd` start an XWD header, to tell a damaged XWD
// file from another kind.
bool fileLooksLikeXwd(int fd) {
    uint8_t head[8];
    return pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           xwdplugins::hasXwdSignature(head, sizeof head);
}

// Probes and reads the file at `path` (the bytes of `fd`), of `fileBytes` bytes.
gboolean probeAndLoad(const char* path, int fd, uint64_t fileBytes, const xwdgdk::LoadCallbacks& callbacks,
                      GdkPixbuf** pixbuf, GError** error) {
    host::LoadPlan plan;
    const int32_t status = xwdplugins::planPicture(path, static_cast<int64_t>(fileBytes), &plan);
    if (status != FLT_SUCCESS) {
        xwdgdk::setStatusError(error, status, fileLooksLikeXwd(fd));
        return FALSE;
    }
    return xwdgdk::loadFile(xwdplugins::linkedFilter(), path, plan, callbacks, pixbuf, error);
}

// Copies `f`, from where it stands, into `name`.
ByteNameStatus copyStream(FILE* f, ByteName* name) {
    char buffer[64 * 1024];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        const ByteNameStatus status = xwdplugins::byteNameAppend(name, buffer, got);
        if (status != xwdplugins::BYTE_NAME_OK) return status;
    }
    return std::ferror(f) ? xwdplugins::BYTE_NAME_IO_ERROR : xwdplugins::BYTE_NAME_OK;
}

// ---- One-shot load -----------------------------------------------------------

GdkPixbuf* loadStream(FILE* f, GError** error) {
    GdkPixbuf* pixbuf = nullptr;
    const int fd = fileno(f);
    struct stat st;
    // A regular file is given to the filter as it is, from its start.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        probeAndLoad(path, fd, static_cast<uint64_t>(st.st_size), xwdgdk::LoadCallbacks(), &pixbuf, error);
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
    ByteName name;
    ByteNameStatus status = xwdplugins::byteNameOpen(&name);
    if (status == xwdplugins::BYTE_NAME_OK) status = copyStream(f, &name);
    if (status == xwdplugins::BYTE_NAME_OK) status = xwdplugins::byteNameFinish(&name);
    if (status == xwdplugins::BYTE_NAME_OK)
        probeAndLoad(name.path, name.fd, name.size, xwdgdk::LoadCallbacks(), &pixbuf, error);
    else
        setByteNameError(error, status);
    xwdplugins::byteNameClose(&name);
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
    ByteName name;
    uint64_t nextProbeAt = kFirstProbeBytes;
    bool sized = false;     // the size callback has had the probe's size
    bool sizeOnly = false;  // ... and asked for no pixels
    host::LoadPlan plan;
    size_t pendingBytes = 0;
    guchar pending[kPendingBytes];
};

ByteNameStatus flushPending(Progress* p) {
    const ByteNameStatus status = xwdplugins::byteNameAppend(&p->name, p->pending, p->pendingBytes);
    p->pendingBytes = 0;
    return status;
}

// Keeps `size` bytes, through the pending buffer when they are few.
ByteNameStatus keepBytes(Progress* p, const guchar* bytes, size_t size) {
    if (p->pendingBytes + size > kPendingBytes) {
        const ByteNameStatus status = flushPending(p);
        if (status != xwdplugins::BYTE_NAME_OK) return status;
    }
    if (size >= kPendingBytes) return xwdplugins::byteNameAppend(&p->name, bytes, size);
    std::memcpy(p->pending + p->pendingBytes, bytes, size);
    p->pendingBytes += size;
    return xwdplugins::BYTE_NAME_OK;
}

uint64_t bytesKept(const Progress* p) { return p->name.size + p->pendingBytes; }

// Tells the caller the size once the bytes so far make a probe succeed.
ByteNameStatus probeWhenDue(Progress* p) {
    if (p->sized || bytesKept(p) < p->nextProbeAt) return xwdplugins::BYTE_NAME_OK;
    p->nextProbeAt = bytesKept(p) * 2;
    const ByteNameStatus status = flushPending(p);
    if (status != xwdplugins::BYTE_NAME_OK) return status;
    if (xwdplugins::planPicture(p->name.path, static_cast<int64_t>(p->name.size), &p->plan) != FLT_SUCCESS)
        return xwdplugins::BYTE_NAME_OK;
    p->sized = true;
    int width = p->plan.info.width, height = p->plan.info.height;
    if (p->callbacks.size) p->callbacks.size(&width, &height, p->callbacks.userData);
    p->sizeOnly = width == 0 || height == 0;
    return xwdplugins::BYTE_NAME_OK;
}

gpointer beginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer userData, GError** error) {
    Progress* p = new (std::nothrow) Progress;
    if (!p) {
        setByteNameError(error, xwdplugins::BYTE_NAME_NO_MEMORY);
        return nullptr;
    }
    p->callbacks = xwdgdk::LoadCallbacks{size, prepared, updated, userData};
    const ByteNameStatus status = xwdplugins::byteNameOpen(&p->name);
    if (status != xwdplugins::BYTE_NAME_OK) {
        setByteNameError(error, status);
        delete p;
        return nullptr;
    }
    return p;
}

gboolean loadIncrement(gpointer context, const guchar* bytes, guint size, GError** error) {
    Progress* p = static_cast<Progress*>(context);
    if (p->sizeOnly) return TRUE;  // the caller has what it wanted
    ByteNameStatus status = keepBytes(p, bytes, size);
    if (status == xwdplugins::BYTE_NAME_OK) status = probeWhenDue(p);
    if (status == xwdplugins::BYTE_NAME_OK) return TRUE;
    setByteNameError(error, status);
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
        ByteNameStatus status = flushPending(p);
        if (status == xwdplugins::BYTE_NAME_OK) status = xwdplugins::byteNameFinish(&p->name);
        if (status != xwdplugins::BYTE_NAME_OK) {
            setByteNameError(error, status);
            ok = FALSE;
        } else if (p->sized) {
            callbacks.size = skipSize;
            p->plan.fileBytes = static_cast<int64_t>(p->name.size);  // every byte is in now
            ok = xwdgdk::loadFile(xwdplugins::linkedFilter(), p->name.path, p->plan, callbacks, &pixbuf, error);
        } else {
            ok = probeAndLoad(p->name.path, p->name.fd, p->name.size, callbacks, &pixbuf, error);
        }
    }
    // The loader keeps its own reference from the prepared callback.
    if (pixbuf) g_object_unref(pixbuf);
    xwdplugins::byteNameClose(&p->name);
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
    // xwd_checks.h), then for X11 pixmap_format and a pixmap_depth below 256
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
