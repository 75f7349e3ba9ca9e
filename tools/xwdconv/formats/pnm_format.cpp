// PNM files: P1-P6 and PAM (P7) read into a Raster, and written row by row
// as PBM, PGM, PPM or PAM.

#include "colour_summary.h"
#include "native_names.h"
#include "format_codecs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace xwdconv {

namespace {

// ---- Reading -------------------------------------------------------------------

enum class Token { Read, End, NotNumber };

// Reads a PNM file: whitespace-separated tokens with '#' comments running to
// the end of their line, then the samples.
class PnmReader {
public:
    explicit PnmReader(Input& input) : input_(input) {}

    // A token is kept up to 64 bytes (no number has more than 10 digits)
    // and read no further than kLongestToken: bytes without a blank (zeros
    // after a cut stream) are no header.
    bool token(std::string* out) {
        out->clear();
        int c = skipSpace();
        size_t length = 0;
        while (c != EOF && !std::isspace(c) && c != '#') {
            if (++length > kLongestToken) {
                overlong_ = true;
                return false;
            }
            if (out->size() < 64) out->push_back(static_cast<char>(c));
            c = input_.get();
        }
        endedByHash_ = c == '#';
        if (c == '#') input_.unget();
        return !out->empty();
    }
    // Whether the last token ran past kLongestToken bytes.
    bool overlong() const { return overlong_; }
    // Ends the header: a comment that ends its last token runs to the end of
    // its line, whose newline is the blank before the samples (as netpbm
    // reads it), so no sample is taken from it.
    void endHeader() {
        if (!endedByHash_) return;
        int c = input_.get();
        while (c != EOF && c != '\n') c = input_.get();
    }
    // A decimal number of up to 10 digits; *text keeps the token for the
    // message when it is something else.
    Token number(uint64_t* out, std::string* text) {
        if (!token(text)) return Token::End;
        if (text->size() > 10 || text->find_first_not_of("0123456789") != std::string::npos) return Token::NotNumber;
        *out = std::stoull(*text);
        return Token::Read;
    }
    // An ASCII bit of P1, which needs no separating whitespace.
    Token bit(uint32_t* out, std::string* text) {
        int c = skipSpace();
        if (c == EOF) return Token::End;
        if (c != '0' && c != '1') {
            *text = std::string(1, static_cast<char>(c));
            return Token::NotNumber;
        }
        *out = static_cast<uint32_t>(c - '0');
        return Token::Read;
    }
    bool bytes(uint8_t* out, size_t count) { return input_.read(out, count) == count; }
    Input& input() const { return input_; }

private:
    static constexpr size_t kLongestToken = 4096;

    int skipSpace() {
        int c = input_.get();
        while (c != EOF && (std::isspace(c) || c == '#')) {
            if (c == '#')
                while (c != EOF && c != '\n') c = input_.get();
            c = input_.get();
        }
        return c;
    }
    Input& input_;
    bool endedByHash_ = false;
    bool overlong_ = false;
};

const char kEndsEarly[] = "file ends early";

struct PnmHeader {
    char kind = 0;  // '1' to '7'
    uint64_t width = 0, height = 0, depth = 0, maxval = 1;
};

bool headerNumber(PnmReader& in, const char* field, uint64_t* out, std::string* error) {
    std::string text;
    switch (in.number(out, &text)) {
        case Token::Read: return true;
        case Token::End: *error = kEndsEarly; return false;
        case Token::NotNumber: break;
    }
    *error = std::string("the PNM ") + field + " '" + text + "' is not a number";
    return false;
}

bool readPamHeader(PnmReader& in, PnmHeader* h, std::string* error) {
    std::string key, value;
    for (;;) {
        if (!in.token(&key)) { *error = "the PAM header has no ENDHDR"; return false; }
        if (key == "ENDHDR") break;
        bool ok = true;
        if (key == "WIDTH") ok = headerNumber(in, "width", &h->width, error);
        else if (key == "HEIGHT") ok = headerNumber(in, "height", &h->height, error);
        else if (key == "DEPTH") ok = headerNumber(in, "depth", &h->depth, error);
        else if (key == "MAXVAL") ok = headerNumber(in, "maxval", &h->maxval, error);
        else if (!in.token(&value)) { *error = "the PAM header has no ENDHDR"; return false; }
        if (!ok) return false;
    }
    if (h->depth < 1 || h->depth > 4) {
        *error = "unsupported PAM depth " + std::to_string(h->depth);
        return false;
    }
    return true;
}

bool sizeAcceptable(uint64_t width, uint64_t height, std::string* error) {
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX ||
        width * height > static_cast<uint64_t>(kMaxPixels)) {
        *error = unsupportedSizeWords(width, height);
        return false;
    }
    return true;
}

