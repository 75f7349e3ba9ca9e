// deep_channels.h - loads that keep channels wider than 8 bits (a depth-30
// screen's 10 bits a channel). The filter delivers 8-bit channels unless a
// host calls its optional export fltLoadDeep with FLT_CHANNELS_16; the host
// library does so only when its caller asks (askDeepChannels), so every
// other load is fltLoad's, row for row.
//
//   host::LoadPlan plan;                       // planLoad / planOf as always
//   if (host::storedChannelBits(header) > 8) host::askDeepChannels(filter, &plan);
//   host::streamLoad(filter, path, plan, target);  // 48-bit rows when granted
//   decoder.decodeRgb16(row, width, samples);      // red, green, blue, 16 bits each
#ifndef XWD_HOST_DEEP_CHANNELS_H
#define XWD_HOST_DEEP_CHANNELS_H

#include "filter_library.h"
#include "row_stream.h"
#include "stored_header.h"

#include <cstdint>
#include <string>

namespace host {

// The widths of a TrueColor or DirectColor X11 file's red, green and blue
// channels as the filter reads them: from the masks, or the depth's
// standard ones (5-6-5, 5-5-5 at 15, 8-8-8 above 16) when the masks are all
// zero or select bits past the stored pixel. False (bits untouched) for
// pictures of indexes (depth 8 or less, other visuals, X10).
bool storedChannelWidths(const StoredHeader& header, int32_t bits[3]);

// The widest of them, 0 for pictures of indexes.
int32_t storedChannelBits(const StoredHeader& header);

// Asks for 16-bit channels on `plan`: granted (true; channelBits 16, rows of
// FLT_DEEP_ROW_BITS-bit pixels) when the filter exports fltLoadDeep and the
// probe shows an X11 picture deeper than 8 bits, else `plan` is left as it
// was and the load is fltLoad's.
bool askDeepChannels(const Filter& filter, LoadPlan* plan);

// fltLoadDeep(FLT_CHANNELS_16) on `path` into `bitmap`, as loadRows does
// fltLoad; FLT_ERR_BAD_FORMAT when the filter has no such export.
int32_t loadDeepRows(const Filter& filter, const std::string& path, HostBitmap* bitmap, RowCallback rowCallback,
                     void* context);

}  // namespace host

#endif  // XWD_HOST_DEEP_CHANNELS_H
