// Reading an XWD file into the codec's pixel formats. See picture.h.
//
// Each row the filter delivers is turned into its WIC form straight into
// the picture, so nothing but the picture holds it.
#include "picture.h"

#include "host.h"
#include "linked_filter.h"
#include "rows.h"
#include "xwd_checks.h"

#include <cstring>
#include <new>
#include <optional>

namespace xwdwic {

namespace {

struct RowTarget {
    Picture* picture = nullptr;
    KernelPaletteStore palette = {};
    std::optional<host::RowDecoder> decoder;  // made at the first row, once the palette is attached
    std::unique_ptr<uint32_t[]> colours;      // one decoded row of 16 and 32-bit pictures
    int32_t rowsDone = 0;
};

// The palette as WIC keeps it, taken from the decoder at the first row.
void takePalette(RowTarget& t) {
    Picture& p = *t.picture;
    const uint32_t* colours = t.decoder->paletteColours();
    if (!colours) return;
    p.colourCount = static_cast<uint32_t>(t.decoder->paletteCount());
    for (uint32_t i = 0; i < p.colourCount; ++i) p.colours[i] = 0xFF000000u | colours[i];
}

void putRow(RowTarget& t, const uint8_t* row, uint8_t* out) {
    const PictureShape& s = t.picture->shape;
    switch (s.rowBits) {
        case 1:
        case 8:
            std::memcpy(out, row, (static_cast<size_t>(s.width) * s.rowBits + 7) / 8);
            break;
        case 4:
            for (int32_t x = 0; x < s.width; ++x) out[x] = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
            break;
        case 24:
            std::memcpy(out, row, static_cast<size_t>(s.width) * 3);  // already blue, green, red
            break;
        default:  // 16 and 32 bits
            t.decoder->decode(row, s.width, t.colours.get());
            for (int32_t x = 0; x < s.width; ++x) {
                const uint32_t c = t.colours[x];
                out[3 * x] = static_cast<uint8_t>(c);
                out[3 * x + 1] = static_cast<uint8_t>(c >> 8);
                out[3 * x + 2] = static_cast<uint8_t>(c >> 16);
            }
            break;
    }
}

int32_t XWD_CALL receiveRow(void* hostContext, HostBitmap*, uint8_t* rowBuffer, int32_t, int32_t rowIndex, int32_t,
                            void*) {
    RowTarget& t = *static_cast<RowTarget*>(hostContext);
    Picture& p = *t.picture;
    // Rows come top first, each once; anything else is not a picture to show.
    if (rowIndex != t.rowsDone || rowIndex >= p.shape.height) return FLT_ERR_BAD_FORMAT;
    if (!t.decoder) {
        t.decoder.emplace(p.shape.rowBits, p.shape.depth, t.palette);
        takePalette(t);
    }
    putRow(t, rowBuffer, p.pixels.get() + static_cast<size_t>(rowIndex) * p.stride);
    ++t.rowsDone;
    return 1;
}

}  // namespace

const WICPixelFormatGUID& pixelFormatOf(PixelKind kind) {
    switch (kind) {
        case PixelKind::Indexed1:
            return GUID_WICPixelFormat1bppIndexed;
        case PixelKind::Indexed8:
            return GUID_WICPixelFormat8bppIndexed;
        default:
            return GUID_WICPixelFormat24bppBGR;
    }
}

int32_t bitsOf(PixelKind kind) {
    switch (kind) {
        case PixelKind::Indexed1:
            return 1;
        case PixelKind::Indexed8:
            return 8;
        default:
            return 24;
    }
}

HRESULT probeFile(const std::string& path, uint64_t fileBytes, PictureShape* shape) {
    FilterInfo info;
    const int32_t status = xwdplugins::probePicture(path, &info);
    if (status == FLT_ERR_FILE_READ) return WINCODEC_ERR_BADIMAGE;
    if (status == FLT_ERR_BAD_FORMAT && info.format == 0) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    if (status != FLT_SUCCESS) return WINCODEC_ERR_BADHEADER;
    if (!xwdplugins::fileCanHoldPicture(info, fileBytes)) return WINCODEC_ERR_BADIMAGE;
    shape->width = info.width;
    shape->height = info.height;
    shape->depth = info.bitsPerPixel;
    shape->rowBits = host::rowBitsFromInfo(info);
    shape->kind = shape->rowBits == 1 ? PixelKind::Indexed1
                  : shape->rowBits <= 8 ? PixelKind::Indexed8
                                        : PixelKind::Bgr24;
    return S_OK;
}

HRESULT decodeFile(const std::string& path, const PictureShape& shape, Picture* picture) {
    picture->shape = shape;
    const uint64_t stride = ((static_cast<uint64_t>(shape.width) * bitsOf(shape.kind) + 31) / 32) * 4;
    const uint64_t bytes = stride * static_cast<uint64_t>(shape.height);
    if (stride > UINT32_MAX || bytes > SIZE_MAX) return E_OUTOFMEMORY;
    picture->stride = static_cast<uint32_t>(stride);
    picture->pixels.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!picture->pixels) return E_OUTOFMEMORY;
    // Pad bytes and bits stay zero, whatever CopyPixels hands out.
    std::memset(picture->pixels.get(), 0, static_cast<size_t>(bytes));

    RowTarget t;
    t.picture = picture;
    if (shape.rowBits == 16 || shape.rowBits == 32) {
        t.colours.reset(new (std::nothrow) uint32_t[static_cast<size_t>(shape.width)]);
        if (!t.colours) return E_OUTOFMEMORY;
    }
    HostBitmap bitmap =
        host::bitmapRecord(shape.width, shape.height, shape.rowBits, host::paddedRowBytes(shape.width, shape.rowBits));
    kernelSetPaletteStore(&bitmap, &t.palette);
    const int32_t status = host::loadRows(xwdplugins::linkedFilter(), path, &bitmap, receiveRow, &t);
    if (status == FLT_ERR_NO_MEMORY) return E_OUTOFMEMORY;
    if (status != FLT_SUCCESS || t.rowsDone != shape.height) return WINCODEC_ERR_BADIMAGE;
    return S_OK;
}

}  // namespace xwdwic
