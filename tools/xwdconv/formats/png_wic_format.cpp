// The PNG entry of the formats table on Windows: openPng and writePng over
// the Windows Imaging Component codec (png_wic.h), in place of libpng's.
// The input is read whole into memory for the decoder; rows are written as
// the source sends them.

#include "colour_summary.h"
#include "format_codecs.h"
#include "input.h"
#include "native_names.h"
#include "png_wic.h"

#include <cerrno>
#include <memory>
#include <vector>

namespace xwdconv {

namespace {

// Reads what is left of `input`; false with the reason in *error.
bool readWhole(Input& input, std::vector<uint8_t>* bytes, std::string* error) {
    const size_t kStep = size_t(1) << 20;
    for (;;) {
        size_t had = bytes->size();
        bytes->resize(had + kStep);
        size_t got = input.read(bytes->data() + had, kStep);
        bytes->resize(had + got);
        if (got < kStep) break;
    }
    if (input.failed() || input.tooLong()) {
        *error = input.failureWords();
        return false;
    }
    return true;
}

// A sink that makes the WIC sink once the kind is known: from the summary
// counted beforehand, or from the palette a palette image brings with its
// first row (one pass, as on Linux).
class DeferredPngSink : public RowSink {
public:
    DeferredPngSink(std::FILE* file, const ColourSummary* summary) : file_(file) {
        if (summary) sink_ = wic::pngSink(file_, *summary);
    }
    bool begin(int32_t width, int32_t height) override {
        if (!sink_) sink_ = wic::pngSink(file_, ColourSummary());
        return sink_->begin(width, height);
    }
    bool beginWithPalette(int32_t width, int32_t height, const uint32_t* colours, size_t count) override {
        if (!sink_) sink_ = wic::pngSink(file_, paletteSummary(colours, count));
        return sink_->begin(width, height);
    }
    bool row(const uint32_t* pixels) override { return sink_->row(pixels); }
    bool finish() override { return sink_->finish(); }
    std::string error() const override { return sink_ ? sink_->error() : std::string(); }

private:
    std::FILE* file_;
    std::unique_ptr<RowSink> sink_;
};

}  // namespace

std::unique_ptr<PictureSource> openPng(const host::Filter&, Input& input, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readWhole(input, &bytes, error)) return nullptr;
    Raster raster;
    if (!wic::decodePng(bytes.data(), bytes.size(), &raster, error)) return nullptr;
    return std::unique_ptr<PictureSource>(new RasterSource(std::move(raster)));
}

ConvertResult writePng(const WriteRequest& request) {
    // A palette image becomes a palette PNG (or a grey one) of its palette,
    // which comes with its first row; anything else is counted first.
    ColourSummary summary;
    bool fromPalette = false;
    SendResult counted = summariseUnlessPalette(request.source, &summary, &fromPalette);
    if (!counted.ok) return resultOf(counted);
    File file = openFile(request.output, "wb");
    if (!file) return ConvertResult{false, false, errorText(errno)};
    std::setvbuf(file.get(), nullptr, _IOFBF, kWriteBufferBytes);
    DeferredPngSink sink(file.get(), fromPalette ? nullptr : &summary);
    ConvertResult result = resultOf(request.source.send(sink));
    std::string closeError;
    if (!closeWritten(file, &closeError) && result.ok) result = ConvertResult{false, false, closeError};
    return result;
}

}  // namespace xwdconv