bool bilevelKind(char kind) { return kind == '1' || kind == '4'; }
bool asciiKind(char kind) { return kind == '1' || kind == '2' || kind == '3'; }

// The fewest bytes the samples of a picture this size can take: binary rows
// exactly; ASCII samples a digit each, with a separator between them except
// in P1.
uint64_t leastDataBytes(const PnmHeader& h) {
    uint64_t samples = h.width * h.height * h.depth;
    if (h.kind == '4') return (h.width + 7) / 8 * h.height;
    if (h.kind == '1') return samples;
    if (asciiKind(h.kind)) return 2 * samples - 1;
    return samples * (h.maxval > 255 ? 2 : 1);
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
        if (!headerNumber(in, "width", &h->width, error) || !headerNumber(in, "height", &h->height, error) ||
            (!bilevelKind(h->kind) && !headerNumber(in, "maxval", &h->maxval, error)))
            return false;
        h->depth = (h->kind == '3' || h->kind == '6') ? 3 : 1;
    }
    if (h->maxval < 1 || h->maxval > 65535) {
        *error = "unsupported PNM maxval " + std::to_string(h->maxval);
        return false;
    }
    if (!sizeAcceptable(h->width, h->height, error)) return false;
    in.endHeader();
    // A header may claim any size: check the file holds that much before
    // making room for it.
    int64_t left = in.input().bytesLeft();
    if (left >= 0 && static_cast<uint64_t>(left) < leastDataBytes(*h)) {
        *error = std::string(kEndsEarly) + ": " + std::to_string(h->width) + " x " + std::to_string(h->height) +
                 " pixels need at least " + std::to_string(leastDataBytes(*h)) + " bytes, " + std::to_string(left) +
                 " follow the header";
        return false;
    }
    return true;
}

uint32_t scaleSample(uint32_t v, uint64_t maxval) {
    return static_cast<uint32_t>((v * 255u + maxval / 2) / maxval);
}

// One pixel from `depth` samples already scaled to 8 bits: grey (+alpha)
// or RGB (+alpha); alpha is dropped.
uint32_t pixelFromSamples(const uint32_t* s, uint64_t depth) {
    return depth >= 3 ? (s[0] << 16) | (s[1] << 8) | s[2] : greyRgb(s[0]);
}

bool sampleFault(Token t, const std::string& text, int32_t x, int32_t y, std::string* error) {
    if (t == Token::End) *error = kEndsEarly;
    else *error = "PNM sample '" + text + "' at row " + std::to_string(y) + ", column " + std::to_string(x) +
                  " is not a number";
    return false;
}

// A sample above the maxval is no value the file can mean (netpbm refuses
// it too), so it is not quietly clipped.
bool sampleAboveMaxval(uint64_t v, const PnmHeader& h, int32_t x, int32_t y, std::string* error) {
    if (v <= h.maxval) return false;
    *error = "PNM sample " + std::to_string(v) + " at row " + std::to_string(y) + ", column " + std::to_string(x) +
             " is above the maxval " + std::to_string(h.maxval);
    return true;
}

// Makes room for row `y`: a picture from a stream, whose size nothing has
// checked, grows with the rows that arrive, not with what its header claims.
void makeRowRoom(Raster* raster, int32_t y) {
    size_t wanted = static_cast<size_t>(y + 1) * static_cast<size_t>(raster->width);
    if (raster->pixels.size() < wanted) raster->pixels.resize(wanted);
}

