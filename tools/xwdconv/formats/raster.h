// raster.h - the converter's neutral pictures. A picture travels as rows of
// pixels 0xRRGGBB, top row first, from a PictureSource to a RowSink: an XWD
// file streams its rows straight from the filter, a PNG or PNM file is
// decoded into a Raster first. Every reader and writer meets only these.
#ifndef XWDCONV_RASTER_H
#define XWDCONV_RASTER_H

#include "picture_save.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xwdconv {

struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, width * height of them

    void allocate(int32_t w, int32_t h) {
        width = w;
        height = h;
        pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    }
    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
    const uint32_t* row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * width; }
};

// Largest picture the converter decodes: keeps every buffer below 2 GiB.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// Words for a picture size the converter refuses: none or past kMaxPixels.
inline std::string unsupportedSizeWords(uint64_t width, uint64_t height) {
    std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width == 0 || height == 0) return "unsupported picture size " + size;
    return size + ", more than xwdconv converts (" + std::to_string(kMaxPixels) + ")";
}

// Where rows go: begin once, then `height` rows of `width` pixels, then
// finish. A call that returns false stops the picture; error() says why.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual bool begin(int32_t width, int32_t height) = 0;
    // begin() for a palette image, with the colour of each index (`count`
    // of them, used or not), known before the first row.
    virtual bool beginWithPalette(int32_t width, int32_t height, const uint32_t* colours, size_t count) {
        (void)colours;
        (void)count;
        return begin(width, height);
    }
    virtual bool row(const uint32_t* pixels) = 0;
    virtual bool finish() = 0;
    virtual std::string error() const = 0;
};

// Where rows of 16-bit channels go (a deep picture's, to an output that
// holds them): begin once, then `height` rows of red, green, blue values,
// 3 x `width` of them, then finish.
class DeepRowSink {
public:
    virtual ~DeepRowSink() = default;
    virtual bool begin(int32_t width, int32_t height) = 0;
    virtual bool row(const uint16_t* samples) = 0;
    virtual bool finish() = 0;
    virtual std::string error() const = 0;
};

// How sending a picture ended. inputFault tells a failure of the source
// (the file being read) from one of the sink.
struct SendResult {
    bool ok = false;
    bool inputFault = false;
    std::string message;
};

// A picture that can be sent, whole, any number of times.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual SendResult send(RowSink& sink) = 0;
    // The decoded picture, when the source holds one (else null).
    virtual const Raster* raster() const { return nullptr; }
    // Whether send() hands the sink the table every pixel's colour comes
    // from (a palette image) through beginWithPalette.
    virtual bool givesPalette() const { return false; }
    // Moves the decoded picture out of a source that owns one (an empty
    // picture is left); false for one that holds none.
    virtual bool takePicture(Raster*) { return false; }
    // The bits of the picture's widest channel as sendDeep gives them: 16
    // for a picture whose channels are wider than 8 bits and can be sent
    // so, else 8 (send() alone, rows of 0xRRGGBB).
    virtual int32_t channelBits() const { return 8; }
    // Sends the picture as 16-bit channels; only for channelBits() 16.
    virtual SendResult sendDeep(DeepRowSink& sink);
    // After a send: what the picture lacked that the source made up for
    // (a cut file's missing rows), in words; empty when it was whole.
    virtual std::string shortfall() const { return std::string(); }
};

// A source over a decoded picture, its own or one it borrows.
class RasterSource : public PictureSource {
public:
    explicit RasterSource(Raster&& raster) : owned_(std::move(raster)), raster_(&owned_) {}
    explicit RasterSource(const Raster& raster) : raster_(&raster) {}
    RasterSource(const RasterSource&) = delete;
    RasterSource& operator=(const RasterSource&) = delete;
    int32_t width() const override { return raster_->width; }
    int32_t height() const override { return raster_->height; }
    SendResult send(RowSink& sink) override;
    const Raster* raster() const override { return raster_; }
    bool takePicture(Raster* out) override {
        if (raster_ != &owned_) return false;
        *out = std::move(owned_);
        owned_ = Raster();
        return true;
    }

private:
    Raster owned_;
    const Raster* raster_;
};

// A sink that keeps the picture. Its memory grows with the rows that
// arrive, not with the height a header claims.
class RasterSink : public RowSink {
public:
    bool begin(int32_t width, int32_t height) override;
    bool row(const uint32_t* pixels) override;
    bool finish() override { return true; }
    std::string error() const override { return std::string(); }
    Raster take() { return std::move(raster_); }

private:
    Raster raster_;
};

// What the colours of a picture need (the host's own words for it, which
// its save decides by).
using host::Tone;

inline uint32_t redOf(uint32_t c) { return (c >> 16) & 0xFF; }
inline uint32_t greenOf(uint32_t c) { return (c >> 8) & 0xFF; }
inline uint32_t blueOf(uint32_t c) { return c & 0xFF; }
inline uint32_t greyRgb(uint32_t level) { return (level << 16) | (level << 8) | level; }
inline bool isGrey(uint32_t c) { return redOf(c) == greenOf(c) && greenOf(c) == blueOf(c); }
// Luma with the broadcast weights (0.299, 0.587, 0.114), rounded.
inline uint32_t lumaOf(uint32_t c) { return (299 * redOf(c) + 587 * greenOf(c) + 114 * blueOf(c) + 500) / 1000; }

}  // namespace xwdconv

#endif  // XWDCONV_RASTER_H
