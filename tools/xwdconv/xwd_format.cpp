// XWD files through the filter, as the host library drives it. A load
// streams: each row goes to the sink as the filter delivers it, so a
// conversion holds one row whatever the height. Rows are read as the host
// receives them: palette images through the attached palette, 16, 24 and
// 32-bit pixels little-endian with the standard masks of their depth
// (5-6-5 for depth 16, 5-5-5 for depth 15, 8-8-8 for 24 and 32).

#include "colour_summary.h"
#include "file_io.h"
#include "format_codecs.h"
#include "xwd_header.h"

#include <cstring>

namespace xwdconv {

std::string statusMessage(int32_t status) {
    return std::string(host::statusText(status)) + " (status " + std::to_string(status) + ")";
}

namespace {

// ---- Rows as the filter delivers them -----------------------------------------

// A palette image whose file carried no palette (a grey or true-colour
// visual at depth 8 or less, say) shows its indexes as an even grey ramp.
uint32_t rampRgb(uint32_t index, int32_t bits) {
    uint32_t top = (1u << bits) - 1;
    return greyRgb((index * 255 + top / 2) / top);
}

uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t widen6(uint32_t v) { return (v << 2) | (v >> 4); }

uint32_t rgb565(uint32_t v) {
    return (widen5((v >> 11) & 0x1F) << 16) | (widen6((v >> 5) & 0x3F) << 8) | widen5(v & 0x1F);
}
// A depth-15 image comes as 16-bit pixels with 5 bits for each of red,
// green and blue.
uint32_t rgb555(uint32_t v) {
    return (widen5((v >> 10) & 0x1F) << 16) | (widen5((v >> 5) & 0x1F) << 8) | widen5(v & 0x1F);
}

struct StreamContext {
    RowSink* sink = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBits = 0;
    bool fifteen = false;          // 16-bit pixels of depth 15
    KernelPaletteStore palette = {};
    uint32_t colours[256] = {};    // index -> 0xRRGGBB, made at the first row
    bool coloursReady = false;
    std::vector<uint32_t> pixels;  // the row being sent
    int32_t rowsSent = 0;
    bool sinkStopped = false;
    bool paletteOnly = false;      // stop at the first row, once the palette is known
};

// The palette is attached before the first row; indexes beyond it are black.
void makeColours(StreamContext& c) {
    int32_t bits = c.rowBits <= 8 ? c.rowBits : 8;
    for (uint32_t i = 0; i < 256; ++i) {
        if (c.palette.size == 0) {
            c.colours[i] = rampRgb(i & ((1u << bits) - 1), bits);
        } else if (i < static_cast<uint32_t>(c.palette.size)) {
            const ColorQuad& q = c.palette.colors[i];
            c.colours[i] = (uint32_t(q.red) << 16) | (uint32_t(q.green) << 8) | q.blue;
        } else {
            c.colours[i] = 0;
        }
    }
    c.coloursReady = true;
}

// One loop per delivered format, each simple enough for the compiler to
// vectorise where it can.
template <uint32_t (*kColour)(uint32_t)>
void decode16(const uint8_t* in, int32_t width, uint32_t* out) {
    for (int32_t x = 0; x < width; ++x) out[x] = kColour(in[2 * x] | (uint32_t(in[2 * x + 1]) << 8));
}

void decodeRow(StreamContext& c, const uint8_t* in) {
    uint32_t* out = c.pixels.data();
    const uint32_t* colours = c.colours;
    int32_t w = c.width;
    switch (c.rowBits) {
        case 1:
            for (int32_t x = 0; x < w; ++x) out[x] = colours[(in[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (int32_t x = 0; x < w; ++x) out[x] = colours[(in[x >> 1] >> (x & 1 ? 0 : 4)) & 0xF];
            break;
        case 8:
            for (int32_t x = 0; x < w; ++x) out[x] = colours[in[x]];
            break;
        case 16:
            if (c.fifteen) decode16<rgb555>(in, w, out);
            else decode16<rgb565>(in, w, out);
            break;
        case 24:
            for (int32_t x = 0; x < w; ++x)
                out[x] = in[3 * x] | (uint32_t(in[3 * x + 1]) << 8) | (uint32_t(in[3 * x + 2]) << 16);
            break;
        default:  // 32
            for (int32_t x = 0; x < w; ++x)
                out[x] = in[4 * x] | (uint32_t(in[4 * x + 1]) << 8) | (uint32_t(in[4 * x + 2]) << 16);
            break;
    }
}

int32_t XWD_CALL receiveRow(void* hostContext, HostBitmap*, uint8_t* rowBuffer, int32_t, int32_t rowIndex,
                            int32_t, void*) {
    StreamContext& c = *static_cast<StreamContext*>(hostContext);
    // Rows come top first, each once; anything else is not a picture we can send.
    if (rowIndex != c.rowsSent || rowIndex >= c.height) return FLT_ERR_BAD_FORMAT;
    if (!c.coloursReady) makeColours(c);
    if (c.paletteOnly) return 0;
    decodeRow(c, rowBuffer);
    if (!c.sink->row(c.pixels.data())) {
        c.sinkStopped = true;
        return 0;
    }
    ++c.rowsSent;
    return 1;
}

SendResult inputFailure(const std::string& message) { return SendResult{false, true, message}; }
SendResult sinkFailure(const RowSink& sink) { return SendResult{false, false, sink.error()}; }

// An XWD file, probed once and loaded once per send.
class XwdStream : public PictureSource {
public:
    XwdStream(const host::Filter& filter, const std::string& path, const FilterInfo& info)
        : filter_(filter), path_(path), info_(info) {}
    int32_t width() const override { return info_.width; }
    int32_t height() const override { return info_.height; }

    SendResult send(RowSink& sink) override {
        StreamContext c;
        c.sink = &sink;
        c.pixels.assign(static_cast<size_t>(info_.width), 0);
        if (!sink.begin(info_.width, info_.height)) return sinkFailure(sink);
        int32_t status = load(c);
        if (c.sinkStopped) return sinkFailure(sink);
        if (status != FLT_SUCCESS) return inputFailure(statusMessage(status));
        if (c.rowsSent != c.height) return inputFailure(statusMessage(FLT_ERR_FILE_READ));
        if (!sink.finish()) return sinkFailure(sink);
        return SendResult{true, false, std::string()};
    }

    // A palette image's colours, from a load that stops at its first row.
    bool paletteColours(std::vector<uint32_t>* colours) override {
        StreamContext c;
        c.paletteOnly = true;
        load(c);
        if (!c.coloursReady || c.rowBits > 8) return false;
        colours->assign(c.colours, c.colours + (size_t(1) << c.rowBits));
        return true;
    }

private:
    // Runs the filter's load with every row going to receiveRow.
    int32_t load(StreamContext& c) {
        c.width = info_.width;
        c.height = info_.height;
        c.rowBits = host::rowBitsFromInfo(info_);
        c.fifteen = c.rowBits == 16 && info_.bitsPerPixel == 15;

        HostBitmap bitmap =
            host::bitmapRecord(c.width, c.height, c.rowBits, host::paddedRowBytes(c.width, c.rowBits));
        kernelSetPaletteStore(&bitmap, &c.palette);
        return host::loadRows(filter_, path_, &bitmap, receiveRow, &c);
    }

    const host::Filter& filter_;
    std::string path_;
    FilterInfo info_;
};

// ---- Saves ---------------------------------------------------------------------

// The host image handed to the save: 8-bit palette indexes when the colours
// fit a palette (grey pictures index their own grey level, other palettes
// list their colours in ascending order), else 24-bit.
host::Image saveSource(const Raster& raster, const ColourSummary& summary) {
    host::Image image;
    if (summary.tone == Tone::Colour) {
        image.allocate(raster.width, raster.height, 24);
        for (int32_t y = 0; y < raster.height; ++y) {
            const uint32_t* in = raster.row(y);
            uint8_t* out = image.row(y);
            for (int32_t x = 0; x < raster.width; ++x) {
                out[3 * x] = static_cast<uint8_t>(blueOf(in[x]));
                out[3 * x + 1] = static_cast<uint8_t>(greenOf(in[x]));
                out[3 * x + 2] = static_cast<uint8_t>(redOf(in[x]));
            }
        }
        return image;
    }
    image.allocate(raster.width, raster.height, 8);
    ColourIndex index;
    if (summary.tone == Tone::Grey || summary.tone == Tone::Bilevel) {
        for (uint32_t level = 0; level < 256; ++level) index.insert(greyRgb(level));
    } else {
        for (uint32_t c : summary.colours) index.insert(c);
    }
    const std::vector<uint32_t>& colours = index.colours();
    for (size_t i = 0; i < colours.size(); ++i) {
        uint32_t c = colours[i];
        image.palette.colors[i] = ColorQuad{static_cast<uint8_t>(blueOf(c)), static_cast<uint8_t>(greenOf(c)),
                                            static_cast<uint8_t>(redOf(c)), 0};
    }
    image.palette.attached = 1;
    image.palette.count = image.palette.size = static_cast<int32_t>(colours.size());
    for (int32_t y = 0; y < raster.height; ++y) {
        const uint32_t* in = raster.row(y);
        uint8_t* out = image.row(y);
        for (int32_t x = 0; x < raster.width; ++x) out[x] = static_cast<uint8_t>(index.find(in[x]));
    }
    return image;
}

// Bits the file stores at the least for each pixel: one in an X11 XYBitmap
// (a single plane, whatever depth it declares), else the depth.
int64_t leastBitsAPixel(const std::string& path, const FilterInfo& info) {
    RawHeader header;
    if (readRawHeader(path, &header) && header.x11) {
        for (const HeaderField& field : header.fields) {
            if (std::strcmp(field.name, "pixmap_format") == 0 && field.value == 0) return 1;
        }
    }
    return info.bitsPerPixel > 0 ? info.bitsPerPixel : 1;
}

// A file shorter than its pixels' least bits cannot load whole; it is refused
// before the rows' buffers are made, which a header claiming a huge picture
// would make huge.
bool holdsEveryPixel(const std::string& path, const FilterInfo& info) {
    File file = openFile(path, "rb");
    int64_t size = file ? bytesLeft(file.get()) : -1;
    if (size < 0) return true;  // not a plain file: the load will tell
    int64_t bits = static_cast<int64_t>(info.width) * info.height * leastBitsAPixel(path, info);
    return size >= (bits + 7) / 8;
}

}  // namespace

std::unique_ptr<PictureSource> openXwd(const host::Filter& filter, const std::string& path, std::string* error) {
    FilterInfo info;
    std::memset(&info, 0, sizeof info);
    int32_t status = host::probe(filter, path, &info);
    if (status == FLT_SUCCESS && (info.width < 1 || info.height < 1)) status = FLT_ERR_BAD_FORMAT;
    if (status == FLT_SUCCESS && static_cast<int64_t>(info.width) * info.height > kMaxPixels) {
        *error = unsupportedSizeWords(static_cast<uint64_t>(info.width), static_cast<uint64_t>(info.height));
        return nullptr;
    }
    if (status == FLT_SUCCESS && !holdsEveryPixel(path, info)) status = FLT_ERR_FILE_READ;
    if (status != FLT_SUCCESS) {
        *error = statusMessage(status);
        return nullptr;
    }
    return std::unique_ptr<PictureSource>(new XwdStream(filter, path, info));
}

int32_t defaultDepth(Tone tone, bool x10) {
    if (tone == Tone::Bilevel) return 1;
    if (tone == Tone::Colour && !x10) return 24;
    return 8;
}

ConvertResult writeXwd(const WriteRequest& request) {
    // A save takes the whole picture: the filter fetches its rows after the
    // host has converted it to the target depth.
    Raster collected;
    const Raster* raster = request.source.raster();
    if (!raster) {
        RasterSink sink;
        SendResult sent = request.source.send(sink);
        if (!sent.ok) return resultOf(sent);
        collected = sink.take();
        raster = &collected;
    }
    RasterSource whole(*raster);
    ColourSummary summary;
    summarise(whole, &summary);
    int32_t depth = request.options.depth ? request.options.depth : defaultDepth(summary.tone, request.options.x10);
    host::Image image = saveSource(*raster, summary);
    // The save converts `image` to its depth: the decoded picture is not
    // needed beside both.
    collected = Raster();
    request.source.dropPicture();
    int32_t status = host::save(request.filter, request.output, image, depth,
                                request.options.x10 ? FLT_FORMAT_X10 : FLT_FORMAT_X11);
    if (status != FLT_SUCCESS) return ConvertResult{false, false, statusMessage(status)};
    return ConvertResult{true, false, std::string()};
}

}  // namespace xwdconv
