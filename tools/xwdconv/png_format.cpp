// PNG files through libpng's regular interface: read into a Raster (row by
// row as the file delivers them, so a header's claim never sizes a buffer by
// itself), and written row by row as grey, palette or RGB, whichever is the
// smallest that holds the picture. Builds without libpng (the cross builds)
// convert PNM and XWD only.

#include "colour_summary.h"
#include "file_io.h"
#include "format_codecs.h"

#include <cerrno>
#include <cstring>

#if defined(XWDCONV_HAVE_PNG)
#include <png.h>

#include <csetjmp>
#include <cstdarg>
#endif

namespace xwdconv {

bool sniffPng(const uint8_t* head, size_t size) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::memcmp(head, signature, 8) == 0;
}

#if defined(XWDCONV_HAVE_PNG)

namespace {

// libpng reports errors through a callback and a long jump back to the
// setjmp of the function that called it. Every function here that calls
// libpng sets its own jump point and keeps no object with a destructor
// between that point and the call; the words go to a fixed buffer, so the
// callbacks never allocate.
struct PngErrors {
    char message[256] = {0};

    void set(const char* format, ...) {
        if (message[0]) return;  // the first cause is the one to report
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }
};

struct PngReading {
    std::FILE* file = nullptr;
    PngErrors errors;
};

struct PngWriting {
    std::FILE* file = nullptr;
    PngErrors errors;
};

void PNGCBAPI onPngError(png_structp png, png_const_charp message) {
    static_cast<PngErrors*>(png_get_error_ptr(png))->set("%s", message);
    png_longjmp(png, 1);
}

void PNGCBAPI onPngWarning(png_structp, png_const_charp) {}

void PNGCBAPI readPngBytes(png_structp png, png_bytep data, size_t length) {
    PngReading* reading = static_cast<PngReading*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, reading->file) == length) return;
    if (std::ferror(reading->file))
        reading->errors.set("cannot read the file (%s)", systemErrorWords(errno).c_str());
    else
        reading->errors.set("file ends early");
    png_error(png, "read");
}

void PNGCBAPI writePngBytes(png_structp png, png_bytep data, size_t length) {
    PngWriting* writing = static_cast<PngWriting*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, writing->file) == length) return;
    writing->errors.set("%s", systemErrorWords(errno).c_str());
    png_error(png, "write");
}

void PNGCBAPI flushPngBytes(png_structp) {}

// ---- Reading -------------------------------------------------------------------

