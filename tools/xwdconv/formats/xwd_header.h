// xwd_header.h - `info --header`: an XWD file's stored header (read by the
// host library, host/stored_header.h), every field by name, one a line.
#ifndef XWDCONV_XWD_HEADER_H
#define XWDCONV_XWD_HEADER_H

#include "stored_header.h"

#include <cstdio>

namespace xwdconv {

using host::StoredHeader;

// Prints every field, one a line, as "name: value (meaning)"; masks in hex
// too; the window name of an X11 header last.
void printStoredHeader(const StoredHeader& header, std::FILE* out);

}  // namespace xwdconv

#endif  // XWDCONV_XWD_HEADER_H
