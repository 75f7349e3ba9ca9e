// Files the filter saves, read by others: X11 saves at depths 1, 4, 8, 16,
// 24 and 32 must decode, in ImageMagick's convert, GraphicsMagick's gm
// convert and netpbm's xwdtopnm, to the pixels the host handed over (16-bit
// ones within one level in xwdtopnm); X10 saves (which no installed tool reads right:
// xwdtopnm takes X10 colormap entries as 12 bytes, not 8) must load back
// through the filter itself. A decoder that is not installed skips its
// cases. scripts/suites/25-readers.sh adds xwud and whole pictures.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>

#include "pnm.h"
#include "test_support.h"

namespace {

using xwdtest::RgbImage;

// ---- Source images --------------------------------------------------------

// A colourful source image: for up to 8 bits a palette image whose
// 2^bits colours are all distinct (and not grey), so a shifted index or a
// swapped component shows; above that true colour.
host::Image sourceImage(int32_t bits, int32_t width, int32_t height) {
    host::Image image;
    int32_t sourceBits = bits <= 8 ? bits : 24;
    image.allocate(width, height, sourceBits);
    if (sourceBits <= 8) {
        uint32_t colours = 1u << sourceBits;
        image.palette.attached = 1;
        image.palette.size = static_cast<int32_t>(colours);
        for (uint32_t i = 0; i < colours; ++i)
            image.palette.colors[i] = ColorQuad{static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 37 + 11),
                                                static_cast<uint8_t>(i * 91 + 200), 0};
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v = static_cast<uint32_t>(x * 7 + y * 31 + x * y);
            if (sourceBits <= 8)
                image.setPixel(x, y, v % (1u << sourceBits));
            else
                image.setPixel(x, y, ((v * 53) & 0xFF) << 16 | ((x * 255 / width) << 8) | ((y * 255 / height) ^ (v & 0x0F)));
        }
    return image;
}

// Largest difference of the three 8-bit channels of two 0xRRGGBB colours.
int channelDistance(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int d = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        if (d > worst) worst = d;
    }
    return worst;
}

// Empty when `decoded` shows the colours of `expected` (each channel within
// `tolerance` levels), else the first pixel that differs.
std::string firstDifference(const host::Image& expected, const RgbImage& decoded, int tolerance = 0) {
    char message[160];
    if (decoded.width != expected.width || decoded.height != expected.height) {
        std::snprintf(message, sizeof message, "size %dx%d, saved %dx%d", decoded.width, decoded.height,
                      expected.width, expected.height);
        return message;
    }
    for (int32_t y = 0; y < expected.height; ++y)
        for (int32_t x = 0; x < expected.width; ++x)
            if (channelDistance(decoded.at(x, y), expected.rgb(x, y)) > tolerance) {
                std::snprintf(message, sizeof message, "pixel (%d, %d): decoded #%06X, saved #%06X", x, y,
                              decoded.at(x, y), expected.rgb(x, y));
                return message;
            }
    return std::string();
}

RgbImage asRgb(const host::Image& image) {
    RgbImage out;
    out.width = image.width;
    out.height = image.height;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) out.pixels.push_back(image.rgb(x, y));
    return out;
}

// ---- Reference decoders ---------------------------------------------------

struct Decoder {
    const char* name;
    const char* program;
    const char* command;  // %s is the file; writes a PNM to standard output
    // xwdtopnm misreads every 3-byte LSBFirst pixel whatever the header
    // says (ImageMagick's own 24-bit files alike).
    bool reads24BitLsbFirst;
    // Takes a true-colour file's colours from its colormap, where 5 and
    // 6-bit channels are widened as X servers and our load widen them;
    // xwdtopnm scales them its own way, one level off in some pixels.
    bool followsTrueColorColormap;
};

const Decoder kDecoders[] = {
    // Scaled to 8 bits by the decoder itself, so a colormap component that is
    // not c * 257 shows as one level off.
    {"ImageMagick", "convert", "convert '%s' -depth 8 PPM:- 2>/dev/null", true, true},
    {"GraphicsMagick", "gm", "gm convert '%s' -depth 8 PPM:- 2>/dev/null", true, true},
    {"netpbm", "xwdtopnm", "xwdtopnm '%s' 2>/dev/null", false, false},
};

void PrintTo(const Decoder& decoder, std::ostream* out) { *out << decoder.name; }

