// xwd_checks.h - what a plug-in decides about a file before the filter
// reads it: whether its first bytes are a header the filter reads, and
// whether it is large enough for the picture its header claims.
#ifndef XWD_PLUGINS_XWD_CHECKS_H
#define XWD_PLUGINS_XWD_CHECKS_H

#include "xwd_filter.h"

#include <cstddef>
#include <cstdint>

namespace xwdplugins {

// The filter's own test of the first 8 bytes: header_size and file_version
// big-endian, version 7 with a header of at least 100 bytes (X11) or
// version 6 with at least 40 (X10). The filter refuses headers stored
// little-endian, so a plug-in claims none.
bool hasXwdSignature(const uint8_t* bytes, size_t size);

// Whether a file of `fileBytes` can hold the picture `info` (the probe's)
// describes. Each pixel takes at least one bit of an uncompressed file, and
// a file holding fewer image bytes than its header gives is cut short:
// refusing either before a picture is allocated keeps a few hostile bytes
// from asking for gigabytes. (The size is two 32-bit numbers; imageSize is
// read as the unsigned 32 bits it is stored as.)
bool fileCanHoldPicture(const FilterInfo& info, uint64_t fileBytes);

}  // namespace xwdplugins

#endif  // XWD_PLUGINS_XWD_CHECKS_H
