// byte_name.h - bytes that arrive in pieces, reachable through a file name.
//
// The filter opens files by name, but a toolkit hands a plug-in bytes (a
// GdkPixbufLoader's increments, a QIODevice that is not a file). On Linux
// the bytes go into an anonymous memory file (memfd_create) as they
// arrive, and the filter reaches it as /proc/self/fd/N: nothing is written
// to disk and nothing is left behind. Elsewhere byteNameOpen refuses with
// BYTE_NAME_UNSUPPORTED, so a plug-in can say so in its own words.
//
// Plain C++ with no exceptions, usable from both toolkits' plug-ins. Not
// shared between threads: each load has its own ByteName.
#ifndef XWD_PLUGINS_BYTE_NAME_H
#define XWD_PLUGINS_BYTE_NAME_H

#include <cstddef>
#include <cstdint>

namespace xwdplugins {

enum ByteNameStatus {
    BYTE_NAME_OK = 0,
    BYTE_NAME_UNSUPPORTED,  // no memory file on this platform
    BYTE_NAME_NO_MEMORY,    // the memory file cannot be made or grown
    BYTE_NAME_IO_ERROR,     // any other failure of the memory file
};

struct ByteName {
    int fd = -1;
    uint64_t size = 0;  // bytes appended so far
    char path[40] = {};  // "/proc/self/fd/N" once open
};

// Makes an empty memory file; `name` must be closed (as a new ByteName is).
ByteNameStatus byteNameOpen(ByteName* name);

// Appends `size` bytes at the end.
ByteNameStatus byteNameAppend(ByteName* name, const void* data, size_t size);

// Marks the bytes as complete: the memory file can no longer change, so
// whatever opens the name reads exactly what was appended.
ByteNameStatus byteNameFinish(ByteName* name);

// Closes the memory file and frees its bytes; safe on a closed ByteName.
void byteNameClose(ByteName* name);

// Words for a status ("no memory file on this platform").
const char* byteNameStatusText(ByteNameStatus status);

}  // namespace xwdplugins

#endif  // XWD_PLUGINS_BYTE_NAME_H