bool readBilevelRows(PnmReader& in, const PnmHeader& h, Raster* raster, std::string* error) {
    size_t rowBytes = (h.width + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    std::string text;
    for (int32_t y = 0; y < raster->height; ++y) {
        if (h.kind == '4' && !in.bytes(row.data(), rowBytes)) { *error = kEndsEarly; return false; }
        makeRowRoom(raster, y);
        for (int32_t x = 0; x < raster->width; ++x) {
            uint32_t black = 0;
            if (h.kind == '4') {
                black = (row[x / 8] >> (7 - x % 8)) & 1;
            } else {
                Token t = in.bit(&black, &text);
                if (t == Token::NotNumber) {
                    *error = "PBM bit '" + text + "' at row " + std::to_string(y) + ", column " + std::to_string(x) +
                             " is not 0 or 1";
                    return false;
                }
                if (t != Token::Read) return sampleFault(t, text, x, y, error);
            }
            raster->at(x, y) = black ? 0 : 0xFFFFFF;
        }
    }
    return true;
}

bool readAsciiRows(PnmReader& in, const PnmHeader& h, Raster* raster, std::string* error) {
    uint32_t s[4];
    std::string text;
    for (int32_t y = 0; y < raster->height; ++y)
        for (int32_t x = 0; x < raster->width; ++x) {
            if (x == 0) makeRowRoom(raster, y);
            for (uint64_t k = 0; k < h.depth; ++k) {
                uint64_t v;
                Token t = in.number(&v, &text);
                if (t != Token::Read) return sampleFault(t, text, x, y, error);
                if (sampleAboveMaxval(v, h, x, y, error)) return false;
                s[k] = scaleSample(static_cast<uint32_t>(v), h.maxval);
            }
            raster->at(x, y) = pixelFromSamples(s, h.depth);
        }
    return true;
}

bool readBinaryRows(PnmReader& in, const PnmHeader& h, Raster* raster, std::string* error) {
    size_t sampleBytes = h.maxval > 255 ? 2 : 1;
    size_t rowSamples = static_cast<size_t>(h.width * h.depth);
    std::vector<uint8_t> row(rowSamples * sampleBytes);
    // A PAM of tuple type BLACKANDWHITE has maxval 1 and 1 = white, like grey.
    uint32_t s[4];
    for (int32_t y = 0; y < raster->height; ++y) {
        if (!in.bytes(row.data(), row.size())) { *error = kEndsEarly; return false; }
        makeRowRoom(raster, y);
        for (int32_t x = 0; x < raster->width; ++x) {
            for (uint64_t k = 0; k < h.depth; ++k) {
                size_t i = static_cast<size_t>(x) * h.depth + k;
                uint32_t v = sampleBytes == 2 ? (uint32_t(row[2 * i]) << 8) | row[2 * i + 1] : row[i];
                if (sampleAboveMaxval(v, h, x, y, error)) return false;
                s[k] = scaleSample(v, h.maxval);
            }
            raster->at(x, y) = pixelFromSamples(s, h.depth);
        }
    }
    return true;
}

// ---- Writing -------------------------------------------------------------------

enum class PnmKind { Pbm, Pgm, Ppm, Pam };

// The file a PNM writer fills: opened with its header, then written in
// whole rows; the first failure's words are kept for error().
class PnmOutput {
public:
    explicit PnmOutput(const std::string& path) : path_(path) {}

    bool open(const std::string& header) {
        file_ = openFile(path_, "wb");
        if (!file_) return fail(errno);
        std::setvbuf(file_.get(), nullptr, _IOFBF, kWriteBufferBytes);
        return put(header.data(), header.size());
    }
    bool put(const void* data, size_t size) {
        if (std::fwrite(data, 1, size, file_.get()) == size) return true;
        return fail(errno);
    }
    bool finish() { return closeWritten(file_, &error_); }
    const std::string& error() const { return error_; }

private:
    bool fail(int error) {
        error_ = errorText(error);
        return false;
    }

    std::string path_;
    File file_;
    std::string error_;
};

class PnmSink : public RowSink {
public:
    PnmSink(const std::string& path, PnmKind kind, Tone tone) : out_(path), kind_(kind), tone_(tone) {}

    bool begin(int32_t width, int32_t height) override {
        width_ = width;
        bytes_.resize(kind_ == PnmKind::Pbm ? (static_cast<size_t>(width) + 7) / 8
                                            : static_cast<size_t>(width) * channels());
        return out_.open(headerFor(width, height));
    }
    bool row(const uint32_t* pixels) override {
        uint8_t* out = bytes_.data();
        if (kind_ == PnmKind::Pbm) {
            std::fill(bytes_.begin(), bytes_.end(), uint8_t(0));
            for (int32_t x = 0; x < width_; ++x)
                if (lumaOf(pixels[x]) < 128) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else if (channels() == 1) {
            // A BLACKANDWHITE PAM has maxval 1, 1 = white.
            bool bits = kind_ == PnmKind::Pam && tone_ == Tone::Bilevel;
            for (int32_t x = 0; x < width_; ++x) {
                uint32_t luma = lumaOf(pixels[x]);
                out[x] = static_cast<uint8_t>(bits ? (luma ? 1 : 0) : luma);
            }
        } else {
            for (int32_t x = 0; x < width_; ++x) {
                out[3 * x] = static_cast<uint8_t>(redOf(pixels[x]));
                out[3 * x + 1] = static_cast<uint8_t>(greenOf(pixels[x]));
                out[3 * x + 2] = static_cast<uint8_t>(blueOf(pixels[x]));
            }
        }
        return out_.put(out, bytes_.size());
    }
    bool finish() override { return out_.finish(); }
    std::string error() const override { return out_.error(); }

private:
    size_t channels() const {
        if (kind_ == PnmKind::Pgm) return 1;
        if (kind_ == PnmKind::Pam) return tone_ == Tone::Bilevel || tone_ == Tone::Grey ? 1 : 3;
        return 3;
    }
    std::string headerFor(int32_t width, int32_t height) const {
        std::string size = std::to_string(width) + " " + std::to_string(height) + "\n";
        if (kind_ == PnmKind::Pbm) return "P4\n" + size;
        if (kind_ == PnmKind::Pgm) return "P5\n" + size + "255\n";
        if (kind_ == PnmKind::Ppm) return "P6\n" + size + "255\n";
        const char* type = tone_ == Tone::Bilevel ? "BLACKANDWHITE" : tone_ == Tone::Grey ? "GRAYSCALE" : "RGB";
        return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
               std::to_string(channels()) + "\nMAXVAL " + (tone_ == Tone::Bilevel ? "1" : "255") + "\nTUPLTYPE " +
               type + "\nENDHDR\n";
    }

    PnmOutput out_;
    PnmKind kind_;
    Tone tone_;
    int32_t width_ = 0;
    std::vector<uint8_t> bytes_;
};

// Rows of 16-bit channels to a PPM or an RGB PAM of MAXVAL 65535:
// big-endian samples, as both formats store samples above 255.
class DeepPnmSink : public DeepRowSink {
public:
    DeepPnmSink(const std::string& path, PnmKind kind) : out_(path), kind_(kind) {}

    bool begin(int32_t width, int32_t height) override {
        width_ = width;
        std::string size = std::to_string(width) + " " + std::to_string(height) + "\n";
        std::string header = kind_ == PnmKind::Pam ? "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                                                         std::to_string(height) +
                                                         "\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE RGB\nENDHDR\n"
                                                   : "P6\n" + size + "65535\n";
        bytes_.resize(6 * static_cast<size_t>(width));
        return out_.open(header);
    }
    bool row(const uint16_t* samples) override {
        for (size_t i = 0; i < 3 * static_cast<size_t>(width_); ++i) {
            bytes_[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
            bytes_[2 * i + 1] = static_cast<uint8_t>(samples[i]);
        }
        return out_.put(bytes_.data(), bytes_.size());
    }
    bool finish() override { return out_.finish(); }
    std::string error() const override { return out_.error(); }

private:
    PnmOutput out_;
    PnmKind kind_;
    int32_t width_ = 0;
    std::vector<uint8_t> bytes_;
};

}  // namespace

bool sniffPnm(const uint8_t* head, size_t size) {
    // A comment may follow the magic number at once ("P6#by a scanner").
    return size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && (std::isspace(head[2]) || head[2] == '#');
}

std::unique_ptr<PictureSource> openPnm(const host::Filter&, Input& input, std::string* error) {
    PnmReader in(input);
    PnmHeader h;
    bool read = readPnmHeader(in, &h, error);
    if (in.overlong()) *error = "the PNM header has no blank for more than 4096 bytes";
    if (!read || in.overlong()) return nullptr;
    Raster picture;
    if (input.bytesLeft() >= 0) {
        picture.allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height));
    } else {
        picture.width = static_cast<int32_t>(h.width);
        picture.height = static_cast<int32_t>(h.height);
    }
    bool ok = false;
    if (bilevelKind(h.kind)) ok = readBilevelRows(in, h, &picture, error);
    else if (asciiKind(h.kind)) ok = readAsciiRows(in, h, &picture, error);
    else ok = readBinaryRows(in, h, &picture, error);
    if (input.failed()) *error = input.failureWords();
    if (!ok) return nullptr;
    return std::unique_ptr<PictureSource>(new RasterSource(std::move(picture)));
}

