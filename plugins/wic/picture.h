// picture.h - an XWD file read through the filter into the pixel formats
// this codec gives WIC: 1bppIndexed for 1-bit pictures, 8bppIndexed for
// the other palette pictures (2, 4 and 8 bits, each index a byte), and
// 24bppBGR for 16, 24 and 32-bit ones. The one place the codec meets the
// host library's load: a load planned and streamed (row_stream.h) through
// the linked filter, its rows decoded by the host's decoder (rows.h).
#ifndef XWD_WIC_PICTURE_H
#define XWD_WIC_PICTURE_H

#include <windows.h>
#include <wincodec.h>

#include "host.h"

#include <cstdint>
#include <memory>
#include <string>

namespace xwdwic {

enum class PixelKind { Indexed1, Indexed8, Bgr24 };

// What the probe says of a file, in the codec's terms.
struct PictureShape {
    host::LoadPlan plan;
    int32_t width = 0;
    int32_t height = 0;
    PixelKind kind = PixelKind::Bgr24;
};

const WICPixelFormatGUID& pixelFormatOf(PixelKind kind);
int32_t bitsOf(PixelKind kind);

// Plans the load of the file at `path` (UTF-8) of `fileBytes` bytes, whose
// first bytes are `head`. S_OK with *shape filled;
// WINCODEC_ERR_UNKNOWNIMAGEFORMAT for bytes that start no header the
// filter reads, WINCODEC_ERR_BADHEADER for an XWD header it refuses and
// WINCODEC_ERR_BADIMAGE for a file too short for the picture it claims.
HRESULT probeFile(const std::string& path, int64_t fileBytes, const uint8_t* head, size_t headBytes,
                  PictureShape* shape);

// Where a decode puts its rows: `rows` of `stride` bytes, top first (the
// codec's own Picture, or straight into a caller's buffer), and for
// indexed kinds the palette as WIC keeps it (0xAARRGGBB, opaque).
struct RowSink {
    uint8_t* rows = nullptr;
    size_t stride = 0;
    uint32_t* colours = nullptr;  // 256 entries, or null
    uint32_t* colourCount = nullptr;
};

// Decodes the file `shape` came from into `sink`: each row's pixels, the
// bits past the width in the last byte of a 1-bit row zero. S_OK,
// E_OUTOFMEMORY, or WINCODEC_ERR_BADIMAGE for a file the load fails on
// (cut, damaged).
HRESULT decodeInto(const std::string& path, const PictureShape& shape, const RowSink& sink);

// A decoded picture: rows of `stride` bytes padded to 32 bits with zeros.
struct Picture {
    uint32_t stride = 0;
    std::unique_ptr<uint8_t[]> pixels;
    uint32_t colours[256] = {};
    uint32_t colourCount = 0;
};

HRESULT decodeFile(const std::string& path, const PictureShape& shape, Picture* picture);

}  // namespace xwdwic

#endif  // XWD_WIC_PICTURE_H
