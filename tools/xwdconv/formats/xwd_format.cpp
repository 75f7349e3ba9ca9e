// XWD files through the filter, as the host library drives it: probed
// once, and loaded once for each send. A load streams: each row goes to the
// sink as the filter delivers it, so a conversion holds one row whatever the
// height. Rows are decoded by the host's decoder (rows.h). A save hands the
// collected picture to the host, which owns its colour decisions
// (picture_save.h).

#include "colour_summary.h"
#include "format_codecs.h"
#include "native_names.h"
#include "xwd_header.h"

#include <algorithm>
#include <cstring>

namespace xwdconv {

std::string statusMessage(int32_t status) {
    return std::string(host::statusText(status)) + " (status " + std::to_string(status) + ")";
}

namespace {

// ---- Rows as the filter delivers them -----------------------------------------

struct StreamContext {
    RowSink* sink = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBits = 0;
    int32_t depth = 0;
    KernelPaletteStore palette = {};
    std::unique_ptr<host::RowDecoder> decoder;  // made at the first row, once the palette is attached
    std::vector<uint32_t> pixels;               // the row being sent
    int32_t rowsSent = 0;
    bool sinkStopped = false;
};

// The sink begins at the first row, when a palette image's palette is known.
bool beginSink(StreamContext& c) {
    c.decoder.reset(new host::RowDecoder(c.rowBits, c.depth, c.palette));
    if (const uint32_t* colours = c.decoder->paletteColours())
        return c.sink->beginWithPalette(c.width, c.height, colours, static_cast<size_t>(c.decoder->paletteCount()));
    return c.sink->begin(c.width, c.height);
}

int32_t XWD_CALL receiveRow(void* hostContext, HostBitmap*, uint8_t* rowBuffer, int32_t, int32_t rowIndex,
                            int32_t, void*) {
    StreamContext& c = *static_cast<StreamContext*>(hostContext);
    // Rows come top first, each once; anything else is not a picture we can send.
    if (rowIndex != c.rowsSent || rowIndex >= c.height) return FLT_ERR_BAD_FORMAT;
    if (!c.decoder && !beginSink(c)) {
        c.sinkStopped = true;
        return 0;
    }
    c.decoder->decode(rowBuffer, c.width, c.pixels.data());
    if (!c.sink->row(c.pixels.data())) {
        c.sinkStopped = true;
        return 0;
    }
    ++c.rowsSent;
    return 1;
}

// A cut file in words: its sizes where the header gives them, else the
// bytes there are.
std::string cutWords(const XwdInput& xwd) {
    std::string sizes = cutFileWords(xwd);
    if (!sizes.empty()) return sizes;
    std::string words = host::statusText(FLT_ERR_FILE_READ);
    return xwd.fileBytes < 0 ? words : words + ": the file has " + std::to_string(xwd.fileBytes) + " bytes";
}

SendResult inputFailure(const std::string& message) { return SendResult{false, true, message}; }
SendResult sinkFailure(const RowSink& sink) { return SendResult{false, false, sink.error()}; }

// An XWD file, probed once and loaded once per send. A cut file fails in
// the words info uses, or, when its rows are kept (--partial), is sent
// with the rows it holds and the rest black; shortfall() then says so.
class XwdStream : public PictureSource {
public:
    XwdStream(const host::Filter& filter, const XwdInput& xwd, const FilterInfo& info, bool keepCut)
        : filter_(filter), name_(xwd.name), cut_(cutWords(xwd)), info_(info), keepCut_(keepCut) {}
    int32_t width() const override { return info_.width; }
    int32_t height() const override { return info_.height; }
    // The probe tells a palette image: its rows bring the palette.
    bool givesPalette() const override { return host::rowBitsFromInfo(info_) <= 8; }
    std::string shortfall() const override { return shortfall_; }

