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

namespace {

// ---- Rows as the filter delivers them -----------------------------------------

// Each row decoded into 0xRRGGBB and sent on; the sink begins at the first
// row, when a palette image's palette is known.
class SinkRows {
public:
    SinkRows(RowSink& sink, const FilterInfo& info)
        : sink_(sink), width_(info.width), height_(info.height), pixels_(static_cast<size_t>(info.width)) {}
    bool begin(const host::RowDecoder& decoder) {
        if (const uint32_t* colours = decoder.paletteColours())
            return sink_.beginWithPalette(width_, height_, colours, static_cast<size_t>(decoder.paletteCount()));
        return sink_.begin(width_, height_);
    }
    bool row(int32_t, const uint8_t* pixels, const host::RowDecoder& decoder) {
        decoder.decode(pixels, width_, pixels_.data());
        return sink_.row(pixels_.data());
    }

private:
    RowSink& sink_;
    int32_t width_, height_;
    std::vector<uint32_t> pixels_;  // the row being sent
};

// Each row decoded into 16-bit red, green, blue values and sent on.
class DeepSinkRows {
public:
    DeepSinkRows(DeepRowSink& sink, const FilterInfo& info)
        : sink_(sink), width_(info.width), height_(info.height), samples_(3 * static_cast<size_t>(info.width)) {}
    bool begin(const host::RowDecoder&) { return sink_.begin(width_, height_); }
    bool row(int32_t, const uint8_t* pixels, const host::RowDecoder& decoder) {
        decoder.decodeRgb16(pixels, width_, samples_.data());
        return sink_.row(samples_.data());
    }

private:
    DeepRowSink& sink_;
    int32_t width_, height_;
    std::vector<uint16_t> samples_;  // the row being sent
};

// A cut file in words: its sizes where the header gives them, else the
// bytes there are.
std::string cutWords(const XwdInput& xwd) {
    std::string sizes = cutFileWords(xwd);
    if (!sizes.empty()) return sizes;
    std::string words = host::statusText(FLT_ERR_FILE_READ);
    return xwd.fileBytes < 0 ? words : words + ": the file has " + std::to_string(xwd.fileBytes) + " bytes";
}

SendResult inputFailure(const std::string& message) { return SendResult{false, true, message}; }

// An XWD file, probed once and loaded once per send. `deepPlan` is the
// plan of a load of 16-bit channels, when the file's channels are wider
// than 8 bits and the filter gives them (channelBits 16). A cut file fails
// in the words info uses, or, when its rows are kept (--partial), is sent
// with the rows it holds and the rest black; shortfall() then says so.
class XwdStream : public PictureSource {
public:
    XwdStream(const host::Filter& filter, const XwdInput& xwd, const host::LoadPlan& plan,
              const host::LoadPlan& deepPlan, bool keepCut)
        : filter_(filter), name_(xwd.name), plan_(plan), deepPlan_(deepPlan), cut_(cutWords(xwd)),
          keepCut_(keepCut) {}
    int32_t width() const override { return plan_.info.width; }
    int32_t height() const override { return plan_.info.height; }
    // The probe tells a palette image: its rows bring the palette.
    bool givesPalette() const override { return plan_.rowBits <= 8; }
    std::string shortfall() const override { return shortfall_; }

    int32_t channelBits() const override { return deepPlan_.channelBits; }

    SendResult send(RowSink& sink) override {
        SinkRows rows(sink, plan_.info);
        return ended<uint32_t>(host::streamLoad(filter_, name_, plan_, host::rowTargetOf(rows)), sink, 1);
    }
    SendResult sendDeep(DeepRowSink& sink) override {
        if (deepPlan_.channelBits != FLT_CHANNELS_16) return PictureSource::sendDeep(sink);
        DeepSinkRows rows(sink, deepPlan_.info);
        return ended<uint16_t>(host::streamLoad(filter_, name_, deepPlan_, host::rowTargetOf(rows)), sink, 3);
    }

private:
    // How a load ended, for rows of `perPixel` samples of type Sample.
    template <class Sample, class Sink>
    SendResult ended(const host::StreamResult& result, Sink& sink, size_t perPixel) {
        if (result.stopped()) return SendResult{false, false, sink.error()};
        bool cut = result.status == FLT_ERR_FILE_READ;
        if (cut && keepCut_ && result.rows > 0) {
            if (!padWithBlack<Sample>(sink, result.rows, perPixel)) return SendResult{false, false, sink.error()};
            shortfall_ = cut_ + "; written: the " + std::to_string(result.rows) + " of " +
                         std::to_string(plan_.info.height) + " rows it holds, the rest black";
            return SendResult{true, false, std::string()};
        }
        if (cut) return inputFailure(cut_);
        if (result.status != FLT_SUCCESS) return inputFailure(statusMessage(result.status));
        if (!sink.finish()) return SendResult{false, false, sink.error()};
        return SendResult{true, false, std::string()};
    }

