// xwd_images.h - XWD files to and from a Raster, through the filter as the
// host library drives it. Loads read the rows as the host receives them:
// palette images through the attached palette, 16, 24 and 32-bit pixels
// little-endian with the standard masks of their depth (5-6-5 for depth 16,
// 5-5-5 for depth 15, 8-8-8 for 24 and 32).
#ifndef XWDCONV_XWD_IMAGES_H
#define XWDCONV_XWD_IMAGES_H

#include "host.h"
#include "raster.h"

namespace xwdconv {

// Loads an XWD file; returns the filter's status.
int32_t loadXwd(const host::Filter& filter, const std::string& path, Raster* raster);

// The depth a save uses when none is asked for: 1 for black and white, 8 for
// grey or up to 256 colours, 24 for more (8 for X10, which stops at 8).
int32_t defaultDepth(Tone tone, bool x10);

// The host image handed to the save: 8-bit palette indexes when the colours
// fit a palette (grey pictures index their own grey level), else 24-bit.
host::Image saveSource(const Raster& raster);

// Saves as X11 or X10 at `depth`; returns the filter's status.
int32_t saveXwd(const host::Filter& filter, const std::string& path, const Raster& raster, int32_t depth, bool x10);

}  // namespace xwdconv

#endif  // XWDCONV_XWD_IMAGES_H
