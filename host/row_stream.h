// row_stream.h - a streaming load, the one way every program here loads:
// xwdconv, the desktop plug-ins, host::load, the benchmark. A host plans the
// load (the probe, the file's size), then streams it into a RowTarget, which
// keeps only its own pixel store; the stream owns the rest:
//
//   1. the refusals before anything is allocated: a picture of no pixels,
//      rows longer than a record holds, a file too short for its pixels'
//      least bits (one a pixel in an X11 XYBitmap, whatever its depth, else
//      the depth; and no fewer than the probe's image size);
//   2. the bitmap record and the palette store;
//   3. the decoder, made at the first row, once the palette is attached;
//   4. rows in order: row 0 first, each once; any other is refused;
//   5. every row came: a load that ends early fails, even when the filter
//      said it succeeded.
//
//   host::LoadPlan plan;
//   int32_t status = host::planLoad(filter, path, fileBytes, &plan);
//   MyRows rows;                           // begin() and row()
//   if (status == FLT_SUCCESS) status = host::streamLoad(filter, path, plan, host::rowTargetOf(rows)).status;
#ifndef XWD_HOST_ROW_STREAM_H
#define XWD_HOST_ROW_STREAM_H

#include "filter_library.h"
#include "rows.h"
#include "xwd_filter.h"

#include <cstdint>
#include <string>

namespace host {

// What a load is sized by.
struct LoadPlan {
    FilterInfo info = {};    // the probe's
    int32_t rowBits = 0;     // bits a pixel of the delivered rows (rowBitsFromInfo)
    int32_t rowBytes = 0;    // bytes of a delivered row, padded to 32 bits
    int64_t fileBytes = -1;  // the bytes the file holds; -1 when unknown (no size check)
    bool xyBitmap = false;   // an X11 XYBitmap: one stored bit a pixel
    // FLT_CHANNELS_16 when the host asked for 16-bit channels and the filter
    // gave them (askDeepChannels, deep_channels.h): rowBits is then 48.
    int32_t channelBits = FLT_CHANNELS_8;
};

// The plan of a probe the caller made: `info`, a file of `fileBytes` (-1:
// unknown), `xyBitmap` from its stored header (stored_header.h).
LoadPlan planOf(const FilterInfo& info, int64_t fileBytes, bool xyBitmap);

// Probes the file at `path` (the probe's status on failure) and reads its
// stored header for the pixel format, into *plan; FLT_ERR_BAD_FORMAT for a
// picture of no pixels (the probe passes an X10 header's size as it is),
// which no host holds.
int32_t planLoad(const Filter& filter, const std::string& path, int64_t fileBytes, LoadPlan* plan);

// Refusal 1 alone: FLT_SUCCESS, FLT_ERR_BAD_FORMAT (no pixels, rows too
// long) or FLT_ERR_FILE_READ (the file cannot hold the picture).
int32_t checkPlan(const LoadPlan& plan);

// Where a load's rows go: a plain record, so targets built with or
// without RTTI (the plug-ins are) call through it alike.
struct RowTarget {
    void* context = nullptr;
    // Once, before the first row: the palette is attached and `decoder`
    // decodes every row of this load (its paletteColours() for a palette
    // picture). False stops the load. May be null.
    bool (*begin)(void* context, const RowDecoder& decoder) = nullptr;
    // Row `y` as delivered (plan.rowBits-bit pixels, plan.rowBytes bytes),
    // rows 0 to height - 1 in order, each once. False stops the load.
    bool (*row)(void* context, int32_t y, const uint8_t* pixels, const RowDecoder& decoder) = nullptr;
};

// The target over an object of the host's with the two members
// `bool begin(const RowDecoder&)` and `bool row(int32_t, const uint8_t*,
// const RowDecoder&)`.
template <class Keeper>
RowTarget rowTargetOf(Keeper& keeper) {
    RowTarget target;
    target.context = &keeper;
    target.begin = [](void* c, const RowDecoder& d) { return static_cast<Keeper*>(c)->begin(d); };
    target.row = [](void* c, int32_t y, const uint8_t* p, const RowDecoder& d) {
        return static_cast<Keeper*>(c)->row(y, p, d);
    };
    return target;
}

// How a stream ended.
struct StreamResult {
    // FLT_SUCCESS when every row came; else a refusal (checkPlan), the
    // filter's status, FLT_ERR_BAD_FORMAT for a row out of order or
    // FLT_ERR_FILE_READ for rows missing; kStopped when the target stopped it.
    int32_t status = FLT_SUCCESS;
    int32_t rows = 0;  // rows the target took
    bool stopped() const;
};

// The status of a load its target stopped (no filter status is 0).
const int32_t kStopped = 0;

// Streams the file at `path`, planned as `plan`, into `target`. The
// palette lands in `palette` when the target keeps one of its own (an
// image that carries its colours), else in the stream's.
StreamResult streamLoad(const Filter& filter, const std::string& path, const LoadPlan& plan, const RowTarget& target,
                        KernelPaletteStore* palette = nullptr);

inline bool StreamResult::stopped() const { return status == kStopped; }

}  // namespace host

#endif  // XWD_HOST_ROW_STREAM_H