    // The rows a cut file lacks, sent black so the picture keeps its size.
    template <class Sample, class Sink>
    bool padWithBlack(Sink& sink, int32_t rowsSent, size_t perPixel) const {
        std::vector<Sample> black(perPixel * static_cast<size_t>(plan_.info.width), 0);
        for (int32_t y = rowsSent; y < plan_.info.height; ++y)
            if (!sink.row(black.data())) return false;
        return sink.finish();
    }

    const host::Filter& filter_;
    std::string name_;
    host::LoadPlan plan_;
    host::LoadPlan deepPlan_;
    std::string cut_;  // what a cut file lacks, in words
    bool keepCut_;
    std::string shortfall_;
};

// Peeks at as much of the stored header as there is, without waiting for
// bytes past it (a writer that never closes may have sent no more).
bool peekStoredHeader(Input& input, StoredHeader* header) {
    const size_t kVersionBytes = 8;
    host::XwdSignature signature = host::xwdSignature(input.peeked(), input.peek(kVersionBytes));
    if (signature.variant == host::XwdVariant::None) return false;
    size_t size = input.peek(signature.variant == host::XwdVariant::X11 ? host::kX11HeaderBytes : host::kX10HeaderBytes);
    if (!host::readStoredHeader(input.peeked(), size, header)) return false;
    if (!header->isX11()) return true;
    size = input.peek(static_cast<size_t>(std::min<uint64_t>(signature.headerSize, host::kStoredHeaderBytes)));
    return host::readStoredHeader(input.peeked(), size, header);
}

}  // namespace

// An XWD header in either byte order (the filter refuses the little-endian
// ones in its own words).
bool sniffXwd(const uint8_t* head, size_t size) {
    return host::xwdSignature(head, size).variant != host::XwdVariant::None;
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

host::LoadPlan planOf(const XwdInput& xwd, const FilterInfo& info) {
    return host::planOf(info, xwd.fileBytes, xwd.haveHeader && xwd.header.xyBitmap());
}

std::string cutFileWords(const XwdInput& xwd) {
    uint64_t needed = xwd.header.fileBytes;
    int64_t has = xwd.fileBytes;
    if (!xwd.haveHeader || needed == 0 || has < 0 || static_cast<uint64_t>(has) >= needed) return std::string();
    return "file ends early: its header, colormap and image need " + std::to_string(needed) +
           " bytes, the file has " + std::to_string(has);
}

namespace {

// openXwd, and with `keepCut` (--partial) a cut file is not refused for its
// size before the load: the load sends the rows it holds.
std::unique_ptr<PictureSource> openXwdFile(const host::Filter& filter, Input& input, bool keepCut,
                                           std::string* error) {
    XwdInput xwd;
    if (!openXwdInput(input, &xwd, error)) return nullptr;
    FilterInfo probed = {};
    int32_t status = host::probe(filter, xwd.name, &probed);
    // A picture larger than the converter holds is named by its size before
    // the plan's refusals (a file too short for it, rows too long).
    const bool hasPixels = probed.width >= 1 && probed.height >= 1;
    if (status == FLT_SUCCESS && hasPixels && int64_t(probed.width) * probed.height > kMaxPixels) {
        *error = unsupportedSizeWords(static_cast<uint64_t>(probed.width), static_cast<uint64_t>(probed.height));
        return nullptr;
    }
    host::LoadPlan plan = planOf(xwd, probed);
    if (keepCut) plan.fileBytes = -1;
    if (status == FLT_SUCCESS) status = host::checkPlan(plan);
    if (status != FLT_SUCCESS) {
        *error = status == FLT_ERR_FILE_READ ? cutWords(xwd) : statusMessage(status);
        return nullptr;
    }
    // Channels wider than 8 bits are asked for as 16-bit ones; outputs that
    // hold them load so (PictureSource::sendDeep), every other as before.
    host::LoadPlan deepPlan = plan;
    if (xwd.haveHeader && host::storedChannelBits(xwd.header) > 8) host::askDeepChannels(filter, &deepPlan);
    return std::unique_ptr<PictureSource>(new XwdStream(filter, xwd, plan, deepPlan, keepCut));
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
                                       request.options.x10 ? FLT_FORMAT_X10 : FLT_FORMAT_X11, request.options.dither);
    if (status != FLT_SUCCESS) return ConvertResult{false, false, statusMessage(status)};
    return ConvertResult{true, false, std::string()};
}

}  // namespace xwdconv