    SendResult send(RowSink& sink) override {
        StreamContext c;
        c.sink = &sink;
        c.width = info_.width;
        c.height = info_.height;
        c.rowBits = host::rowBitsFromInfo(info_);
        c.depth = info_.bitsPerPixel;
        c.pixels.assign(static_cast<size_t>(info_.width), 0);
        HostBitmap bitmap =
            host::bitmapRecord(c.width, c.height, c.rowBits, host::paddedRowBytes(c.width, c.rowBits));
        kernelSetPaletteStore(&bitmap, &c.palette);
        int32_t status = host::loadRows(filter_, name_, &bitmap, receiveRow, &c);
        if (c.sinkStopped) return sinkFailure(sink);
        bool cut = status == FLT_ERR_FILE_READ || (status == FLT_SUCCESS && c.rowsSent != c.height);
        if (cut && keepCut_ && c.rowsSent > 0) {
            if (!padWithBlack(c)) return sinkFailure(sink);
            shortfall_ = cut_ + "; written: the " + std::to_string(c.rowsSent) + " of " +
                         std::to_string(c.height) + " rows it holds, the rest black";
            return SendResult{true, false, std::string()};
        }
        if (cut) return inputFailure(cut_);
        if (status != FLT_SUCCESS) return inputFailure(statusMessage(status));
        if (!sink.finish()) return sinkFailure(sink);
        return SendResult{true, false, std::string()};
    }

private:
    // The rows a cut file lacks, sent black so the picture keeps its size.
    static bool padWithBlack(StreamContext& c) {
        std::fill(c.pixels.begin(), c.pixels.end(), 0u);
        for (int32_t y = c.rowsSent; y < c.height; ++y)
            if (!c.sink->row(c.pixels.data())) return false;
        return c.sink->finish();
    }

