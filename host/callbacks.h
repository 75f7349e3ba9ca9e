// callbacks.h - what a host's load and save callbacks do with its images,
// shared by the reference host (host.cpp), the scripted test host and the
// benchmark, which each add only what is their own (logs, scripted
// failures, timing) around it.
#ifndef XWD_HOST_CALLBACKS_H
#define XWD_HOST_CALLBACKS_H

#include "image.h"
#include "xwd_filter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace host {

// ---- Load ----

// Sizes `image` to take a load of width x height pixels of `bits` bits
// (zeroed, rows padded to 32 bits). FLT_ERR_BAD_FORMAT, with the image left
// as it was, for an empty size or one past 2^36 bits, which no host here
// would hold in memory; else FLT_SUCCESS.
int32_t allocateForLoad(Image* image, int32_t width, int32_t height, int32_t bits);

// The load's bitmap record for `image`, with the image's palette store
// registered so the filter's palette lands there.
HostBitmap loadBitmap(Image* image);

// A rowCallback's body: copies the row into `image`; an index outside the
// image is dropped.
void storeRow(Image* image, int32_t rowIndex, const uint8_t* rowBuffer);

// ---- Save ----

// The copy of an image a save hands the filter, and the records
// prepareCallback gives out for it. The copy outlives the save.
struct SaveCopy {
    const Image* source = nullptr;  // what the copy is made from, where the host converts
    Dither dither = Dither::FloydSteinberg;  // how a palette depth too small for its colours is reached
    Image image;                    // the picture at the target depth
    int32_t targetBits = 0;
    std::unique_ptr<RowConverter> rows;  // when set: image is the shape only, rows come from here
    HostBitmap bitmap;
    HostPalette palette;
    std::vector<uint8_t> rowBuffer;
};

// prepareCallback's out-arguments for copy->image: a bitmap of `height` rows
// of `bits` bits (the filter checks the height it is told), the image's
// palette and a zeroed buffer of one row.
void handOutCopy(SaveCopy* copy, int32_t bits, int32_t height, HostBitmap** convertedBitmap, uint8_t** rowBuffer,
                 HostPalette** palette);

// A fetchRowCallback's body: puts the copy's row for `rowIndex` into
// `rowBuffer`, counting from the bottom when `rowOrder` is
// FLT_ROW_ORDER_BOTTOM_UP; an index outside the image leaves the buffer as
// it is.
void fetchCopyRow(const SaveCopy& copy, int32_t rowOrder, int32_t rowIndex, uint8_t* rowBuffer);

// prepareCallback's conversion without the converted copy: the palette is
// chosen over the whole source, copy->image takes only the target's shape
// and palette, and fetchConvertedRow converts each row as it is asked for.
void startRowConversion(SaveCopy* copy, int32_t targetBits);

// fetchCopyRow for a copy started by startRowConversion: the next row in
// order is converted straight into `rowBuffer`; a row asked for out of
// order (dithering carries error from row to row) makes the whole
// converted copy after all, and every row comes from it from then on.
void fetchConvertedRow(SaveCopy* copy, int32_t rowOrder, int32_t rowIndex, uint8_t* rowBuffer);

// A fetchRowCallback for a host whose convertParam1 is its SaveCopy:
// fetchConvertedRow in the order of the source bitmap's rowOrder.
int32_t XWD_CALL fetchFromCopy(HostBitmap* bitmap, HostBitmap* convertedBitmap, uint8_t* rowBuffer, int32_t rowIndex,
                               int32_t one, uint32_t flags, void* convertParam1, void* convertParam2,
                               HostPalette* palette);

// A releaseCallback that keeps everything: the host frees its copy itself
// once the save is over.
int32_t XWD_CALL keepCopy(HostBitmap* bitmap, HostBitmap** convertedBitmap, uint32_t* flags, uint8_t** rowBuffer,
                          HostPalette** palette);

}  // namespace host

#endif  // XWD_HOST_CALLBACKS_H
