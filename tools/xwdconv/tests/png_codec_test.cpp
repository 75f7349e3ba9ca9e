// Every kind of PNG file read through convertFile, checked pixel by pixel:
// each colour type and bit depth, interlaced or not, with transparency. The
// same table runs over libpng (Linux) and the Windows Imaging Component
// (the Windows build, under Wine), so both readers give the same rows. The
// files are made here, with stored deflate blocks, so no zlib is needed.
// The writer's choice of kind and the refusals of damaged files run over
// both too.

#include "formats.h"
#include "test_files.h"

#include <gtest/gtest.h>

#if defined(XWDCONV_HAVE_WIC)
#include "native_names.h"
#include "png_wic.h"

#include <cerrno>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using xwdconv::ConvertResult;
using xwdtest::convert;
using xwdtest::ppm;
using xwdtest::readFile;
using xwdtest::scratchPath;
using xwdtest::writeFile;

// ---- A small PNG maker ----------------------------------------------------------

uint32_t crc32Of(const std::string& bytes) {
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        made = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putBe32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

std::string chunk(const char* type, const std::string& data) {
    std::string out;
    putBe32(&out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    putBe32(&out, crc32Of(body));
    return out;
}

// A zlib stream of stored blocks.
std::string zlibStored(const std::string& data) {
    std::string out("\x78\x01", 2);
    size_t at = 0;
    do {
        size_t n = std::min<size_t>(65535, data.size() - at);
        bool last = at + n == data.size();
        out.push_back(static_cast<char>(last ? 1 : 0));
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(~n & 0xFF));
        out.push_back(static_cast<char>((~n >> 8) & 0xFF));
        out += data.substr(at, n);
        at += n;
    } while (at < data.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBe32(&out, (b << 16) | a);
    return out;
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

std::string ihdr(uint32_t width, uint32_t height, int bitDepth, int colourType, int interlace = 0) {
    std::string data;
    putBe32(&data, width);
    putBe32(&data, height);
    data += {static_cast<char>(bitDepth), static_cast<char>(colourType), 0, 0, static_cast<char>(interlace)};
    return chunk("IHDR", data);
}

int channelsOf(int colourType) { return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1; }

struct PngPicture {
    int width, height, colourType, bitDepth;
    bool interlaced;
    std::vector<uint32_t> palette;  // 0xRRGGBB, colour type 3
    std::string trns;               // the tRNS chunk's data, when there is one
    // samples[(y * width + x) * channels + k], each below 2^bitDepth
    std::vector<uint32_t> samples;
};

// The filtered rows (filter type 0) of the pixels at (x0 + i*dx, y0 + j*dy).
std::string packedRows(const PngPicture& p, int x0, int y0, int dx, int dy) {
    const int channels = channelsOf(p.colourType);
    std::string out;
    for (int y = y0; y < p.height; y += dy) {
        out.push_back(0);
        uint32_t bits = 0, filled = 0;
        for (int x = x0; x < p.width; x += dx) {
            for (int k = 0; k < channels; ++k) {
                uint32_t s = p.samples[(static_cast<size_t>(y) * p.width + x) * channels + k];
                if (p.bitDepth == 16) {
                    out.push_back(static_cast<char>(s >> 8));
                    out.push_back(static_cast<char>(s));
                } else if (p.bitDepth == 8) {
                    out.push_back(static_cast<char>(s));
                } else {
                    bits = (bits << p.bitDepth) | s;
                    filled += p.bitDepth;
                    if (filled == 8) {
                        out.push_back(static_cast<char>(bits));
                        bits = filled = 0;
                    }
                }
            }
        }
        if (filled) out.push_back(static_cast<char>(bits << (8 - filled)));
    }
    return out;
}

std::string pngFile(const PngPicture& p) {
    std::string raw;
    if (!p.interlaced) {
        raw = packedRows(p, 0, 0, 1, 1);
    } else {
        static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& pass : passes)
            if (pass[0] < p.width && pass[1] < p.height) raw += packedRows(p, pass[0], pass[1], pass[2], pass[3]);
    }
    std::string file = kSignature + ihdr(p.width, p.height, p.bitDepth, p.colourType, p.interlaced ? 1 : 0);
    if (!p.palette.empty()) {
        std::string plte;
        for (uint32_t c : p.palette) plte += {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
        file += chunk("PLTE", plte);
    }
    if (!p.trns.empty()) file += chunk("tRNS", p.trns);
    return file + chunk("IDAT", zlibStored(raw)) + chunk("IEND", "");
}

// ---- What a reader must make of it ----------------------------------------------

uint32_t scale16(uint32_t v) { return (v * 255 + 32767) / 65535; }

// 0xRRGGBB of pixel i: samples to 8 bits (low grey depths stretched to
// 0..255, 16 bits rounded), transparency composed onto black.
uint32_t expectedPixel(const PngPicture& p, size_t i) {
    const int channels = channelsOf(p.colourType);
    const uint32_t top = (1u << p.bitDepth) - 1;
    const uint32_t* s = p.samples.data() + i * channels;
    auto to8 = [&](uint32_t v) { return p.bitDepth == 16 ? scale16(v) : v * 255 / top; };
    auto be16 = [&](size_t at) { return (uint32_t(uint8_t(p.trns[at])) << 8) | uint8_t(p.trns[at + 1]); };
    uint32_t colour[3], alpha = 255;
    if (p.colourType == 3) {
        uint32_t c = p.palette[s[0]];
        colour[0] = c >> 16, colour[1] = (c >> 8) & 0xFF, colour[2] = c & 0xFF;
        if (s[0] < p.trns.size()) alpha = uint8_t(p.trns[s[0]]);
        for (uint32_t& v : colour) v = (v * alpha + 127) / 255;
        return (colour[0] << 16) | (colour[1] << 8) | colour[2];
    }
    bool rgb = p.colourType == 2 || p.colourType == 6;
    for (int k = 0; k < 3; ++k) colour[k] = s[rgb ? k : 0];
    uint32_t a = top;
    if (p.colourType == 4 || p.colourType == 6) a = s[channels - 1];
    if (!p.trns.empty() && p.colourType == 0 && s[0] == be16(0)) a = 0;
    if (!p.trns.empty() && p.colourType == 2 && s[0] == be16(0) && s[1] == be16(2) && s[2] == be16(4)) a = 0;
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        uint32_t v = a == top ? colour[k] : (colour[k] * a + top / 2) / top;
        out = (out << 8) | to8(v);
    }
    return out;
}

// Samples that reach 0, the top and values between, the same on every run.
PngPicture picture(int colourType, int bitDepth, bool interlaced) {
    PngPicture p{13, 11, colourType, bitDepth, interlaced, {}, {}, {}};
    const int channels = channelsOf(colourType);
    const uint32_t top = (1u << bitDepth) - 1;
    uint32_t state = 12345;
    for (int i = 0; i < p.width * p.height * channels; ++i) {
        state = state * 1103515245u + 12345u;
        uint32_t r = state >> 8;
        int k = i % channels;
        bool alpha = (colourType == 4 || colourType == 6) && k == channels - 1;
        // Alpha: opaque, clear and half in turn, and others.
        uint32_t v = alpha ? (r % 4 == 0 ? top : r % 4 == 1 ? 0 : r % 4 == 2 ? top / 2 + 1 : r % (top + 1))
                           : r % (top + 1);
        p.samples.push_back(v);
    }
    if (colourType == 3) {
        // A palette of as many colours as the depth holds, less three.
        int count = std::max(2, int(top) + 1 - 3);
        for (int i = 0; i < count; ++i) p.palette.push_back(0x9E3779B9u * static_cast<uint32_t>(i + 1) >> 8);
        for (uint32_t& s : p.samples) s %= static_cast<uint32_t>(count);
    }
    return p;
}

std::string be16Bytes(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

struct Kind {
    const char* name;
    int colourType, bitDepth;
    bool interlaced;
    int trns;  // 0: none; 1: a tRNS chunk (palette alphas, or the first pixel's colour as the key)
};

// Names the rows the WIC of this Windows (or Wine) does not decode, with the
// reason; empty where every row reads.
const char* unreadOnThisSystem(const Kind&) { return nullptr; }

TEST(PngRead, EveryKindGivesTheSameRows) {
    const Kind kinds[] = {
        {"grey 1-bit", 0, 1, false, 0},          {"grey 2-bit", 0, 2, false, 0},
        {"grey 4-bit", 0, 4, false, 0},          {"grey 8-bit", 0, 8, false, 0},
        {"grey 16-bit", 0, 16, false, 0},        {"grey 8-bit, tRNS", 0, 8, false, 1},
        {"grey 2-bit, tRNS", 0, 2, false, 1},    {"grey 16-bit, tRNS", 0, 16, false, 1},
        {"RGB 8-bit", 2, 8, false, 0},           {"RGB 16-bit", 2, 16, false, 0},
        {"RGB 8-bit, tRNS", 2, 8, false, 1},     {"RGB 16-bit, tRNS", 2, 16, false, 1},
        {"palette 1-bit", 3, 1, false, 0},       {"palette 2-bit", 3, 2, false, 0},
        {"palette 4-bit", 3, 4, false, 0},       {"palette 8-bit", 3, 8, false, 0},
        {"palette 8-bit, tRNS", 3, 8, false, 1}, {"grey+alpha 8-bit", 4, 8, false, 0},
        {"grey+alpha 16-bit", 4, 16, false, 0},  {"RGBA 8-bit", 6, 8, false, 0},
        {"RGBA 16-bit", 6, 16, false, 0},        {"interlaced grey 1-bit", 0, 1, true, 0},
        {"interlaced palette 4-bit", 3, 4, true, 0}, {"interlaced RGB 8-bit", 2, 8, true, 0},
        {"interlaced RGBA 16-bit", 6, 16, true, 0},
    };
    for (const Kind& kind : kinds) {
        if (const char* why = unreadOnThisSystem(kind)) {
            std::printf("skipped %s: %s\n", kind.name, why);
            continue;
        }
        PngPicture p = picture(kind.colourType, kind.bitDepth, kind.interlaced);
        if (kind.trns && kind.colourType == 3) {
            for (size_t i = 0; i < p.palette.size(); ++i) p.trns.push_back(static_cast<char>(i * 97 % 256));
        } else if (kind.trns) {
            // The key is the first pixel's colour, so some pixels match it.
            for (int k = 0; k < channelsOf(kind.colourType); ++k) p.trns += be16Bytes(p.samples[k]);
        }
        std::vector<uint32_t> expected;
        for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) expected.push_back(expectedPixel(p, i));
        writeFile(scratchPath("kind.png"), pngFile(p));
        ConvertResult r = convert(scratchPath("kind.png"), scratchPath("kind.ppm"), "ppm");
        ASSERT_TRUE(r.ok) << kind.name << ": " << r.message;
        EXPECT_TRUE(readFile(scratchPath("kind.ppm")) == ppm(p.width, p.height, expected)) << kind.name << ": pixels differ";
    }
}

// Rows of 8-bit samples under every filter type in turn (row y gets type
// y % 5), the zlib stream split over IDAT chunks of 7 bytes after a text
// chunk: the rows of every reader (both of Linux's, libdeflate's
// and libpng's, and WIC's) are the filter's inverse.
TEST(PngRead, EveryFilterTypeOverSplitData) {
    for (int colourType : {0, 4, 2, 6, 3}) {
        PngPicture p = picture(colourType, 8, false);
        p.height = 11;
        const size_t bpp = static_cast<size_t>(channelsOf(colourType)), rowBytes = bpp * p.width;
        std::string plain = packedRows(p, 0, 0, 1, 1), filtered;
        for (int y = 0; y < p.height; ++y) {
            const uint8_t* row = reinterpret_cast<const uint8_t*>(plain.data()) + y * (rowBytes + 1) + 1;
            const uint8_t* above = y ? row - (rowBytes + 1) : nullptr;
            uint8_t type = static_cast<uint8_t>(y % 5);
            filtered.push_back(static_cast<char>(type));
            for (size_t i = 0; i < rowBytes; ++i) {
                int a = i >= bpp ? row[i - bpp] : 0, b = above ? above[i] : 0;
                int c = i >= bpp && above ? above[i - bpp] : 0;
                int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                int predicted[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
                filtered.push_back(static_cast<char>(row[i] - predicted[type]));
            }
        }
        std::string data = zlibStored(filtered);
        std::string file = kSignature + ihdr(p.width, p.height, 8, colourType);
        if (colourType == 3) {
            std::string plte;
            for (uint32_t c : p.palette) plte += {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
            file += chunk("PLTE", plte);
        }
        // IDAT chunks must follow one another: the text chunk goes before them.
        file += chunk("tEXt", std::string("Comment\0split", 13));
        for (size_t at = 0; at < data.size(); at += 7) file += chunk("IDAT", data.substr(at, 7));
        file += chunk("IEND", "");
        std::vector<uint32_t> expected;
        for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) expected.push_back(expectedPixel(p, i));
        writeFile(scratchPath("filters.png"), file);
        ConvertResult r = convert(scratchPath("filters.png"), scratchPath("filters.ppm"), "ppm");
        ASSERT_TRUE(r.ok) << colourType << ": " << r.message;
        EXPECT_TRUE(readFile(scratchPath("filters.ppm")) == ppm(p.width, p.height, expected))
            << "colour type " << colourType << ": pixels differ";
    }
}

uint32_t grey(uint32_t level) { return level * 0x010101u; }

// The writer picks the smallest PNG kind that holds the picture (on either
// build), and the file reads back to the same pixels.
TEST(PngWrite, KindFitsThePicture) {
    struct Case {
        const char* name;
        uint32_t (*colour)(int i);  // colour of pixel i of 400
        int colourType, bitDepth;   // of the IHDR
    } cases[] = {
        {"bilevel", [](int i) { return i % 3 ? 0xFFFFFFu : 0u; }, 0, 1},
        {"grey in 2 bits", [](int i) { return grey(85u * (i % 4)); }, 0, 2},
        {"grey in 4 bits", [](int i) { return grey(17u * (i % 16)); }, 0, 4},
        {"grey in 8 bits", [](int i) { return grey(static_cast<uint32_t>(i % 256)); }, 0, 8},
        {"3 colours", [](int i) { return i % 3 == 0 ? 0xFF0000u : i % 3 == 1 ? 0x00FF00u : 0x123456u; }, 3, 2},
        {"16 colours", [](int i) { return 0x100000u * static_cast<uint32_t>(i % 16) + 7; }, 3, 4},
        {"200 colours", [](int i) { return 0x010203u * static_cast<uint32_t>(i % 200); }, 3, 8},
        {"400 colours", [](int i) { return 0x000101u * static_cast<uint32_t>(i) + 0x0A0000u; }, 2, 8},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> pixels;
        for (int i = 0; i < 400; ++i) pixels.push_back(c.colour(i));
        std::string original = ppm(25, 16, pixels);
        writeFile(scratchPath("in.ppm"), original);
        ConvertResult toPng = convert(scratchPath("in.ppm"), scratchPath("out.png"), "png");
        ASSERT_TRUE(toPng.ok) << c.name << ": " << toPng.message;
        std::string png = readFile(scratchPath("out.png"));
        ASSERT_GT(png.size(), 26u) << c.name;
        EXPECT_EQ(png[25], c.colourType) << c.name;
        EXPECT_EQ(png[24], c.bitDepth) << c.name;
        ConvertResult back = convert(scratchPath("out.png"), scratchPath("back.ppm"), "ppm");
        ASSERT_TRUE(back.ok) << c.name << ": " << back.message;
        EXPECT_TRUE(readFile(scratchPath("back.ppm")) == original) << c.name << ": pixels changed";
    }
}

#if defined(XWDCONV_HAVE_PNG)
// Every --level gives the same pixels, smaller from the fastest to the
// smallest, on a picture of a photograph's noise, flat areas and a pattern
// repeating across the row (several deflate pieces of each).
TEST(PngWrite, EveryLevelKeepsThePixels) {
    const int width = 640, height = 1200;
    std::vector<uint32_t> pixels;
    uint32_t noise = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            uint32_t smooth = static_cast<uint32_t>((x + y) / 5) * 0x010203u + ((noise >> 16) & 0x070707u);
            uint32_t pattern = (x / 3 + y / 2) % 7 == 0 ? 0xFFFFFFu : 0x3A6EA5u + static_cast<uint32_t>(x % 13);
            pixels.push_back(y < 400 ? smooth : y < 800 ? pattern : 0x202020u);
        }
    }
    std::string original = ppm(width, height, pixels);
    writeFile(scratchPath("in.ppm"), original);
    size_t fastest = 0, smallest = 0;
    for (int level = 1; level <= 9; ++level) {
        xwdconv::ConvertOptions options;
        options.pngLevel = level;
        ConvertResult toPng = convert(scratchPath("in.ppm"), scratchPath("out.png"), "png", options);
        ASSERT_TRUE(toPng.ok) << "level " << level << ": " << toPng.message;
        size_t size = readFile(scratchPath("out.png")).size();
        if (level == 1) fastest = size;
        if (level == 9) smallest = size;
        ConvertResult back = convert(scratchPath("out.png"), scratchPath("back.ppm"), "ppm");
        ASSERT_TRUE(back.ok) << "level " << level << ": " << back.message;
        EXPECT_TRUE(readFile(scratchPath("back.ppm")) == original) << "level " << level << ": pixels changed";
    }
    EXPECT_LT(smallest, fastest);
}
#endif

// A file that is cut, damaged or claims more than it holds is refused as
// the input's fault, in words. Where libpng and WIC word a fault their own
// way, each has its words.
TEST(PngRead, Refusals) {
    std::string good = pngFile(picture(2, 8, false));
    std::string damagedHeader = good, damagedData = good, damagedCrc = good;
    damagedHeader[30] ^= 0x40;              // IHDR's CRC
    damagedData[good.size() - 18] ^= 0x40;  // the zlib check, at the end of the IDAT's data
    damagedCrc[good.size() - 13] ^= 0x40;   // the IDAT's CRC, before the 12-byte IEND
#if defined(XWDCONV_HAVE_WIC)
    const bool wic = true;
#else
    const bool wic = false;
#endif
    struct Case {
        const char* name;
        std::string file;
        const char* words;     // from either reader
        const char* wicWords;  // from WIC's, where it words it otherwise
    } cases[] = {
        {"huge IHDR, no data", kSignature + ihdr(16384, 16384, 8, 2) + chunk("IEND", ""),
         "cannot hold a 16384 x 16384 picture", nullptr},
        {"no pixels", kSignature + ihdr(0, 5, 8, 2) + chunk("IEND", ""), "0 x 5", nullptr},
        {"wider than libpng's limit", kSignature + ihdr(1000001, 1, 8, 0) + chunk("IEND", ""),
         "the largest it may be is 1000000 x 1000000", "cannot hold a 1000001 x 1 picture"},
        {"cut in the IDAT", good.substr(0, good.size() - 40), "file ends early", nullptr},
        {"no IEND", good.substr(0, good.size() - 12), "file ends early", nullptr},
        {"not a PNG past the signature", kSignature + "hello", "file ends early", nullptr},
        {"damaged IHDR CRC", damagedHeader, "damaged PNG file (IHDR: CRC error)", nullptr},
        {"damaged IDAT CRC", damagedCrc, "damaged PNG file (IDAT: CRC error)", nullptr},
        {"damaged IDAT data", damagedData, "damaged PNG file (IDAT: incorrect data check)", "damaged PNG file ("},
    };
    for (const Case& c : cases) {
        writeFile(scratchPath("bad.png"), c.file);
        ConvertResult r = convert(scratchPath("bad.png"), scratchPath("out.ppm"), "ppm");
        const char* words = wic && c.wicWords ? c.wicWords : c.words;
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_TRUE(r.inputFault) << c.name;
        EXPECT_NE(r.message.find(words), std::string::npos) << c.name << ": " << r.message;
    }
}

#if defined(XWDCONV_HAVE_WIC)

// A write the file refuses fails the picture, in the system's words as the
// other writers give them, not as the encoder's error code.
TEST(PngWrite, FailedWriteInTheSystemsWords) {
    writeFile(scratchPath("read-only.png"), "");
    std::FILE* file = std::fopen(scratchPath("read-only.png").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    xwdconv::Raster picture;
    picture.allocate(300, 200);
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<uint32_t>(i * 2654435761u) >> 8;
    xwdconv::ColourSummary summary;
    summary.tone = xwdconv::Tone::Colour;
    std::unique_ptr<xwdconv::RowSink> sink = xwdconv::wic::pngSink(file, summary);
    xwdconv::RasterSource source(picture);
    xwdconv::SendResult sent = source.send(*sink);
    std::fclose(file);
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.message, xwdconv::errorText(EBADF));
}

#endif  // XWDCONV_HAVE_WIC

}  // namespace
