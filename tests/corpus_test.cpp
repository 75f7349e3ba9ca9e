// Real files against reference decoders. Every XWD file in XWD_CORPUS_DIR
// (made by scripts/make_corpus.sh: screen dumps, ImageMagick and netpbm
// writes, crafted files) is loaded through the host and its rows turned
// into colours, which must equal its reference decoding (FILE.ppm,
// FILE.gm.ppm or FILE.netpbm.ppm) pixel for pixel. Without XWD_CORPUS_DIR
// these tests skip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pnm.h"
#include "test_support.h"

namespace {

using xwdtest::Bytes;
using xwdtest::RgbImage;

// ---- Turning host rows into colours ---------------------------------------

uint32_t be32(const Bytes& b, size_t offset) {
    return (static_cast<uint32_t>(b[offset]) << 24) | (b[offset + 1] << 16) | (b[offset + 2] << 8) | b[offset + 3];
}

// The pixmap_depth of an X11 file, which decides how its delivered rows
// read; 0 when the bytes are no X11 header.
uint32_t x11Depth(const Bytes& file) {
    if (file.size() < XWD_X11_HEADER_BYTES || be32(file, 4) != 7) return 0;
    return be32(file, 12);
}

// Pixel x of a delivered row: below 8 bits packed most significant first,
// whole bytes little-endian.
uint32_t deliveredPixel(const uint8_t* row, uint32_t bits, int32_t x) {
    if (bits % 8 != 0) {
        uint32_t value = 0;
        size_t bit = static_cast<size_t>(x) * bits;
        for (uint32_t i = 0; i < bits; ++i, ++bit) value = (value << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
        return value;
    }
    uint32_t value = 0;
    const uint8_t* p = row + static_cast<size_t>(x) * (bits / 8);
    for (uint32_t i = bits / 8; i-- > 0;) value = (value << 8) | p[i];
    return value;
}

// How a reference decoder widens a colour field narrower than 8 bits:
// ImageMagick and GraphicsMagick repeat the field's bits (as X servers fill
// TrueColor colormaps), netpbm scales it down (floor of value * 255 /
// maximum).
enum class Widening { RepeatBits, ScaleDown };

uint32_t widenComponent(uint32_t value, uint32_t bits, Widening widening) {
    if (bits >= 8) return value >> (bits - 8);
    if (widening == Widening::ScaleDown) return value * 255 / ((1u << bits) - 1);
    uint32_t out = 0;
    for (int32_t shift = 8 - static_cast<int32_t>(bits); shift > -static_cast<int32_t>(bits);
         shift -= static_cast<int32_t>(bits))
        out |= shift >= 0 ? value << shift : value >> -shift;
    return out & 0xFF;
}

// One colour component under `mask`, as 8 bits.
uint32_t maskedComponent(uint32_t pixel, uint32_t mask, Widening widening) {
    if (mask == 0) return 0;
    uint32_t shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    uint32_t bits = 0;
    while (bits + shift < 32 && ((mask >> (shift + bits)) & 1)) ++bits;
    return widenComponent((pixel & mask) >> shift, bits, widening);
}

// Whatever the file's own layout, a host receives palette indexes up to
// depth 8, 5-6-5 pixels up to depth 16 (5-5-5 at depth 15) and blue, green,
// red bytes above.
uint32_t deliveredRgb(const host::Image& image, uint32_t depth, Widening widening, int32_t x, int32_t y) {
    uint32_t pixel = deliveredPixel(image.row(y), static_cast<uint32_t>(image.bitsPerPixel), x);
    if (depth <= 8) {
        if (pixel >= static_cast<uint32_t>(image.palette.size)) return 0;  // beyond the palette: black
        const ColorQuad& q = image.palette.colors[pixel];
        return (static_cast<uint32_t>(q.red) << 16) | (q.green << 8) | q.blue;
    }
    static const uint32_t rgb555[3] = {0x7C00, 0x3E0, 0x1F};
    static const uint32_t rgb565[3] = {0xF800, 0x7E0, 0x1F};
    static const uint32_t rgb888[3] = {0xFF0000, 0xFF00, 0xFF};
    const uint32_t* masks = depth == 15 ? rgb555 : depth <= 16 ? rgb565 : rgb888;
    return (maskedComponent(pixel, masks[0], widening) << 16) | (maskedComponent(pixel, masks[1], widening) << 8) |
           maskedComponent(pixel, masks[2], widening);
}

// A reference colour as a host can receive it at `depth`. At depths 9-16 a
// host gets 5-6-5 (5-5-5 at 15) whatever the file holds, so the 8-bit
// channels of a reader that repeats bits are cut to those widths and widened
// again; this leaves colours that came from 5 or 6 bits as they were and
// rounds the 8-bit colormap colours of a 16-bit DirectColor file the way the
// filter does. netpbm's scaled-down colours are taken as they are.
uint32_t asReceived(uint32_t rgb, uint32_t depth, Widening widening) {
    if (depth <= 8 || depth > 16 || widening != Widening::RepeatBits) return rgb;
    const uint32_t widths[3] = {5, depth == 15 ? 5u : 6u, 5};
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        uint32_t value = (rgb >> (16 - 8 * c)) & 0xFF;
        out |= widenComponent(value >> (8 - widths[c]), widths[c], widening) << (16 - 8 * c);
    }
    return out;
}

// Empty when the loaded image shows the reference's colours, else where the
// first pixel differs and both values.
std::string firstDifference(const host::Image& image, uint32_t depth, Widening widening,
                            const RgbImage& reference) {
    char message[160];
    if (image.width != reference.width || image.height != reference.height) {
        std::snprintf(message, sizeof message, "size %dx%d, reference %dx%d", image.width, image.height,
                      reference.width, reference.height);
        return message;
    }
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            uint32_t have = deliveredRgb(image, depth, widening, x, y);
            uint32_t want = asReceived(reference.at(x, y), depth, widening);
            if (have != want) {
                std::snprintf(message, sizeof message, "pixel (%d, %d): loaded #%06X, reference #%06X", x, y, have,
                              want);
                return message;
            }
        }
    return std::string();
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Loads `path` and compares it with `reference`, decoded with `widening`.
void expectDecodesTo(const std::string& path, const RgbImage& reference, Widening widening) {
    uint32_t depth = x11Depth(xwdtest::readFile(path));
    ASSERT_NE(depth, 0u) << path << " is no X11 XWD file";
    host::Image image;
    int32_t status = host::load(xwdtest::filter(), path, &image);
    ASSERT_EQ(status, FLT_SUCCESS) << path << ": " << host::statusText(status);
    std::string difference = firstDifference(image, depth, widening, reference);
    EXPECT_TRUE(difference.empty()) << path << ": " << difference;
}

// ---- The corpus -----------------------------------------------------------

// The corpus files, sorted; one empty name when there is no corpus, so the
// test runs once and skips.
std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    const char* folder = std::getenv("XWD_CORPUS_DIR");
    if (folder && *folder && std::filesystem::is_directory(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".xwd") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    if (files.empty()) files.push_back(std::string());
    return files;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    if (info.param.empty()) return "NoCorpus";
    std::string name = std::filesystem::path(info.param).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class CorpusFile : public xwdtest::KernelClean, public ::testing::WithParamInterface<std::string> {};

// The reference decodings a corpus file may carry, and how each widens
// colour fields narrower than 8 bits.
struct ReferenceKind {
    const char* suffix;
    Widening widening;
};
const ReferenceKind referenceKinds[] = {
    {".ppm", Widening::RepeatBits},         // ImageMagick, or a crafted file's own colours
    {".gm.ppm", Widening::RepeatBits},      // GraphicsMagick
    {".netpbm.ppm", Widening::ScaleDown},  // netpbm's xwdtopnm
};

// FILE.expect names the status a broken file's load ends with; any other
// file must decode like the one reference beside it.
TEST_P(CorpusFile, DecodesLikeTheReference) {
    const std::string& path = GetParam();
    if (path.empty()) GTEST_SKIP() << "XWD_CORPUS_DIR names no folder of XWD files";
    std::string stem = path.substr(0, path.size() - 4);
    if (std::filesystem::exists(stem + ".expect")) {
        host::Image image;
        EXPECT_EQ(host::load(xwdtest::filter(), path, &image), std::stoi(readText(stem + ".expect"))) << path;
        return;
    }
    const ReferenceKind* kind = nullptr;
    for (const ReferenceKind& candidate : referenceKinds)
        if (std::filesystem::exists(stem + candidate.suffix)) {
            ASSERT_EQ(kind, nullptr) << path << " has two references: " << kind->suffix << " and " << candidate.suffix;
            kind = &candidate;
        }
    ASSERT_NE(kind, nullptr) << path << " has no reference decoding beside it";
    std::string referencePath = stem + kind->suffix;
    RgbImage reference;
    std::string error;
    ASSERT_TRUE(xwdtest::parsePnm(readText(referencePath), &reference, &error)) << referencePath << ": " << error;
    expectDecodesTo(path, reference, kind->widening);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFile, ::testing::ValuesIn(corpusFiles()), testName);

}  // namespace
