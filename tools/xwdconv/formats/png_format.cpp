// PNG files: read into a Raster, the common kinds whole through libdeflate
// (png_fast_read.h), any other through libpng's regular interface (row by
// row as the file delivers them, so a header's claim never sizes a buffer by
// itself), and written row by row as grey, palette or RGB, whichever is the
// smallest that holds the picture. Builds without libpng (the cross builds)
// convert PNM and XWD only.

#include "colour_summary.h"
#include "native_names.h"
#include "format_codecs.h"
#include "png_rows.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#if defined(XWDCONV_HAVE_PNG)
#include "chunked_deflate.h"
#include "png_fast_read.h"

#include <png.h>
#include <zlib.h>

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
    // The system's words for `error`, lower case, as errorText gives them,
    // without allocating.
    void setSystem(const char* prefix, int error) {
        if (message[0]) return;
        std::snprintf(message, sizeof message, "%s%s", prefix, std::strerror(error));
        size_t start = std::strlen(prefix);
        message[start] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[start])));
        if (*prefix) std::strncat(message, ")", sizeof message - std::strlen(message) - 1);
    }
};

struct PngReading {
    Input* input = nullptr;
    PngErrors errors;
    // What the fast reader took from the input before handing the file to
    // libpng: read first.
    std::vector<uint8_t> taken;
    size_t takenRead = 0;
};

// A fault libpng finds itself (our read callback names its own first).
void PNGCBAPI onPngError(png_structp png, png_const_charp message) {
    static_cast<PngErrors*>(png_get_error_ptr(png))->set("damaged PNG file (%s)", message);
    png_longjmp(png, 1);
}

void PNGCBAPI onPngWarning(png_structp, png_const_charp) {}

void PNGCBAPI readPngBytes(png_structp png, png_bytep data, size_t length) {
    PngReading* reading = static_cast<PngReading*>(png_get_io_ptr(png));
    size_t replayed = std::min(length, reading->taken.size() - reading->takenRead);
    std::memcpy(data, reading->taken.data() + reading->takenRead, replayed);
    reading->takenRead += replayed;
    if (reading->input->read(data + replayed, length - replayed) == length - replayed) return;
    if (reading->input->tooLong())
        reading->errors.set("longer than any picture file the filter reads (4 GiB)");
    else if (reading->input->failed())
        reading->errors.setSystem("cannot read the file (", reading->input->errorCode());
    else
        reading->errors.set("file ends early");
    png_error(png, "read");
}

// ---- Reading -------------------------------------------------------------------

