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
    const PictureShape* shape = nullptr;
    RowSink sink;
    KernelPaletteStore palette = {};
    std::optional<host::RowDecoder> decoder;  // made at the first row, once the palette is attached
    std::unique_ptr<uint32_t[]> colours;      // one decoded row of 16-bit pictures
    int32_t rowsDone = 0;
};

// The palette as WIC keeps it, taken from the decoder at the first row.
void takePalette(RowTarget& t) {
    const uint32_t* colours = t.decoder->paletteColours();
    if (!colours || !t.sink.colours) return;
    *t.sink.colourCount = static_cast<uint32_t>(t.decoder->paletteCount());
    for (uint32_t i = 0; i < *t.sink.colourCount; ++i) t.sink.colours[i] = 0xFF000000u | colours[i];
}

// 32-bit pixels (blue, green, red and a byte left out, as rows.h delivers
// them) to 24-bit ones: four pixels as three little-endian words at a time.
void packBgr(const uint8_t* in, int32_t width, uint8_t* out) {
    int32_t x = 0;
    for (; x + 4 <= width; x += 4, in += 16, out += 12) {
        uint32_t p[4];
        std::memcpy(p, in, 16);
        const uint32_t words[3] = {(p[0] & 0xFFFFFFu) | (p[1] << 24), ((p[1] >> 8) & 0xFFFFu) | (p[2] << 16),
                                   ((p[2] >> 16) & 0xFFu) | (p[3] << 8)};
        std::memcpy(out, words, 12);
    }
    for (; x < width; ++x, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
    }
}

void putRow(RowTarget& t, const uint8_t* row, uint8_t* out) {
    const int32_t width = t.shape->width;
    switch (t.shape->rowBits) {
        case 1: {
            const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
            std::memcpy(out, row, bytes);
            if (width & 7) out[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width & 7));
            break;
        }
        case 8:
            std::memcpy(out, row, static_cast<size_t>(width));
            break;
        case 4:
            for (int32_t x = 0; x < width; ++x) out[x] = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
            break;
        case 24:
            std::memcpy(out, row, static_cast<size_t>(width) * 3);  // already blue, green, red
            break;
        case 32:
            packBgr(row, width, out);
            break;
        default:  // 16 bits: 5-6-5 or 5-5-5, widened by the host's decoder
            t.decoder->decode(row, width, t.colours.get());
            for (int32_t x = 0; x < width; ++x) {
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
    // Rows come top first, each once; anything else is not a picture to show.
    if (rowIndex != t.rowsDone || rowIndex >= t.shape->height) return FLT_ERR_BAD_FORMAT;
    if (!t.decoder) {
        t.decoder.emplace(t.shape->rowBits, t.shape->depth, t.palette);
        takePalette(t);
    }
    putRow(t, rowBuffer, t.sink.rows + static_cast<size_t>(rowIndex) * t.sink.stride);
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

HRESULT decodeInto(const std::string& path, const PictureShape& shape, const RowSink& sink) {
    RowTarget t;
    t.shape = &shape;
    t.sink = sink;
    if (shape.rowBits == 16) {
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

HRESULT decodeFile(const std::string& path, const PictureShape& shape, Picture* picture) {
    picture->shape = shape;
    const uint64_t rowBytes = (static_cast<uint64_t>(shape.width) * bitsOf(shape.kind) + 7) / 8;
    const uint64_t stride = (rowBytes + 3) / 4 * 4;
    const uint64_t bytes = stride * static_cast<uint64_t>(shape.height);
    if (stride > UINT32_MAX || bytes > SIZE_MAX) return E_OUTOFMEMORY;
    picture->stride = static_cast<uint32_t>(stride);
    picture->pixels.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!picture->pixels) return E_OUTOFMEMORY;
    // Each row's padding is zero, whatever CopyPixels hands out.
    if (stride > rowBytes)
        for (int32_t y = 0; y < shape.height; ++y)
            std::memset(picture->pixels.get() + static_cast<size_t>(y) * stride + rowBytes, 0,
                        static_cast<size_t>(stride - rowBytes));
    RowSink sink;
    sink.rows = picture->pixels.get();
    sink.stride = static_cast<size_t>(stride);
    sink.colours = picture->colours;
    sink.colourCount = &picture->colourCount;
    return decodeInto(path, shape, sink);
}

}  // namespace xwdwic