bool installed(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs the decoder on `path`; false (and *error) when it writes no PNM.
bool decode(const Decoder& decoder, const std::string& path, RgbImage* image, std::string* error) {
    char command[1024];
    std::snprintf(command, sizeof command, decoder.command, path.c_str());
    FILE* pipe = popen(command, "r");
    if (!pipe) return *error = "cannot run " + std::string(decoder.program), false;
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = pclose(pipe);
    if (status != 0) return *error = std::string(decoder.program) + " refused the file", false;
    return xwdtest::parsePnm(output, image, error);
}

// ---- X11 saves in other decoders ------------------------------------------

struct SaveCase {
    const char* name;
    int32_t bits;
    int32_t width;  // odd widths leave padding at the end of each row
};

void PrintTo(const SaveCase& save, std::ostream* out) { *out << save.name; }

const SaveCase kX11Saves[] = {
    {"bilevel", 1, 13}, {"palette16", 4, 13}, {"palette256", 8, 21}, {"truecolor16", 16, 13},
    {"truecolor24", 24, 14}, {"truecolor32", 32, 13},
};

class InteropX11Save : public xwdtest::KernelClean,
                       public ::testing::WithParamInterface<std::tuple<Decoder, SaveCase>> {};

TEST_P(InteropX11Save, DecodesToTheSavedPixels) {
    const Decoder& decoder = std::get<0>(GetParam());
    const SaveCase& save = std::get<1>(GetParam());
    if (!installed(decoder.program)) GTEST_SKIP() << decoder.program << " is not installed";
    if (save.bits == 24 && !decoder.reads24BitLsbFirst) GTEST_SKIP() << decoder.name << " misreads 3-byte LSBFirst pixels";
    host::Image source = sourceImage(save.bits, save.width, 9);
    std::string path = xwdtest::tempPath(std::string("interop-") + decoder.name + "-" + save.name + ".xwd");
    ASSERT_EQ(host::save(xwdtest::filter(), path, source, save.bits, FLT_FORMAT_X11), FLT_SUCCESS);

    host::Image saved = host::convertImage(source, save.bits);  // the rows the host handed over
    RgbImage decoded;
    std::string error;
    ASSERT_TRUE(decode(decoder, path, &decoded, &error)) << error;
    std::string difference =
        firstDifference(saved, decoded, save.bits == 16 && !decoder.followsTrueColorColormap ? 1 : 0);
    EXPECT_TRUE(difference.empty()) << decoder.name << " on a " << save.bits << "-bit save: " << difference;
}

std::string x11SaveName(const ::testing::TestParamInfo<std::tuple<Decoder, SaveCase>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Interop, InteropX11Save,
                         ::testing::Combine(::testing::ValuesIn(kDecoders), ::testing::ValuesIn(kX11Saves)),
                         x11SaveName);

// ---- Round trips through the filter ---------------------------------------

struct RoundTrip {
    const char* name;
    int32_t format;
    int32_t bits;
};

void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.name; }

const RoundTrip kRoundTrips[] = {
    {"X10_bilevel", FLT_FORMAT_X10, 1},     {"X10_palette16", FLT_FORMAT_X10, 4},
    {"X10_palette256", FLT_FORMAT_X10, 8},  {"X10_alternative_code", FLT_FORMAT_X10_ALT, 8},
    {"X11_bilevel", FLT_FORMAT_X11, 1},     {"X11_palette16", FLT_FORMAT_X11, 4},
    {"X11_palette256", FLT_FORMAT_X11, 8},  {"X11_truecolor16", FLT_FORMAT_X11, 16},
    {"X11_truecolor24", FLT_FORMAT_X11, 24}, {"X11_truecolor32", FLT_FORMAT_X11, 32},
};

class InteropRoundTrip : public xwdtest::KernelClean, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(InteropRoundTrip, LoadsBackAsSaved) {
    const RoundTrip& trip = GetParam();
    host::Image source = sourceImage(trip.bits, 13, 7);
    std::string path = xwdtest::tempPath(std::string("roundtrip-") + trip.name + ".xwd");
    ASSERT_EQ(host::save(xwdtest::filter(), path, source, trip.bits, trip.format), FLT_SUCCESS);

    host::Image loaded;
    ASSERT_EQ(host::load(xwdtest::filter(), path, &loaded), FLT_SUCCESS);
    EXPECT_EQ(loaded.bitsPerPixel, trip.bits);
    std::string difference = firstDifference(host::convertImage(source, trip.bits), asRgb(loaded));
    EXPECT_TRUE(difference.empty()) << trip.name << ": " << difference;
}

INSTANTIATE_TEST_SUITE_P(Interop, InteropRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

}  // namespace