// libpng refuses wider or taller pictures unless told otherwise.
constexpr uint32_t kPngLimit = PNG_USER_WIDTH_MAX;
// Deflate turns at most 258 bytes into 2 bits: no zlib stream holds more
// than about 1032 bytes for each byte of its own.
constexpr uint64_t kDeflateRatio = 1032;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Checks the IHDR at the start of a PNG file against the size of the file
// (where it has one), before libpng allocates anything. A file whose IHDR
// libpng would refuse anyway passes, for libpng's own words.
bool checkPngHeader(Input& input, std::string* error) {
    const size_t kHeadBytes = 33;
    int64_t size = input.bytesLeft();
    bool read = input.peek(kHeadBytes) == kHeadBytes;
    const uint8_t* head = input.peeked();
    if (!read || be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) return true;
    uint64_t width = be32(head + 16), height = be32(head + 20);
    uint32_t bitDepth = head[24], colourType = head[25];
    if (width > kPngLimit || height > kPngLimit) {
        *error = "the PNG is " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels; the largest it may be is " + std::to_string(kPngLimit) + " x " + std::to_string(kPngLimit);
        return false;
    }
    if (width == 0 || height == 0 || width * height > static_cast<uint64_t>(kMaxPixels)) {
        *error = unsupportedSizeWords(width, height);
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
        uint32_t s[4] = {0, 0, 0, 0};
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
// The writer makes the PNG itself: the rows go through a stream deflated in
// pieces on several cores by libdeflate (chunked_deflate.h), which is
// several times faster than zlib at the same size; libpng's writer would
// tie the rows to zlib.

constexpr size_t kChunkBytes = 1 << 16;  // IDAT data per chunk
constexpr int kDefaultLevel = 6;
constexpr int kSmallestLevel = 9;


// libdeflate's level for each --level: 1-6 its own, then every other one up
// to its smallest (12, an optimal parse), measured on the bench set
// (bench/README.md).
int libdeflateLevel(int level) {
    static const int levels[10] = {kDefaultLevel, 1, 2, 3, 4, 5, 6, 8, 10, 12};
    return levels[level >= 1 && level <= 9 ? level : 0];
}

// Filter type 4, Paeth, on RGB rows: the smallest output on every screen
// and tiled picture measured ("up" was as small on plain screens only, 6-9 %
// larger on tiles); palette and grey rows go unfiltered, their bytes are no
// quantities. The smallest level chooses each RGB row's filter, two ways
// (PngSink::row).
constexpr uint8_t kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterAverage = 3, kFilterPaeth = 4;

// The Paeth predictor of every byte of an RGB row of kPixelBytes-byte
// pixels (3, or 6 at 16 bits a sample): left (a), above (b) or upper left
// (c), whichever is nearest to a + b - c. Written without branches on the
// data so the compiler can vectorise it.
template <size_t kPixelBytes = 3>
void paethFilter(const uint8_t* __restrict row, const uint8_t* __restrict above, uint8_t* __restrict out, size_t bytes) {
    const size_t first = bytes < kPixelBytes ? bytes : kPixelBytes;
    for (size_t i = 0; i < first; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);  // a = c = 0
    for (size_t i = kPixelBytes; i < bytes; ++i) {
        int a = row[i - kPixelBytes], b = above[i], c = above[i - kPixelBytes];
        int pa = b - c, pb = a - c, pc = pa + pb;
        pa = pa < 0 ? -pa : pa;
        pb = pb < 0 ? -pb : pb;
        pc = pc < 0 ? -pc : pc;
        int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        out[i] = static_cast<uint8_t>(row[i] - predicted);
    }
}

// The other three filters of an RGB row (3 bytes a pixel).
void otherFilter(uint8_t type, const uint8_t* __restrict row, const uint8_t* __restrict above, uint8_t* __restrict out,
                 size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        int left = i >= 3 ? row[i - 3] : 0;
        int predicted = type == kFilterSub ? left : type == kFilterUp ? above[i] : (left + above[i]) >> 1;
        out[i] = static_cast<uint8_t>(row[i] - predicted);
    }
}

// The sum of a filtered row's bytes taken as signed differences: libpng's
// measure for choosing a row's filter (the smallest wins).
uint64_t absoluteSum(const uint8_t* bytes, size_t size) {
    uint64_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
    return sum;
}

void putBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Rows of pixels to PNG rows of the kind the colour summary allows; rows
// of 16-bit channels (DeepRowSink) to 16-bit RGB.
class PngSink : public RowSink, public DeepRowSink {
public:
    // The kind comes from `summary`, or, when it is null, from the palette
    // beginWithPalette brings.
    PngSink(const std::string& path, const ColourSummary* summary, int level) : path_(path), level_(level) {
        if (summary) choose(*summary);
    }

    bool beginWithPalette(int32_t width, int32_t height, const uint32_t* colours, size_t count) override {
        if (!chosen_) choose(paletteSummary(colours, count));
        return begin(width, height);
    }

    // A sink of 16-bit channels: every row through row(const uint16_t*).
    static PngSink deep(const std::string& path, int level) {
        PngSink sink(path, nullptr, level);
        sink.chosen_ = true;
        sink.layout_.kind = PngKind::Rgb;
        sink.layout_.bits = 16;
        return sink;
    }

    bool begin(int32_t width, int32_t height) override {
        width_ = width;
        file_ = openFile(path_, "wb");
        if (!file_) return fail(errorText(errno));
        std::setvbuf(file_.get(), nullptr, _IOFBF, kWriteBufferBytes);
        size_t rowBytes = layout_.bits == 16 ? 6 * static_cast<size_t>(width) : pngRowBytes(layout_, width);
        row_.assign(rowBytes + 1, 0);
        above_.assign(rowBytes + 1, 0);
        filtered_.assign(rowBytes + 1, 0);
        if (level_ >= kSmallestLevel) {
            candidate_.assign(rowBytes + 1, 0);
            either_.assign(rowBytes + 1, 0);
        }
        chunk_.reserve(kChunkBytes);
        DeflateSettings settings = {libdeflateLevel(level_)};
        deflate_.reset(new ChunkedDeflate(settings, [this](const uint8_t* data, size_t size) {
            return gatherIdat(data, size);
        }));

        static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        uint8_t header[13];
        putBe32(header, static_cast<uint32_t>(width));
        putBe32(header + 4, static_cast<uint32_t>(height));
        header[8] = static_cast<uint8_t>(layout_.bits);
        header[9] = layout_.kind == PngKind::Rgb ? 2 : layout_.kind == PngKind::Palette ? 3 : 0;  // colour type
        header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
        if (!put(signature, sizeof signature) || !putChunk("IHDR", header, sizeof header)) return false;
        if (layout_.kind != PngKind::Palette) return true;
        std::vector<uint8_t> palette;
        for (uint32_t c : layout_.index.colours()) {
            palette.push_back(static_cast<uint8_t>(redOf(c)));
            palette.push_back(static_cast<uint8_t>(greenOf(c)));
            palette.push_back(static_cast<uint8_t>(blueOf(c)));
        }
        return putChunk("PLTE", palette.data(), palette.size());
    }

    bool row(const uint32_t* pixels) override {
        packPngRow(layout_, SampleOrder::Rgb, pixels, width_, row_.data() + 1);
        const std::vector<uint8_t>* out = &row_;
        if (layout_.kind == PngKind::Rgb) {
            filtered_[0] = kFilterPaeth;
            paethFilter(row_.data() + 1, above_.data() + 1, filtered_.data() + 1, row_.size() - 1);
            if (level_ >= kSmallestLevel) {
                // The row's filter chosen among all five and among all but
                // Paeth: Paeth wins on photographs and pages, and loses on
                // tiled patterns, whose rows repeat best with "sub"; each
                // piece of the stream keeps whichever deflates smaller.
                chooseFilter(false, &either_);
                chooseFilter(true, &filtered_);
                row_.swap(above_);
                return deflate_->addEither(filtered_.data(), either_.data(), filtered_.size()) || deflateFailure();
            }
            row_.swap(above_);
            out = &filtered_;
        } else {
            row_[0] = kFilterNone;
        }
        return deflate_->add(out->data(), out->size()) || deflateFailure();
    }

    // A row of 16-bit red, green, blue values: big-endian samples, Paeth
    // over 6-byte pixels (the smallest level's filter choice is for 8-bit
    // rows).
    bool row(const uint16_t* samples) override {
        uint8_t* out = row_.data() + 1;
        for (size_t i = 0; i < 3 * static_cast<size_t>(width_); ++i) {
            out[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
            out[2 * i + 1] = static_cast<uint8_t>(samples[i]);
        }
        filtered_[0] = kFilterPaeth;
        paethFilter<6>(row_.data() + 1, above_.data() + 1, filtered_.data() + 1, row_.size() - 1);
        row_.swap(above_);
        return deflate_->add(filtered_.data(), filtered_.size()) || deflateFailure();
    }

    bool finish() override {
        if (!deflate_->finish()) return deflateFailure();
        if (!chunk_.empty() && !putChunk("IDAT", chunk_.data(), chunk_.size())) return false;
        if (!putChunk("IEND", nullptr, 0)) return false;
        return closeWritten(file_, &error_);
    }
    std::string error() const override { return error_; }

private:
    // Keeps in *best whichever filter of the row has the least absolute sum:
    // of all five (*best holds Paeth's already) or of the other four.
    void chooseFilter(bool withPaeth, std::vector<uint8_t>* best) {
        size_t bytes = row_.size() - 1;
        uint64_t least = withPaeth ? absoluteSum(best->data() + 1, bytes) : UINT64_MAX;
        for (uint8_t type : {kFilterNone, kFilterSub, kFilterUp, kFilterAverage}) {
            candidate_[0] = type;
            if (type == kFilterNone) std::memcpy(candidate_.data() + 1, row_.data() + 1, bytes);
            else otherFilter(type, row_.data() + 1, above_.data() + 1, candidate_.data() + 1, bytes);
            uint64_t sum = absoluteSum(candidate_.data() + 1, bytes);
            if (sum < least) {
                least = sum;
                best->swap(candidate_);
            }
        }
    }

    void choose(const ColourSummary& summary) {
        chosen_ = true;
        layout_ = pngLayoutFor(summary);
    }

    // Takes compressed bytes, writing an IDAT chunk each time kChunkBytes
    // are gathered (finish writes the rest).
    bool gatherIdat(const uint8_t* data, size_t size) {
        while (size) {
            size_t taken = std::min(size, kChunkBytes - chunk_.size());
            chunk_.insert(chunk_.end(), data, data + taken);
            data += taken;
            size -= taken;
            if (chunk_.size() == kChunkBytes) {
                if (!putChunk("IDAT", chunk_.data(), chunk_.size())) return false;
                chunk_.clear();
            }
        }
        return true;
    }
    // A write that failed has said why already.
    bool deflateFailure() { return deflate_->deflateFailed() ? fail("cannot compress the picture") : false; }

    bool putChunk(const char* type, const uint8_t* data, size_t size) {
        uint8_t head[8];
        putBe32(head, static_cast<uint32_t>(size));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (size) crc = crc32(crc, data, static_cast<uInt>(size));
        uint8_t tail[4];
        putBe32(tail, static_cast<uint32_t>(crc));
        return put(head, 8) && (size == 0 || put(data, size)) && put(tail, 4);
    }
    bool put(const void* data, size_t size) {
        if (std::fwrite(data, 1, size, file_.get()) == size) return true;
        return fail(errorText(errno));
    }
    bool fail(const std::string& words) {
        error_ = words;
        return false;
    }

    std::string path_;
    bool chosen_ = false;
    PngLayout layout_;
    int32_t width_ = 0;
    File file_;
    std::unique_ptr<ChunkedDeflate> deflate_;
    int level_;
    std::vector<uint8_t> row_, above_, filtered_, candidate_, either_;  // with the filter byte in front
    std::vector<uint8_t> chunk_;                   // IDAT data gathered
    std::string error_;
};

}  // namespace

std::unique_ptr<PictureSource> openPng(const host::Filter&, Input& input, std::string* error) {
    PngDecode d;
    if (!checkPngHeader(input, error)) return nullptr;
    if (readPngFast(input, &d.reading.taken, &d.raster))
        return std::unique_ptr<PictureSource>(new RasterSource(std::move(d.raster)));
    d.reading.input = &input;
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
    int level = request.options.pngLevel ? request.options.pngLevel : kDefaultLevel;
    // Channels wider than 8 bits become 16-bit RGB, every bit kept.
    if (request.source.channelBits() > 8) {
        PngSink sink = PngSink::deep(request.output, level);
        return resultOf(request.source.sendDeep(sink));
    }
    // A palette image becomes a palette PNG (or a grey one) of its palette,
    // which comes with its first row: one pass. Anything else is counted
    // first.
    ColourSummary summary;
    bool fromPalette = false;
    SendResult counted = summariseUnlessPalette(request.source, &summary, &fromPalette);
    if (!counted.ok) return resultOf(counted);
    PngSink sink(request.output, fromPalette ? nullptr : &summary, level);
    return resultOf(request.source.send(sink));
}

#elif !defined(XWDCONV_HAVE_WIC)  // Windows: png_wic_format.cpp

std::unique_ptr<PictureSource> openPng(const host::Filter&, Input&, std::string* error) {
    *error = "this xwdconv was built without PNG support";
    return nullptr;
}

ConvertResult writePng(const WriteRequest&) {
    return ConvertResult{false, false, "this xwdconv was built without PNG support"};
}

#endif

}  // namespace xwdconv
