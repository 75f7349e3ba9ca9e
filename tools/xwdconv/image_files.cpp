// PNG and PNM files to and from a Raster. See image_files.h.

#include "image_files.h"

#include "native_names.h"

#if defined(XWDCONV_HAVE_PNG)
#include <png.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace xwdconv {

// ---- Tone -------------------------------------------------------------------

Tone classify(const Raster& raster) {
    // One pass gathers three facts, and the narrowest tone that fits wins: bilevel, then grey,
    // then palette. Both flags start true and are only ever cleared, so a raster with no pixels
    // counts as Bilevel.
    bool bilevel = true, grey = true;
    std::unordered_set<uint32_t> colours;
    for (uint32_t c : raster.pixels) {
        if (c != 0 && c != 0xFFFFFF) bilevel = false;
        if (redOf(c) != greenOf(c) || greenOf(c) != blueOf(c)) grey = false;
        // The set stops growing at 257 entries, enough to show that 256 were exceeded without
        // storing the rest of a large picture's colours.
        if (colours.size() <= 256) colours.insert(c);
        // A colour that is not grey rules out bilevel too, so no later pixel can change this
        // answer.
        if (!grey && colours.size() > 256) return Tone::Colour;
    }
    if (bilevel) return Tone::Bilevel;
    if (grey) return Tone::Grey;
    return colours.size() <= 256 ? Tone::Palette : Tone::Colour;
}

// ---- Kinds ------------------------------------------------------------------

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::string& path, const char* mode) { return File(openNative(path, mode)); }

// Gives the extension in lower case without its dot, or an empty string when there is none. A dot
// before the last slash belongs to a folder: pics.d/shot has no extension, while a/Shot.PNG gives
// png.
std::string lowerExtension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Each side is bounded before the two are multiplied, so the 64-bit product stays below 2^62 and
// cannot overflow. Passing this check also makes the readers' later casts to int32_t exact.
bool sizeAcceptable(int64_t width, int64_t height, std::string* error) {
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX || width * height > kMaxPixels) {
        *error = "unsupported picture size " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    return true;
}

}  // namespace

InputKind sniffInput(const std::string& path) {
    File f = openFile(path, "rb");
    unsigned char head[8] = {0};
    // A file that cannot be opened counts as zero bytes and so comes out as Xwd; no error is
    // reported here.
    size_t n = f ? std::fread(head, 1, sizeof head, f.get()) : 0;
    static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n == 8 && std::memcmp(head, pngSignature, 8) == 0) return InputKind::Png;
    // Whitespace must follow the digit, so P6 and a newline match but P65 does not.
    if (n >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && std::isspace(head[2])) return InputKind::Pnm;
    return InputKind::Xwd;
}

// Goes by the name alone. Pnm is not a final choice: writePnm turns it into Pbm, Pgm or Ppm once
// it knows the colours.
OutputKind outputKindFor(const std::string& path) {
    std::string ext = lowerExtension(path);
    if (ext == "png") return OutputKind::Png;
    if (ext == "ppm") return OutputKind::Ppm;
    if (ext == "pgm") return OutputKind::Pgm;
    if (ext == "pbm") return OutputKind::Pbm;
    if (ext == "pam") return OutputKind::Pam;
    if (ext == "pnm") return OutputKind::Pnm;
    if (ext == "xwd" || ext == "dmp") return OutputKind::Xwd;
    return OutputKind::Unknown;
}

// ---- PNG --------------------------------------------------------------------
#if defined(XWDCONV_HAVE_PNG)
// The simplified libpng interface expands every PNG (palette, grey, 16-bit,
// alpha composed onto black) to 8-bit RGB, and reports errors as text
// instead of a long jump.