// libpng refuses wider or taller pictures unless told otherwise.
constexpr uint32_t kPngLimit = PNG_USER_WIDTH_MAX;
// Deflate turns at most 258 bytes into 2 bits: no zlib stream holds more
// than about 1032 bytes for each byte of its own.
constexpr uint64_t kDeflateRatio = 1032;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Checks the IHDR at the start of a PNG file against the size of the file,
// before libpng allocates anything. A file whose IHDR libpng would refuse
// anyway passes, for libpng's own words.
bool checkPngHeader(std::FILE* file, std::string* error) {
    uint8_t head[33];
    int64_t size = bytesLeft(file);
    bool read = std::fread(head, 1, sizeof head, file) == sizeof head;
    std::rewind(file);
    if (!read || be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) return true;
    uint64_t width = be32(head + 16), height = be32(head + 20);
    uint32_t bitDepth = head[24], colourType = head[25];
    if (width > kPngLimit || height > kPngLimit) {
        *error = "the PNG is " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels; the largest it may be is " + std::to_string(kPngLimit) + " x " + std::to_string(kPngLimit);
        return false;
    }
    if (width == 0 || height == 0 || width * height > static_cast<uint64_t>(kMaxPixels)) {
        *error = "unsupported picture size " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    uint32_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    uint64_t filteredBytes = height * (1 + (width * channels * bitDepth + 7) / 8);
    if (size >= 0 && filteredBytes / kDeflateRatio > static_cast<uint64_t>(size)) {
        *error = "file ends early: " + std::to_string(size) + " bytes cannot hold a " + std::to_string(width) +
                 " x " + std::to_string(height) + " picture";
        return false;
    }
    return true;
}

uint32_t scale16(uint32_t v) { return (v * 255 + 32767) / 65535; }

// One decoded row (8 or 16 bits a sample, 1 to 4 samples a pixel: grey,
// grey+alpha, RGB, RGB+alpha) to 0xRRGGBB. Alpha is composed onto black in
// the stored values, as other converters do: white at alpha 128 stays 128.
template <int kBytes>
void pngRowToRgb(const uint8_t* in, int32_t width, int32_t channels, uint32_t* out) {
    const uint32_t top = kBytes == 1 ? 255 : 65535;
    for (int32_t x = 0; x < width; ++x) {
        uint32_t s[4];
        for (int32_t k = 0; k < channels; ++k) {
            const uint8_t* p = in + (static_cast<size_t>(x) * channels + k) * kBytes;
            s[k] = kBytes == 1 ? p[0] : (uint32_t(p[0]) << 8) | p[1];
        }
        bool alpha = channels == 2 || channels == 4;
        int32_t colours = alpha ? channels - 1 : channels;
        uint32_t a = alpha ? s[channels - 1] : top;
        uint32_t v[3];
        for (int32_t k = 0; k < 3; ++k) {
            uint32_t c = s[colours == 1 ? 0 : k];
            if (a != top) c = (c * a + top / 2) / top;
            v[k] = kBytes == 1 ? c : scale16(c);
        }
        out[x] = (v[0] << 16) | (v[1] << 8) | v[2];
    }
}

// Everything a PNG read owns, released by the destructor whichever way the
// read ends.
struct PngDecode {
    PngReading reading;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> raw;          // one row, or every row when interlaced
    std::vector<png_bytep> rowPointers;
    Raster raster;

    ~PngDecode() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void appendPngRow(PngDecode& d, const uint8_t* row, int32_t channels, int32_t bitDepth) {
    size_t start = d.raster.pixels.size();
    d.raster.pixels.resize(start + static_cast<size_t>(d.raster.width));
    uint32_t* out = d.raster.pixels.data() + start;
    if (bitDepth == 16) pngRowToRgb<2>(row, d.raster.width, channels, out);
    else pngRowToRgb<1>(row, d.raster.width, channels, out);
}

// Runs libpng over the file. Returns false after a libpng error; throws
// std::bad_alloc when the rows do not fit in memory.
bool decodePng(PngDecode& d) {
    png_structp png = d.png;
    png_infop info = d.info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &d.reading, readPngBytes);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    int colourType = png_get_color_type(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    int32_t channels = png_get_channels(png, info);
    int32_t bitDepth = png_get_bit_depth(png, info);
    d.raster.width = static_cast<int32_t>(width);
    d.raster.height = static_cast<int32_t>(height);
    if (passes > 1) {
        // An interlaced picture comes complete only after its last pass.
        d.raw.resize(rowBytes * height);
        d.rowPointers.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) d.rowPointers[y] = d.raw.data() + rowBytes * y;
        png_read_image(png, d.rowPointers.data());
        d.raster.pixels.reserve(static_cast<size_t>(width) * height);
        for (png_uint_32 y = 0; y < height; ++y) appendPngRow(d, d.rowPointers[y], channels, bitDepth);
    } else {
        d.raw.resize(rowBytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, d.raw.data(), nullptr);
            appendPngRow(d, d.raw.data(), channels, bitDepth);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

// ---- Writing -------------------------------------------------------------------

enum class PngKind { Grey, Palette, Rgb };

// Rows of pixels to PNG rows of the kind the colour summary allows.
class PngSink : public RowSink {
public:
    PngSink(const std::string& path, const ColourSummary& summary) : path_(path), summary_(summary) {
        if (summary.tone == Tone::Colour) {
            kind_ = PngKind::Rgb;
            bits_ = 8;
        } else if (summary.tone == Tone::Palette) {
            kind_ = PngKind::Palette;
            bits_ = indexBitsFor(summary.colours.size());
            for (uint32_t c : summary.colours) index_.insert(c);
        } else {
            kind_ = PngKind::Grey;
            bits_ = greyBitsFor(summary.colours);
        }
    }
    ~PngSink() override {
        if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
    }

    bool begin(int32_t width, int32_t height) override {
        width_ = width;
        file_ = openFile(path_, "wb");
        if (!file_) return fail(systemErrorWords(errno));
        std::setvbuf(file_.get(), nullptr, _IOFBF, kWriteBufferBytes);
        writing_.file = file_.get();
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writing_.errors, onPngError, onPngWarning);
        if (png_) info_ = png_create_info_struct(png_);
        if (!png_ || !info_) return fail("out of memory");
        size_t channels = kind_ == PngKind::Rgb ? 3 : 1;
        bytes_.assign((static_cast<size_t>(width) * channels * bits_ + 7) / 8, 0);
        return startPng(static_cast<png_uint_32>(width), static_cast<png_uint_32>(height)) || failPng();
    }
    bool row(const uint32_t* pixels) override {
        packRow(pixels);
        return writeRow() || failPng();
    }
    bool finish() override {
        if (!endPng()) return failPng();
        return closeWritten(file_, &error_);
    }
    std::string error() const override { return error_; }

private:
    bool startPng(png_uint_32 width, png_uint_32 height) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_write_fn(png_, &writing_, writePngBytes, flushPngBytes);
        int type = kind_ == PngKind::Rgb ? PNG_COLOR_TYPE_RGB
                   : kind_ == PngKind::Palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY;
        png_set_IHDR(png_, info_, width, height, bits_, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (kind_ == PngKind::Palette) {
            png_color colours[256];
            const std::vector<uint32_t>& list = index_.colours();
            for (size_t i = 0; i < list.size(); ++i)
                colours[i] = png_color{static_cast<png_byte>(redOf(list[i])), static_cast<png_byte>(greenOf(list[i])),
                                       static_cast<png_byte>(blueOf(list[i]))};
            png_set_PLTE(png_, info_, colours, static_cast<int>(list.size()));
        }
        // Screen pictures: long runs of one colour, sharp edges.
        png_set_filter(png_, PNG_FILTER_TYPE_BASE, kind_ == PngKind::Rgb ? PNG_FILTER_UP : PNG_FILTER_NONE);
        png_set_compression_level(png_, 6);
        png_set_compression_buffer_size(png_, 1 << 16);
        png_write_info(png_, info_);
        return true;
    }
    bool writeRow() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_row(png_, bytes_.data());
        return true;
    }
    bool endPng() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_end(png_, nullptr);
        return true;
    }

    void packRow(const uint32_t* pixels) {
        uint8_t* out = bytes_.data();
        if (kind_ == PngKind::Rgb) {
            for (int32_t x = 0; x < width_; ++x) {
                out[3 * x] = static_cast<uint8_t>(redOf(pixels[x]));
                out[3 * x + 1] = static_cast<uint8_t>(greenOf(pixels[x]));
                out[3 * x + 2] = static_cast<uint8_t>(blueOf(pixels[x]));
            }
            return;
        }
        uint32_t last = 0xFFFFFFFFu, value = 0;
        uint32_t step = kind_ == PngKind::Grey ? 255 / ((1u << bits_) - 1) : 1;
        if (bits_ == 8) {
            for (int32_t x = 0; x < width_; ++x) {
                if (pixels[x] != last) {
                    last = pixels[x];
                    value = valueOf(last, step);
                }
                out[x] = static_cast<uint8_t>(value);
            }
            return;
        }
        std::fill(bytes_.begin(), bytes_.end(), uint8_t(0));
        int32_t perByte = 8 / bits_;
        for (int32_t x = 0; x < width_; ++x) {
            if (pixels[x] != last) {
                last = pixels[x];
                value = valueOf(last, step);
            }
            int32_t shift = 8 - bits_ * (x % perByte + 1);
            out[x / perByte] |= static_cast<uint8_t>(value << shift);
        }
    }
    uint32_t valueOf(uint32_t colour, uint32_t step) const {
        if (kind_ == PngKind::Grey) return blueOf(colour) / step;
        int32_t i = index_.find(colour);
        return i < 0 ? 0 : static_cast<uint32_t>(i);
    }

    bool fail(const std::string& words) {
        error_ = words;
        return false;
    }
    bool failPng() { return fail(writing_.errors.message[0] ? writing_.errors.message : "cannot write the PNG file"); }

    std::string path_;
    ColourSummary summary_;
    PngKind kind_ = PngKind::Rgb;
    int32_t bits_ = 8;
    ColourIndex index_;
    int32_t width_ = 0;
    File file_;
    PngWriting writing_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::vector<uint8_t> bytes_;
    std::string error_;
};

}  // namespace

