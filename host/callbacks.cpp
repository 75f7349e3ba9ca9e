// The bodies of a host's load and save callbacks. See callbacks.h.

#include "callbacks.h"

#include "requests.h"
#include "xwd_kernel.h"

#include <cstring>

namespace host {

// ---- Load -----------------------------------------------------------------

int32_t allocateForLoad(Image* image, int32_t width, int32_t height, int32_t bits) {
    // Tested before allocate(), so a refused size leaves the image alone. The limit itself is
    // allowed: 65536 x 32768 pixels of 32 bits are exactly 2^36 bits, or 8 GiB.
    if (width <= 0 || height <= 0 || bits <= 0 || static_cast<int64_t>(width) * height * bits > (int64_t(1) << 36))
        return FLT_ERR_BAD_FORMAT;
    image->allocate(width, height, bits);
    return FLT_SUCCESS;
}

HostBitmap loadBitmap(Image* image) {
    HostBitmap bitmap = bitmapRecord(image->width, image->height, image->bitsPerPixel, image->bytesPerLine);
    // The address of the image's own store is registered, so `image` must stay where it is until
    // the load is over.
    kernelSetPaletteStore(&bitmap, &image->palette);
    return bitmap;
}

void storeRow(Image* image, int32_t rowIndex, const uint8_t* rowBuffer) {
    // The length copied is the image's own row size, so `rowBuffer` must hold at least
    // bytesPerLine bytes.
    if (rowIndex >= 0 && rowIndex < image->height)
        std::memcpy(image->row(rowIndex), rowBuffer, static_cast<size_t>(image->bytesPerLine));
}

// ---- Save -----------------------------------------------------------------

void handOutCopy(SaveCopy* copy, int32_t bits, int32_t height, HostBitmap** convertedBitmap, uint8_t** rowBuffer,
                 HostPalette** palette) {
    // The three pointers handed out lead into `copy`, so it must stay in place while the filter
    // uses them. A second call may move the row buffer and leave the first pointer dangling.
    const Image& image = copy->image;
    copy->bitmap = bitmapRecord(image.width, height, bits, image.bytesPerLine);
    std::memset(&copy->palette, 0, sizeof copy->palette);
    std::memcpy(copy->palette.colors, image.palette.colors, sizeof copy->palette.colors);
    copy->rowBuffer.assign(static_cast<size_t>(image.bytesPerLine), 0);
    *convertedBitmap = &copy->bitmap;
    *rowBuffer = copy->rowBuffer.data();
    *palette = &copy->palette;
}

void fetchCopyRow(const SaveCopy& copy, int32_t rowOrder, int32_t rowIndex, uint8_t* rowBuffer) {
    int32_t height = copy.image.height;
    // With 100 rows stored top first, bottom-up index 0 is row 99 and index 99 is row 0.
    int32_t y = rowOrder == FLT_ROW_ORDER_BOTTOM_UP ? height - 1 - rowIndex : rowIndex;
    if (y >= 0 && y < height)
        std::memcpy(rowBuffer, copy.image.row(y), static_cast<size_t>(copy.image.bytesPerLine));
}

// copy->source must be set, must outlive the copy, and must not be copy->image, which is emptied
// here.
void startRowConversion(SaveCopy* copy, int32_t targetBits) {
    const Image& source = *copy->source;
    copy->targetBits = targetBits;
    copy->rows.reset(new RowConverter(source, targetBits, copy->dither));
    // Drops earlier pixels. The image then has a shape but no rows, so fetchCopyRow must not read
    // it while `rows` is set.
    copy->image = Image();
    copy->image.width = source.width;
    copy->image.height = source.height;
    copy->image.bitsPerPixel = targetBits;
    copy->image.bytesPerLine = copy->rows->bytesPerLine();
    copy->image.palette = copy->rows->palette();
}

void fetchConvertedRow(SaveCopy* copy, int32_t rowOrder, int32_t rowIndex, uint8_t* rowBuffer) {
    // No converter means that copy->image holds real pixels.
    if (!copy->rows) {
        fetchCopyRow(*copy, rowOrder, rowIndex, rowBuffer);
        return;
    }
    int32_t height = copy->image.height;
    int32_t y = rowOrder == FLT_ROW_ORDER_BOTTOM_UP ? height - 1 - rowIndex : rowIndex;
    // Checked before the order is, so a stray index does not set off the conversion of the whole
    // picture.
    if (y < 0 || y >= height) return;
    if (y == copy->rows->nextY()) {
        copy->rows->nextRow(rowBuffer);
        return;
    }
    // Say row 5 is next and 7 is asked for: the converter is dropped and the source converted
    // whole, with the same depth and dithering. With `rows` empty, later calls take the branch at
    // the top.
    copy->rows.reset();
    copy->image = convertImage(*copy->source, copy->targetBits, copy->dither);
    fetchCopyRow(*copy, rowOrder, rowIndex, rowBuffer);
}

int32_t XWD_CALL fetchFromCopy(HostBitmap* bitmap, HostBitmap* convertedBitmap, uint8_t* rowBuffer, int32_t rowIndex,
                               int32_t one, uint32_t flags, void* convertParam1, void* convertParam2,
                               HostPalette* palette) {
    (void)convertedBitmap;
    (void)one;
    (void)flags;
    (void)convertParam2;
    (void)palette;
    // The order comes from the source bitmap, not the converted one. convertParam1 must really be
    // a SaveCopy, as the cast cannot check it.
    fetchConvertedRow(static_cast<SaveCopy*>(convertParam1), bitmap->rowOrder, rowIndex, rowBuffer);
    return 1;
}

int32_t XWD_CALL keepCopy(HostBitmap* bitmap, HostBitmap** convertedBitmap, uint32_t* flags, uint8_t** rowBuffer,
                          HostPalette** palette) {
    (void)bitmap;
    (void)convertedBitmap;
    (void)flags;
    (void)rowBuffer;
    (void)palette;
    // The pointers given out by handOutCopy lead into the SaveCopy and are not allocations of
    // their own, so they must not be freed one by one.
    return 1;
}

}  // namespace host
