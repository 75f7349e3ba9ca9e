// picture.h - an XWD file read through the filter into the pixel formats
// this codec gives WIC: 1bppIndexed for 1-bit pictures, 8bppIndexed for
// the other palette pictures (2, 4 and 8 bits, each index a byte), and
// 24bppBGR for 16, 24 and 32-bit ones. The one place the codec meets the
// host library's load: the probe, the row decoder (rows.h) and fltLoad.
#ifndef XWD_WIC_PICTURE_H
#define XWD_WIC_PICTURE_H

#include <windows.h>
#include <wincodec.h>

#include "xwd_filter.h"

#include <cstdint>
#include <memory>
#include <string>

namespace xwdwic {

enum class PixelKind { Indexed1, Indexed8, Bgr24 };

// What the probe says of a file, in the codec's terms.
struct PictureShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBits = 0;  // of the rows the filter delivers
    int32_t depth = 0;    // the probe's bits per pixel
    PixelKind kind = PixelKind::Bgr24;
};

const WICPixelFormatGUID& pixelFormatOf(PixelKind kind);
int32_t bitsOf(PixelKind kind);

// Probes the file at `path` (UTF-8) of `fileBytes` bytes. S_OK with
// *shape filled; WINCODEC_ERR_UNKNOWNIMAGEFORMAT for bytes that are no XWD
// file, WINCODEC_ERR_BADHEADER for an XWD header the filter refuses and
// WINCODEC_ERR_BADIMAGE for a file too short for the picture it claims.
HRESULT probeFile(const std::string& path, uint64_t fileBytes, PictureShape* shape);

// A decoded picture: rows of `stride` bytes, top first, and for indexed
// kinds the colours as WIC keeps them (0xAARRGGBB, opaque).
struct Picture {
    PictureShape shape;
    uint32_t stride = 0;
    std::unique_ptr<uint8_t[]> pixels;
    uint32_t colours[256] = {};
    uint32_t colourCount = 0;
};

// Where a decode puts its rows: `rows` of `stride` bytes, top first (the
// codec's own Picture, or straight into a caller's buffer), and the
// palette of indexed kinds.
struct RowSink {
    uint8_t* rows = nullptr;
    size_t stride = 0;
    uint32_t* colours = nullptr;  // 256 entries
    uint32_t* colourCount = nullptr;
};

// Decodes the file `shape` came from into `sink`: each row's pixels, and
// in its last byte of a 1-bit row the bits past the width zero. S_OK,
// E_OUTOFMEMORY, or WINCODEC_ERR_BADIMAGE for a file the load fails on
// (cut, damaged).
HRESULT decodeInto(const std::string& path, const PictureShape& shape, const RowSink& sink);

// Decodes the file into *picture, rows padded to 32 bits with zeros.
HRESULT decodeFile(const std::string& path, const PictureShape& shape, Picture* picture);

}  // namespace xwdwic

#endif  // XWD_WIC_PICTURE_H