    const host::Filter& filter_;
    std::string name_;
    std::string cut_;  // what a cut file lacks, in words
    FilterInfo info_;
    bool keepCut_;
    std::string shortfall_;
};

// A file shorter than its pixels' least bits (one a pixel in an X11
// XYBitmap, whatever depth it declares, else the depth) cannot load whole;
// it is refused before the rows' buffers are made, which a header claiming
// a huge picture would make huge.
bool holdsEveryPixel(const XwdInput& xwd, const FilterInfo& info) {
    if (xwd.fileBytes < 0) return true;  // of no known size: the load will tell
    int64_t bitsAPixel = xwd.haveHeader && xwd.header.xyBitmap ? 1 : info.bitsPerPixel > 0 ? info.bitsPerPixel : 1;
    int64_t bits = static_cast<int64_t>(info.width) * info.height * bitsAPixel;
    return xwd.fileBytes >= (bits + 7) / 8;
}

// Peeks at as much of the stored header as there is, without waiting for
// bytes past it (a writer that never closes may have sent no more).
bool peekStoredHeader(Input& input, StoredHeader* header) {
    const size_t kVersionBytes = 8, kX10Bytes = 40, kX11Bytes = 100;
    size_t size = input.peek(kVersionBytes);
    if (size < kVersionBytes) return false;
    const uint8_t* head = input.peeked();
    bool x11 = head[7] == 7 || head[4] == 7;
    size = input.peek(x11 ? kX11Bytes : kX10Bytes);
    if (!readStoredHeader(input.peeked(), size, header)) return false;
    if (!header->x11) return true;
    uint64_t headerSize = static_cast<uint64_t>(header->fields[0].value);
    size = input.peek(static_cast<size_t>(std::min<uint64_t>(headerSize, kStoredHeaderBytes)));
    return readStoredHeader(input.peeked(), size, header);
}

}  // namespace

bool sniffXwd(const uint8_t* head, size_t size) {
    if (size < 8) return false;
    // file_version 6 (X10) or 7 (X11), in either byte order.
    uint32_t big = (uint32_t(head[4]) << 24) | (uint32_t(head[5]) << 16) | (uint32_t(head[6]) << 8) | head[7];
    uint32_t little = (uint32_t(head[7]) << 24) | (uint32_t(head[6]) << 16) | (uint32_t(head[5]) << 8) | head[4];
    return big == 6 || big == 7 || little == 6 || little == 7;
}

bool openXwdInput(Input& input, XwdInput* xwd, std::string* error) {
    size_t sniffed = input.peek(kSniffBytes);
    bool xwdVersion = sniffXwd(input.peeked(), sniffed);
    xwd->haveHeader = xwdVersion && peekStoredHeader(input, &xwd->header);
    // A stream is kept up to where its X11 file ends; bytes that start no
    // XWD file are kept alone, for the filter to refuse at once (/dev/zero,
    // a stray text); anything else is kept whole.
    uint64_t length = UINT64_MAX;
    if (!xwdVersion) length = sniffed;
    else if (xwd->haveHeader && xwd->header.fileBytes > 0 && xwd->header.fileBytes <= kLongestInput)
        length = xwd->header.fileBytes;
    if (!input.nameForReaders(length, &xwd->name, error)) return false;
    xwd->fileBytes = input.readersBytes();
    return true;
}

std::string cutFileWords(const XwdInput& xwd) {
    uint64_t needed = xwd.header.fileBytes;
    int64_t has = xwd.fileBytes;
    if (!xwd.haveHeader || needed == 0 || has < 0 || static_cast<uint64_t>(has) >= needed) return std::string();
    return "file ends early: its header, colormap and image need " + std::to_string(needed) +
           " bytes, the file has " + std::to_string(has);
}

namespace {

std::unique_ptr<PictureSource> openXwdFile(const host::Filter& filter, Input& input, bool keepCut,
                                           std::string* error) {
    XwdInput xwd;
    if (!openXwdInput(input, &xwd, error)) return nullptr;
    FilterInfo info;
    std::memset(&info, 0, sizeof info);
    int32_t status = host::probe(filter, xwd.name, &info);
    if (status == FLT_SUCCESS && (info.width < 1 || info.height < 1)) status = FLT_ERR_BAD_FORMAT;
    if (status == FLT_SUCCESS && static_cast<int64_t>(info.width) * info.height > kMaxPixels) {
        *error = unsupportedSizeWords(static_cast<uint64_t>(info.width), static_cast<uint64_t>(info.height));
        return nullptr;
    }
    if (status == FLT_SUCCESS && !keepCut && !holdsEveryPixel(xwd, info)) status = FLT_ERR_FILE_READ;
    if (status != FLT_SUCCESS) {
        *error = status == FLT_ERR_FILE_READ ? cutWords(xwd) : statusMessage(status);
        return nullptr;
    }
    return std::unique_ptr<PictureSource>(new XwdStream(filter, xwd, info, keepCut));
}

}  // namespace

std::unique_ptr<PictureSource> openXwd(const host::Filter& filter, Input& input, std::string* error) {
    return openXwdFile(filter, input, false, error);
}

std::unique_ptr<PictureSource> openXwdKeepingCut(const host::Filter& filter, Input& input, std::string* error) {
    return openXwdFile(filter, input, true, error);
}

ConvertResult writeXwd(const WriteRequest& request) {
    // A save takes the whole picture: the filter fetches its rows after the
    // host has converted it to the target depth.
    Raster picture;
    if (!request.source.takePicture(&picture)) {
        RasterSink sink;
        SendResult sent = request.source.send(sink);
        if (!sent.ok) return resultOf(sent);
        picture = sink.take();
    }
    int32_t status = host::savePicture(request.filter, request.output, picture.width, picture.height,
                                       std::move(picture.pixels), request.options.depth,
                                       request.options.x10 ? FLT_FORMAT_X10 : FLT_FORMAT_X11);
    if (status != FLT_SUCCESS) return ConvertResult{false, false, statusMessage(status)};
    return ConvertResult{true, false, std::string()};
}

}  // namespace xwdconv
