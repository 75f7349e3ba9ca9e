// host.h - a small imaging host: it loads the filter library at run time,
// lays out the request records, opens files through the kernel and drives
// the filter's probe, load and save exactly as a real host does.
//
// Used by the command-line converter, the tests, the fuzzers and the
// benchmarks. The host links the kernel; the filter is found by path. The
// pieces live in their own headers, all included here: filter_library.h
// (finding and loading the filter), deep_channels.h (loads of 16-bit
// channels, an extension a host asks for), requests.h (the records), image.h (the
// host's images and the save's pixel conversion), rows.h (the decoder of
// delivered rows), row_stream.h (a streaming load into a target of the
// host's own), stored_header.h (the header as stored, the signature),
// byte_name.h (bytes reached through a name), picture_save.h (a save's
// colour decisions), text.h (file names), callbacks.h (what the callbacks
// do with the images, for hosts that write callbacks of their own).
// Tests that need a host that misbehaves on purpose use testing/.
#ifndef XWD_HOST_H
#define XWD_HOST_H

#include "byte_name.h"
#include "callbacks.h"
#include "deep_channels.h"
#include "filter_library.h"
#include "image.h"
#include "picture_save.h"
#include "requests.h"
#include "row_stream.h"
#include "rows.h"
#include "stored_header.h"
#include "text.h"
#include "xwd_filter.h"
#include "xwd_kernel.h"

#include <cstdint>
#include <string>

namespace host {

// Words for a status code ("file ends early"), and the same with its
// number, as messages give it ("file ends early (status -7)").
const char* statusText(int32_t status);
std::string statusMessage(int32_t status);

// ---- Probe ----

// Opens `path` through the kernel and runs fltInfo on it; FLT_ERR_FILE_OPEN
// when the name has no UTF-16 form (text.h) or the file does not open.
int32_t probe(const Filter& filter, const std::string& path, FilterInfo* info);

// The bits per pixel of the rows a load delivers, from what the probe says:
// the depth, except that a depth-24 image whose rows hold 4 bytes a pixel
// comes as 32-bit pixels, and odd depths round up to a stored size.
int32_t rowBitsFromInfo(const FilterInfo& info);

// ---- Load ----

// Runs fltLoad on `path` into `bitmap`, which the caller sized (from the
// probe) and gave a palette store; `rowCallback` gets every row with
// `context`. Returns fltLoad's status, FLT_ERR_FILE_OPEN for a name with no
// UTF-16 form.
int32_t loadRows(const Filter& filter, const std::string& path, HostBitmap* bitmap, RowCallback rowCallback,
                 void* context);

// Probes, sizes the image and streams the load into it (row_stream.h);
// returns the stream's status (or the probe's, when that failed). The
// file's size is not known here, so a cut file fails as the load finds it.
int32_t load(const Filter& filter, const std::string& path, Image* image);

// ---- Save ----

// Saves `source` as an XWD file of `formatCode` at `targetBits`, converting
// it with convertImage (`dither` for a palette too small for its colours);
// FLT_ERR_FILE_CREATE for a name with no UTF-16 form.
int32_t save(const Filter& filter, const std::string& path, const Image& source, int32_t targetBits,
             int32_t formatCode, Dither dither = Dither::FloydSteinberg);

// save() with the source bitmap the filter is told of given apart from the
// rows the save converts: a host holding its picture in another layout
// than the one it describes (picture_save.h) says what the picture is.
int32_t saveDescribed(const Filter& filter, const std::string& path, const Image& source, const HostBitmap& described,
                      int32_t targetBits, int32_t formatCode, Dither dither);

}  // namespace host

#endif  // XWD_HOST_H