bool readPng(const std::string& path, Raster* raster, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng refuses an image structure whose version is not set, and it expects the other fields
    // to start as zero.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = std::string("not a readable PNG file (") + image.message + ")";
        png_image_free(&image);
        return false;
    }
    // The size is checked before the pixel buffer is made, so a header that claims a huge picture
    // is refused without that allocation.
    if (!sizeAcceptable(image.width, image.height, error)) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    // The vector starts as zeros. With no background colour given, libpng composes transparent
    // pixels onto what the buffer already holds, so this zero fill is what makes the background
    // black.
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        *error = std::string("cannot decode the PNG file (") + image.message + ")";
        png_image_free(&image);
        return false;
    }
    raster->allocate(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
    for (size_t i = 0; i < raster->pixels.size(); ++i)
        raster->pixels[i] = (uint32_t(rgb[3 * i]) << 16) | (uint32_t(rgb[3 * i + 1]) << 8) | rgb[3 * i + 2];
    png_image_free(&image);
    return true;
}

bool writePng(const std::string& path, const Raster& raster, std::string* error) {
    // Only grey or colour matters here: Bilevel goes out as 8-bit grey and Palette as 8-bit RGB.
    Tone tone = classify(raster);
    bool grey = tone == Tone::Bilevel || tone == Tone::Grey;
    int channels = grey ? 1 : 3;
    std::vector<uint8_t> samples(raster.pixels.size() * static_cast<size_t>(channels));
    for (size_t i = 0; i < raster.pixels.size(); ++i) {
        uint32_t c = raster.pixels[i];
        if (grey) {
            samples[i] = static_cast<uint8_t>(greenOf(c));
        } else {
            samples[3 * i] = static_cast<uint8_t>(redOf(c));
            samples[3 * i + 1] = static_cast<uint8_t>(greenOf(c));
            samples[3 * i + 2] = static_cast<uint8_t>(blueOf(c));
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(raster.width);
    image.height = static_cast<png_uint_32>(raster.height);
    image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that the rows are packed without padding, which is how the
    // loop above filled them.
    bool ok = png_image_write_to_file(&image, path.c_str(), 0, samples.data(), 0, nullptr) != 0;
    if (!ok) *error = std::string("cannot write the PNG file (") + image.message + ")";
    png_image_free(&image);
    return ok;
}
#else
// Builds without libpng (cross builds, say) convert PNM and XWD only.
bool readPng(const std::string&, Raster*, std::string* error) {
    *error = "this xwdconv was built without PNG support";
    return false;
}
bool writePng(const std::string&, const Raster&, std::string* error) {
    *error = "this xwdconv was built without PNG support";
    return false;
}
#endif

// ---- PNM --------------------------------------------------------------------

namespace {

// Reads the header of a PNM file: whitespace-separated tokens with '#'
// comments running to the end of their line.
class PnmReader {
public:
    explicit PnmReader(std::FILE* f) : file_(f) {}

    // Reads one word and swallows the whitespace character that ends it. After the last header
    // field this leaves the stream on the first byte of binary pixels, so no further skipping may
    // be done there. False means the file ended before a word began.
    bool token(std::string* out) {
        out->clear();
        int c = skipSpace();
        while (c != EOF && !std::isspace(c) && c != '#') {
            out->push_back(static_cast<char>(c));
            c = std::fgetc(file_);
        }
        // The # goes back so that the next skipSpace sees where the comment starts and drops the
        // whole of it.
        if (c == '#') std::ungetc(c, file_);
        return !out->empty();
    }
    bool number(uint64_t* out) {
        std::string t;
        // At most ten digits are let through, so stoull can neither overflow nor throw; signs and
        // letters are refused.
        if (!token(&t) || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        *out = std::stoull(t);
        return true;
    }
    // An ASCII bit of P1, which needs no separating whitespace.
    bool bit(uint32_t* out) {
        int c = skipSpace();
        if (c != '0' && c != '1') return false;
        *out = static_cast<uint32_t>(c - '0');
        return true;
    }
    bool bytes(uint8_t* out, size_t count) { return std::fread(out, 1, count, file_) == count; }

private:
    // Returns the first character outside spaces and comments, already taken from the stream, or
    // EOF. A comment's closing newline is dropped along with it.
    int skipSpace() {
        int c = std::fgetc(file_);
        while (c != EOF && (std::isspace(c) || c == '#')) {
            if (c == '#')
                while (c != EOF && c != '\n') c = std::fgetc(file_);
            c = std::fgetc(file_);
        }
        return c;
    }
    std::FILE* file_;
};

// maxval starts at 1 because P1 and P4 carry no such field. A PAM field that is missing leaves its
// size or depth at 0, which the range checks then refuse.
struct PnmHeader {
    char kind = 0;  // '1' to '7'
    uint64_t width = 0, height = 0, depth = 0, maxval = 1;
};

// Fields may come in any order, and a repeated number replaces the earlier one. An unknown key has
// its one-word value read and dropped, so that the value is not taken for the next key.
bool readPamHeader(PnmReader& in, PnmHeader* h, std::string* error) {
    std::string key, value;
    std::string tupleType;
    for (;;) {
        if (!in.token(&key)) { *error = "the PAM header has no ENDHDR"; return false; }
        if (key == "ENDHDR") break;
        bool ok = true;
        if (key == "WIDTH") ok = in.number(&h->width);
        else if (key == "HEIGHT") ok = in.number(&h->height);
        else if (key == "DEPTH") ok = in.number(&h->depth);
        else if (key == "MAXVAL") ok = in.number(&h->maxval);
        else if (key == "TUPLTYPE") ok = in.token(&tupleType);
        else ok = in.token(&value);
        if (!ok) { *error = "bad PAM header field " + key; return false; }
    }
    // The row readers keep one pixel's samples in an array of four, so a larger depth would write
    // past its end.
    if (h->depth < 1 || h->depth > 4) {
        *error = "unsupported PAM depth " + std::to_string(h->depth);
        return false;
    }
    return true;
}

bool readPnmHeader(PnmReader& in, PnmHeader* h, std::string* error) {
    std::string magic;
    if (!in.token(&magic) || magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') {
        *error = "not a PNM file";
        return false;
    }
    h->kind = magic[1];
    if (h->kind == '7') {
        if (!readPamHeader(in, h, error)) return false;
    } else {
        bool bilevel = h->kind == '1' || h->kind == '4';
        if (!in.number(&h->width) || !in.number(&h->height) || (!bilevel && !in.number(&h->maxval))) {
            *error = "bad PNM header";
            return false;
        }
        h->depth = (h->kind == '3' || h->kind == '6') ? 3 : 1;
    }
    if (h->maxval < 1 || h->maxval > 65535) {
        *error = "unsupported PNM maxval " + std::to_string(h->maxval);
        return false;
    }
    return sizeAcceptable(static_cast<int64_t>(h->width), static_cast<int64_t>(h->height), error);
}

// Maps 0 to maxval onto 0 to 255, rounding to nearest by adding half the divisor: with maxval 15,
// a sample of 7 gives (1785 + 7) / 15 = 119. Samples of up to 65535 keep v * 255 within 32 bits.
// maxval must not be 0, which readPnmHeader ensures.
uint32_t scaleSample(uint32_t v, uint64_t maxval) {
    if (v > maxval) v = static_cast<uint32_t>(maxval);
    return static_cast<uint32_t>((v * 255u + maxval / 2) / maxval);
}

// One pixel from `depth` samples already scaled to 8 bits: grey (+alpha)
// or RGB (+alpha); alpha is dropped.
uint32_t pixelFromSamples(const uint32_t* s, uint64_t depth) {
    return depth >= 3 ? (s[0] << 16) | (s[1] << 8) | s[2] : greyRgb(s[0]);
}

// P4 packs eight pixels to a byte, leftmost in the top bit, and starts each row on a new byte: a
// width of 10 takes 2 bytes, and x = 9 is bit 6 of the second. P1 takes its digits one by one from
// the stream. In both a 1 is black.
bool readBilevelRows(PnmReader& in, const PnmHeader& h, Raster* raster) {
    size_t rowBytes = (h.width + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; y < raster->height; ++y) {
        if (h.kind == '4' && !in.bytes(row.data(), rowBytes)) return false;
        for (int32_t x = 0; x < raster->width; ++x) {
            uint32_t black = 0;
            if (h.kind == '4') black = (row[x / 8] >> (7 - x % 8)) & 1;
            else if (!in.bit(&black)) return false;
            raster->at(x, y) = black ? 0 : 0xFFFFFF;
        }
    }
    return true;
}

bool readAsciiRows(PnmReader& in, const PnmHeader& h, Raster* raster) {
    uint32_t s[4];
    for (size_t i = 0; i < raster->pixels.size(); ++i) {
        for (uint64_t k = 0; k < h.depth; ++k) {
            uint64_t v;
            if (!in.number(&v)) return false;
            // The cap comes before the narrowing cast; without it a sample of 4294967296 would
            // wrap to 0 and turn black instead of full brightness.
            s[k] = scaleSample(static_cast<uint32_t>(std::min<uint64_t>(v, 65535)), h.maxval);
        }
        raster->pixels[i] = pixelFromSamples(s, h.depth);
    }
    return true;
}

bool readBinaryRows(PnmReader& in, const PnmHeader& h, Raster* raster) {
    size_t sampleBytes = h.maxval > 255 ? 2 : 1;
    size_t rowSamples = static_cast<size_t>(h.width * h.depth);
    std::vector<uint8_t> row(rowSamples * sampleBytes);
    // A PAM of tuple type BLACKANDWHITE has maxval 1 and 1 = white, like grey.
    uint32_t s[4];
    for (int32_t y = 0; y < raster->height; ++y) {
        if (!in.bytes(row.data(), row.size())) return false;
        for (int32_t x = 0; x < raster->width; ++x) {
            for (uint64_t k = 0; k < h.depth; ++k) {
                size_t i = static_cast<size_t>(x) * h.depth + k;
                // Two-byte samples store the high byte first: bytes 1 and 2 make 258.
                uint32_t v = sampleBytes == 2 ? (uint32_t(row[2 * i]) << 8) | row[2 * i + 1] : row[i];
                s[k] = scaleSample(v, h.maxval);
            }
            raster->at(x, y) = pixelFromSamples(s, h.depth);
        }
    }
    return true;
}

}  // namespace

bool readPnm(const std::string& path, Raster* raster, std::string* error) {
    File f = openFile(path, "rb");
    if (!f) { *error = std::string("cannot open the file (") + std::strerror(errno) + ")"; return false; }
    PnmReader in(f.get());
    PnmHeader h;
    if (!readPnmHeader(in, &h, error)) return false;
    // The rows go into a local raster, so a file that ends early leaves the caller's picture
    // untouched.
    Raster picture;
    picture.allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height));
    bool ok = false;
    if (h.kind == '1' || h.kind == '4') ok = readBilevelRows(in, h, &picture);
    else if (h.kind == '2' || h.kind == '3') ok = readAsciiRows(in, h, &picture);
    else ok = readBinaryRows(in, h, &picture);
    if (!ok) { *error = "file ends early"; return false; }
    *raster = std::move(picture);
    return true;
}

namespace {

// Which PNM kind a Raster goes out as, for the ones chosen by its colours.
OutputKind fittingKind(OutputKind asked, Tone tone) {
    // A kind asked for by name is kept even when the picture has more colours than it holds; the
    // row builders then reduce them to luma. Only Pnm looks at the tone, and Palette goes out as
    // Ppm.
    if (asked != OutputKind::Pnm) return asked;
    if (tone == Tone::Bilevel) return OutputKind::Pbm;
    if (tone == Tone::Grey) return OutputKind::Pgm;
    return OutputKind::Ppm;
}

// Builds P4 rows from zeroed bytes, setting a bit for each black pixel, so the padding at the end
// of a row stays 0. Luma 127 is black and 128 is white. Pixel x = 10 sets 0x80 >> 2 = 0x20 in the
// row's second byte.
std::vector<uint8_t> bilevelRows(const Raster& raster) {
    size_t rowBytes = static_cast<size_t>(raster.width + 7) / 8;
    std::vector<uint8_t> out(rowBytes * static_cast<size_t>(raster.height), 0);
    for (int32_t y = 0; y < raster.height; ++y)
        for (int32_t x = 0; x < raster.width; ++x)
            if (lumaOf(raster.at(x, y)) < 128) out[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return out;
}

std::vector<uint8_t> samples(const Raster& raster, bool grey) {
    std::vector<uint8_t> out;
    out.reserve(raster.pixels.size() * (grey ? 1 : 3));
    for (uint32_t c : raster.pixels) {
        if (grey) {
            out.push_back(static_cast<uint8_t>(lumaOf(c)));
        } else {
            out.push_back(static_cast<uint8_t>(redOf(c)));
            out.push_back(static_cast<uint8_t>(greenOf(c)));
            out.push_back(static_cast<uint8_t>(blueOf(c)));
        }
    }
    return out;
}

// The depth and maxval given here must match the body writePnm builds for the same tone: one
// sample per pixel for Bilevel and Grey, three otherwise.
std::string pamHeader(const Raster& raster, Tone tone) {
    const char* type = tone == Tone::Bilevel ? "BLACKANDWHITE" : tone == Tone::Grey ? "GRAYSCALE" : "RGB";
    int depth = tone == Tone::Bilevel || tone == Tone::Grey ? 1 : 3;
    int maxval = tone == Tone::Bilevel ? 1 : 255;
    return "P7\nWIDTH " + std::to_string(raster.width) + "\nHEIGHT " + std::to_string(raster.height) +
           "\nDEPTH " + std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + type +
           "\nENDHDR\n";
}

}  // namespace

bool writePnm(const std::string& path, const Raster& raster, OutputKind asked, std::string* error) {
    Tone tone = classify(raster);
    OutputKind kind = fittingKind(asked, tone);
    std::string size = std::to_string(raster.width) + " " + std::to_string(raster.height) + "\n";
    std::string header;
    std::vector<uint8_t> body;
    switch (kind) {
        case OutputKind::Pbm:
            header = "P4\n" + size;
            body = bilevelRows(raster);
            break;
        case OutputKind::Pgm:
            header = "P5\n" + size + "255\n";
            body = samples(raster, true);
            break;
        case OutputKind::Pam:
            header = pamHeader(raster, tone);
            body = samples(raster, tone == Tone::Bilevel || tone == Tone::Grey);
            // The header declares maxval 1 for this tone, so the 8-bit luma must come down to 0 or
            // 1. Here 1 is white, the reverse of PBM.
            if (tone == Tone::Bilevel)
                for (uint8_t& v : body) v = v ? 1 : 0;
            break;
        default:
            header = "P6\n" + size + "255\n";
            body = samples(raster, false);
            break;
    }
    // The file is opened only once the body is complete, so running out of memory while building
    // it does not truncate an existing file.
    File f = openFile(path, "wb");
    bool ok = f && std::fwrite(header.data(), 1, header.size(), f.get()) == header.size() &&
              std::fwrite(body.data(), 1, body.size(), f.get()) == body.size();
    // fclose stands before ok so that it also runs after a failed write. It flushes what is still
    // buffered, so a full disk may show only here, and release() keeps File from closing the
    // stream a second time.
    ok = f && std::fclose(f.release()) == 0 && ok;
    if (!ok) *error = std::string("cannot write the file (") + std::strerror(errno) + ")";
    return ok;
}

}  // namespace xwdconv
