// byte_name.cpp - the memory file behind a ByteName (see byte_name.h).
#include "byte_name.h"

#include <cerrno>
#include <cstdio>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
// Collects bytes in an anonymous memory file that other code can open by path. A ByteName goes
// through open, any number of appends, finish and close, and its fd carries the state: negative
// means closed, and open, append and finish check it first. Where this macro is not defined, the
// #if below takes it as 0 and the refusing versions are built instead.
#define XWD_HAVE_MEMFD 1
#endif

namespace xwdplugins {

#if XWD_HAVE_MEMFD

// Running out of descriptors, for the process or the system, is reported as lack of memory too,
// since the memory file cannot be made then either.
static ByteNameStatus statusFromErrno(int error) {
    return (error == ENOMEM || error == ENOSPC || error == EFBIG || error == EMFILE || error == ENFILE)
               ? BYTE_NAME_NO_MEMORY
               : BYTE_NAME_IO_ERROR;
}

ByteNameStatus byteNameOpen(ByteName* name) {
    // Opening over a live descriptor would lose the only record of it and leak its memory.
    if (name->fd >= 0) return BYTE_NAME_IO_ERROR;
    // Sealing lets byteNameFinish freeze the bytes for whoever reads them.
    const int fd = memfd_create("xwd-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // ENOSYS means the running kernel lacks the call, which is the same to the caller as a
    // platform without memory files.
    if (fd < 0) return errno == ENOSYS ? BYTE_NAME_UNSUPPORTED : statusFromErrno(errno);
    name->fd = fd;
    name->size = 0;
    // The prefix takes 14 characters and a descriptor at most 10 digits, so with the terminator
    // the name fits the 40 bytes.
    std::snprintf(name->path, sizeof name->path, "/proc/self/fd/%d", fd);
    return BYTE_NAME_OK;
}

ByteNameStatus byteNameAppend(ByteName* name, const void* data, size_t size) {
    if (name->fd < 0) return BYTE_NAME_IO_ERROR;
    const char* bytes = static_cast<const char*>(data);
    // A write may take only part of the bytes, so the loop advances by what was taken. After a
    // failure, size still counts the bytes that went in before it.
    while (size > 0) {
        const ssize_t written = write(name->fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return statusFromErrno(errno);
        }
        bytes += written;
        size -= static_cast<size_t>(written);
        name->size += static_cast<uint64_t>(written);
    }
    return BYTE_NAME_OK;
}

ByteNameStatus byteNameFinish(ByteName* name) {
    if (name->fd < 0) return BYTE_NAME_IO_ERROR;
    // The last seal forbids changing the set of seals; the others fix length and contents.
    const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    return fcntl(name->fd, F_ADD_SEALS, seals) == 0 ? BYTE_NAME_OK : statusFromErrno(errno);
}

void byteNameClose(ByteName* name) {
    if (name->fd >= 0) close(name->fd);
    // The -1 makes a second close do nothing and lets the ByteName be opened again.
    name->fd = -1;
    name->size = 0;
    name->path[0] = '\0';
}

#else  // no memory file: refuse rather than write the bytes to disk

ByteNameStatus byteNameOpen(ByteName*) { return BYTE_NAME_UNSUPPORTED; }
ByteNameStatus byteNameAppend(ByteName*, const void*, size_t) { return BYTE_NAME_UNSUPPORTED; }
ByteNameStatus byteNameFinish(ByteName*) { return BYTE_NAME_UNSUPPORTED; }
void byteNameClose(ByteName* name) { name->fd = -1; name->size = 0; name->path[0] = '\0'; }

#endif

const char* byteNameStatusText(ByteNameStatus status) {
    switch (status) {
    case BYTE_NAME_OK: return "no error";
    case BYTE_NAME_UNSUPPORTED: return "no memory file on this platform";
    case BYTE_NAME_NO_MEMORY: return "out of memory";
    case BYTE_NAME_IO_ERROR: return "memory file failed";
    }
    return "memory file failed";
}

}  // namespace xwdplugins
