// Reading an XWD file into the codec's pixel formats. See picture.h.
//
// Each row the filter delivers is turned into its WIC form straight into
// the sink, so nothing but the sink holds the picture.
#include "picture.h"

#include "linked_filter.h"

#include <cstring>
#include <new>

namespace xwdwic {

namespace {

// 32-bit pixels (blue, green, red and a byte left out, as rows.h delivers
// them) to 24-bit ones: four pixels as three little-endian words at a time.
void packBgr(const uint8_t* in, int32_t width, uint8_t* out) {
    // Width 10 takes two rounds of the first loop for 8 pixels and leaves 2 to the byte loop.
    int32_t x = 0;
    for (; x + 4 <= width; x += 4, in += 16, out += 12) {
        // Copied through a local array because a row pointer need not be aligned for 32-bit
        // access, least of all the output, which moves on by 12 bytes.
        uint32_t p[4];
        std::memcpy(p, in, 16);
        // Word 0 is pixel 0's three bytes and pixel 1's blue; word 1 is pixel 1's green and red,
        // then pixel 2's blue and green; word 2 is pixel 2's red and pixel 3's three bytes. The
        // masks and shifts drop the fourth byte of each pixel.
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

// The load's rows into a RowSink (host::rowTargetOf).
class SinkRows {
public:
    SinkRows(const PictureShape& shape, const RowSink& sink) : shape_(shape), sink_(sink) {}

    // Must succeed before rows arrive: put() decodes 16-bit rows into this buffer without checking
    // it. Other depths need no scratch row.
    HRESULT prepare() {
        if (shape_.plan.rowBits != 16) return S_OK;
        colours_.reset(new (std::nothrow) uint32_t[static_cast<size_t>(shape_.width)]);
        return colours_ ? S_OK : E_OUTOFMEMORY;
    }
    // The palette as WIC keeps it.
    bool begin(const host::RowDecoder& decoder) {
        const uint32_t* colours = decoder.paletteColours();
        // A sink that gives `colours` must give `colourCount` too, as it is written without a
        // check of its own. Without a palette on either side the count keeps its old value.
        if (colours && sink_.colours) {
            *sink_.colourCount = static_cast<uint32_t>(decoder.paletteCount());
            // The alpha byte is forced to opaque: 0x00FF8000 becomes 0xFFFF8000.
            for (uint32_t i = 0; i < *sink_.colourCount; ++i) sink_.colours[i] = 0xFF000000u | colours[i];
        }
        return true;
    }
    bool row(int32_t y, const uint8_t* in, const host::RowDecoder& decoder) {
        // The place comes from y alone, so the order of the rows doesn't matter. The cast widens y
        // before the multiplication, which could overflow 32 bits in a large picture.
        put(in, sink_.rows + static_cast<size_t>(y) * sink_.stride, decoder);
        return true;
    }

private:
    void put(const uint8_t* in, uint8_t* out, const host::RowDecoder& decoder) {
        const int32_t width = shape_.width;
        switch (shape_.plan.rowBits) {
            case 1: {
                const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
                std::memcpy(out, in, bytes);
                // For width 10 the row has 2 bytes and width & 7 is 2: 0xFF00 >> 2 is 0x3FC0,
                // whose low byte 0xC0 keeps the top two pixels. A width divisible by 8 must skip
                // this, since a shift by 0 gives the mask 0x00 and would wipe eight real pixels.
                if (width & 7) out[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width & 7));
                break;
            }
            case 8:
                std::memcpy(out, in, static_cast<size_t>(width));
                break;
            case 4:
                // The left pixel sits in the high half of the byte: 0xA3 becomes 0x0A, then 0x03.
                for (int32_t x = 0; x < width; ++x) out[x] = (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
                break;
            case 24:
                std::memcpy(out, in, static_cast<size_t>(width) * 3);  // already blue, green, red
                break;
            case 32:
                packBgr(in, width, out);
                break;
            default:  // 16 bits: 5-6-5 or 5-5-5, widened by the host's decoder
                decoder.decode(in, width, colours_.get());
                for (int32_t x = 0; x < width; ++x) {
                    const uint32_t c = colours_[x];
                    out[3 * x] = static_cast<uint8_t>(c);
                    out[3 * x + 1] = static_cast<uint8_t>(c >> 8);
                    out[3 * x + 2] = static_cast<uint8_t>(c >> 16);
                }
                break;
        }
    }

    // Held by reference, so the shape must outlive this object; decodeInto keeps both within one
    // call.
    const PictureShape& shape_;
    RowSink sink_;
    std::unique_ptr<uint32_t[]> colours_;  // one decoded row of 16-bit pictures
};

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

// decodeFile sizes its rows by this, so it must agree with what SinkRows::put writes: 24 for
// 16-bit and 32-bit sources too, 8 for 4-bit ones.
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

HRESULT probeFile(const std::string& path, int64_t fileBytes, const uint8_t* head, size_t headBytes,
                  PictureShape* shape) {
    if (!xwdplugins::hasXwdSignature(head, headBytes)) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    host::LoadPlan plan;
    int32_t status = xwdplugins::planPicture(path, fileBytes, &plan);
    // Refused here, before any pixel store is made for what a header claims.
    if (status == FLT_SUCCESS) status = host::checkPlan(plan);
    if (status == FLT_ERR_FILE_READ) return WINCODEC_ERR_BADIMAGE;
    if (status == FLT_ERR_NO_MEMORY) return E_OUTOFMEMORY;
    if (status != FLT_SUCCESS) return WINCODEC_ERR_BADHEADER;
    // Filled once nothing can fail any more; on an error the caller's shape is unchanged.
    shape->plan = plan;
    shape->width = plan.info.width;
    shape->height = plan.info.height;
    shape->kind = plan.rowBits == 1 ? PixelKind::Indexed1 : plan.rowBits <= 8 ? PixelKind::Indexed8 : PixelKind::Bgr24;
    return S_OK;
}

HRESULT decodeInto(const std::string& path, const PictureShape& shape, const RowSink& sink) {
    SinkRows rows(shape, sink);
    const HRESULT prepared = rows.prepare();
    if (FAILED(prepared)) return prepared;
    const host::StreamResult result =
        host::streamLoad(xwdplugins::linkedFilter(), path, shape.plan, host::rowTargetOf(rows));
    if (result.status == FLT_ERR_NO_MEMORY) return E_OUTOFMEMORY;
    return result.status == FLT_SUCCESS ? S_OK : WINCODEC_ERR_BADIMAGE;
}

HRESULT decodeFile(const std::string& path, const PictureShape& shape, Picture* picture) {
    // Worked in 64 bits so that a wide picture can't wrap. A 24-bit row 10 pixels wide has 240
    // bits, so 30 bytes, and a stride of 32; at 1 bit it has 2 bytes and a stride of 4.
    const uint64_t rowBytes = (static_cast<uint64_t>(shape.width) * bitsOf(shape.kind) + 7) / 8;
    const uint64_t stride = (rowBytes + 3) / 4 * 4;
    const uint64_t bytes = stride * static_cast<uint64_t>(shape.height);
    // The stride must fit Picture's 32-bit field, and the total must fit size_t, which is the
    // tighter limit in a 32-bit process.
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