ConvertResult writePnm(const WriteRequest& request) {
    std::string name = request.format.name;
    PnmKind kind = name == "pbm" ? PnmKind::Pbm : name == "pgm" ? PnmKind::Pgm : name == "pam" ? PnmKind::Pam
                                                                                                : PnmKind::Ppm;
    // Channels wider than 8 bits go to a PPM or PAM of MAXVAL 65535 (PNM
    // writes a PPM), every bit kept; a PGM or PBM takes 8-bit rows as ever.
    if (request.source.channelBits() > 8 && kind != PnmKind::Pbm && kind != PnmKind::Pgm) {
        DeepPnmSink sink(request.output, kind == PnmKind::Pam ? PnmKind::Pam : PnmKind::Ppm);
        return resultOf(request.source.sendDeep(sink));
    }
    // PAM and PNM pick the smallest kind that holds the picture, which takes
    // a first pass over its colours.
    ColourSummary summary;
    summary.tone = Tone::Colour;
    if (name == "pam" || name == "pnm") {
        SendResult counted = summarise(request.source, &summary);
        if (!counted.ok) return resultOf(counted);
    }
    if (name == "pnm")
        kind = summary.tone == Tone::Bilevel ? PnmKind::Pbm : summary.tone == Tone::Grey ? PnmKind::Pgm
                                                                                          : PnmKind::Ppm;
    PnmSink sink(request.output, kind, summary.tone);
    return resultOf(request.source.send(sink));
}

}  // namespace xwdconv