std::unique_ptr<PictureSource> openPng(const host::Filter&, const std::string& path, std::string* error) {
    PngDecode d;
    File file = openFile(path, "rb");
    if (!file) {
        *error = "cannot open the file (" + systemErrorWords(errno) + ")";
        return nullptr;
    }
    if (!checkPngHeader(file.get(), error)) return nullptr;
    d.reading.file = file.get();
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.reading.errors, onPngError, onPngWarning);
    if (d.png) d.info = png_create_info_struct(d.png);
    if (!d.png || !d.info) {
        *error = "out of memory";
        return nullptr;
    }
    if (!decodePng(d)) {
        *error = d.reading.errors.message[0] ? d.reading.errors.message : "not a readable PNG file";
        return nullptr;
    }
    return std::unique_ptr<PictureSource>(new RasterSource(std::move(d.raster)));
}

ConvertResult writePng(const WriteRequest& request) {
    ColourSummary summary;
    SendResult counted = summarise(request.source, &summary);
    if (!counted.ok) return resultOf(counted);
    PngSink sink(request.output, summary);
    return resultOf(request.source.send(sink));
}

#else

std::unique_ptr<PictureSource> openPng(const host::Filter&, const std::string&, std::string* error) {
    *error = "this xwdconv was built without PNG support";
    return nullptr;
}

ConvertResult writePng(const WriteRequest&) {
    return ConvertResult{false, false, "this xwdconv was built without PNG support"};
}

#endif

}  // namespace xwdconv
