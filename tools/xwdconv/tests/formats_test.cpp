// Unit tests of xwdconv's formats, through convertFile as the converter
// calls it: names of formats, exact PNG samples and kinds of XWD pictures,
// refusals of PNM files that claim more than they hold, and failures named on
// the right side (png_codec_test.cpp has the PNG kinds, reading and refusals).

#include "formats.h"
#include "raster.h"
#include "row_stream_cases.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(XWDCONV_HAVE_PNG)
#include <zlib.h>
#endif

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using xwdconv::ConvertOptions;
using xwdconv::ConvertResult;

using xwdtest::convert;
using xwdtest::ppm;
using xwdtest::readFile;
using xwdtest::scratchPath;
using xwdtest::writeFile;


[[maybe_unused]] uint32_t grey(uint32_t level) { return level * 0x010101u; }

// The streaming load's cases (tests/support/row_stream_cases.h) through the
// XWD reader and a PPM writer: a file of the case's size whose stored header
// tells an XYBitmap, probed and loaded by the scripted filter. The sinks stop
// only on a failed write, so the cases of a stopping target are not here.
TEST(Formats, XwdReaderEndsAsTheStreamContractSays) {
    xwdtest::runStreamCases(false, [&](const xwdtest::StreamCase& c, const host::Filter& filter,
                                       const host::LoadPlan&) {
        std::string file = xwdtest::x11File({{"pixmap_format", c.xyBitmap ? 0u : 2u}}, "");
        if (c.fileBytes > 0) file.resize(static_cast<size_t>(c.fileBytes), '\0');
        const std::string input = scratchPath("scripted.xwd"), output = scratchPath("scripted.ppm");
        writeFile(input, file);
        writeFile(output, "");
        ConvertResult result =
            xwdconv::convertFile(filter, input, output, *xwdconv::formatNamed("ppm"), ConvertOptions());
        EXPECT_EQ(result.ok, c.want == FLT_SUCCESS) << c.what;
        if (result.ok) {
            EXPECT_GT(readFile(output).size(), 3 * size_t(c.width) * size_t(c.height)) << c.what;  // header and rows
            return;
        }
        EXPECT_TRUE(result.inputFault) << c.what;
        bool tooLarge = int64_t(c.width) * c.height > xwdconv::kMaxPixels;
        if (!tooLarge && c.want == FLT_ERR_FILE_READ) {
            // A cut file is told by its bytes, as info tells it.
            EXPECT_EQ(result.message.rfind("file ends early: ", 0), 0u) << c.what << ": " << result.message;
            EXPECT_NE(result.message.find("the file has " + std::to_string(file.size())), std::string::npos)
                << c.what << ": " << result.message;
            return;
        }
        std::string want = tooLarge ? xwdconv::unsupportedSizeWords(uint64_t(c.width), uint64_t(c.height))
                                    : xwdconv::statusMessage(c.want);
        EXPECT_EQ(result.message, want) << c.what;
    });
}

TEST(Formats, NamesAndExtensions) {
    struct Case {
        const char* path;
        const char* format;  // null: none
    } cases[] = {
        {"shot.png", "png"}, {"SHOT.PNG", "png"},  {"a.b/shot.ppm", "ppm"}, {"x.pgm", "pgm"}, {"x.pbm", "pbm"},
        {"x.pam", "pam"},    {"x.pnm", "pnm"},     {"x.xwd", "xwd"},        {"x.dmp", "xwd"}, {"x.tiff", nullptr},
        {"png", nullptr},    {"dir.png/x", nullptr},
    };
    for (const Case& c : cases) {
        const xwdconv::Format* found = xwdconv::formatForPath(c.path);
        if (!c.format) {
            EXPECT_EQ(found, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.path;
        EXPECT_STREQ(found->name, c.format) << c.path;
        EXPECT_EQ(xwdconv::formatNamed(c.format), found);
    }
    for (const xwdconv::Format& f : xwdconv::formats())
        EXPECT_EQ(f.xwdOptions, std::string(f.name) == "xwd") << f.name;
}

#if defined(XWDCONV_HAVE_PNG)

// A PNG chunk with its length and CRC.
std::string chunk(const char* type, const std::string& data) {
    std::string out;
    auto be32 = [&out](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
    };
    be32(static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
}

std::string ihdr(uint32_t width, uint32_t height, int bitDepth, int colourType) {
    std::string data;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>(v >> shift));
    data += {static_cast<char>(bitDepth), static_cast<char>(colourType), 0, 0, 0};
    return chunk("IHDR", data);
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// A PNG of `rows` copies of `row` (filter 0), with no gAMA or sRGB chunk.
std::string pngOf(uint32_t width, uint32_t height, int bitDepth, int colourType, const std::string& row) {
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) raw += '\0' + row;
    std::vector<Bytef> packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf size = static_cast<uLongf>(packed.size());
    compress(packed.data(), &size, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    return kSignature + ihdr(width, height, bitDepth, colourType) +
           chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), size)) + chunk("IEND", "");
}

// Exact values of PNG input: 16-bit samples scale to 8 bits (grey 0x4040 is
// 64, not a linear 136); alpha is composed onto black in the stored values
// (white at 128 is 128).
TEST(Formats, PngSamplesToExactPixels) {
    struct Case {
        uint32_t width;
        int bitDepth, colourType;
        std::string row, pixels;  // the PNG's row, the PPM's samples
    } cases[] = {
        {2, 16, 0, "\x40\x40\xff\xff", "\x40\x40\x40\xff\xff\xff"},
        {1, 16, 2, "\x40\x40\x80\x80\xc0\xc0", "\x40\x80\xc0"},
        {2, 8, 4, std::string("\xff\x80\xff\x00", 4), std::string("\x80\x80\x80\x00\x00\x00", 6)},
        {2, 16, 4, "\xff\xff\x80\x80\xc8\xc8\xff\xff", "\x80\x80\x80\xc8\xc8\xc8"},
        {2, 8, 6, "\xff\xff\xff\x80\xc8\x64\x32\xff", "\x80\x80\x80\xc8\x64\x32"},
        {1, 16, 6, "\xff\xff\xff\xff\xff\xff\x80\x80", "\x80\x80\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitDepth) + "-bit colour type " + std::to_string(c.colourType));
        writeFile(scratchPath("exact.png"), pngOf(c.width, 1, c.bitDepth, c.colourType, c.row));
        ConvertResult r = convert(scratchPath("exact.png"), scratchPath("exact.ppm"), "ppm");
        ASSERT_TRUE(r.ok) << r.message;
        std::string ppm = readFile(scratchPath("exact.ppm"));
        EXPECT_EQ(ppm.substr(ppm.size() - c.pixels.size()), c.pixels);
    }
}

// The PNG kind an XWD file gives: a palette file a palette PNG of its
// palette (or a grey one when the palette is grey), true colour an RGB PNG
// unless the picture has at most 256 colours.
TEST(Formats, PngKindOfXwdFiles) {
    struct Case {
        const char* sample;  // in samples/
        int colourType, bitDepth;
    } cases[] = {
        {"xvfb-8.xwd", 3, 8},      {"im-palette.xwd", 3, 4}, {"netpbm-pgm.xwd", 0, 8},
        {"netpbm-pbm.xwd", 0, 1},  {"xvfb-24.xwd", 2, 8},
    };
    for (const Case& c : cases) {
        ConvertResult r = convert(std::string(XWD_SOURCE_DIR) + "/samples/" + c.sample, scratchPath("kind.png"), "png");
        ASSERT_TRUE(r.ok) << c.sample << ": " << r.message;
        std::string png = readFile(scratchPath("kind.png"));
        EXPECT_EQ(png[25], c.colourType) << c.sample;
        EXPECT_EQ(png[24], c.bitDepth) << c.sample;
    }
    // 24-bit files of few colours: three colours, and four grey levels.
    struct Made {
        const char* name;
        std::vector<uint32_t> colours;  // repeated along the rows
        int colourType, bitDepth;
    } made[] = {
        {"few-colours-24.xwd", {0xFF0000, 0x00FF00}, 3, 1},
        {"grey4-24.xwd", {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}, 0, 2},
    };
    for (const Made& m : made) {
        std::vector<uint32_t> pixels;
        for (int i = 0; i < 64 * 8; ++i) pixels.push_back(m.colours[i % m.colours.size()]);
        writeFile(scratchPath("made.ppm"), ppm(64, 8, pixels));
        xwdconv::ConvertOptions depth24;
        depth24.depth = 24;
        ASSERT_TRUE(convert(scratchPath("made.ppm"), scratchPath(m.name), "xwd", depth24).ok) << m.name;
        ConvertResult r = convert(scratchPath(m.name), scratchPath("kind.png"), "png");
        ASSERT_TRUE(r.ok) << m.name << ": " << r.message;
        std::string png = readFile(scratchPath("kind.png"));
        EXPECT_EQ(png[25], m.colourType) << m.name;
        EXPECT_EQ(png[24], m.bitDepth) << m.name;
    }
}

#endif  // XWDCONV_HAVE_PNG

// The exact bytes of each PNM writer: .pgm and .pbm reduce colour (luma;
// black below one half), .pam and .pnm pick the smallest kind that holds
// the picture.
TEST(Formats, PnmWritersExactBytes) {
    const std::vector<uint32_t> colour = {0x000000, 0xFFFFFF, 0x808080, 0xFF0000};
    const std::vector<uint32_t> greys = {0x000000, 0xFFFFFF, 0x808080, 0x101010};
    const std::vector<uint32_t> bilevel = {0x000000, 0xFFFFFF, 0xFFFFFF, 0x000000};
    const std::string colourRgb("\0\0\0\xff\xff\xff\x80\x80\x80\xff\0\0", 12);
    struct Case {
        const std::vector<uint32_t>* pixels;
        const char* format;
        std::string bytes;
    } cases[] = {
        {&colour, "ppm", "P6\n2 2\n255\n" + colourRgb},
        {&colour, "pgm", std::string("P5\n2 2\n255\n\0\xff\x80\x4c", 15)},
        {&colour, "pbm", std::string("P4\n2 2\n\x80\x40", 9)},
        {&colour, "pam", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + colourRgb},
        {&colour, "pnm", "P6\n2 2\n255\n" + colourRgb},
        {&greys, "pam", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" +
                            std::string("\0\xff\x80\x10", 4)},
        {&greys, "pnm", std::string("P5\n2 2\n255\n\0\xff\x80\x10", 15)},
        {&bilevel, "pam", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" +
                              std::string("\0\1\1\0", 4)},
        {&bilevel, "pnm", std::string("P4\n2 2\n\x80\x40", 9)},
    };
    for (const Case& c : cases) {
        writeFile(scratchPath("in.ppm"), ppm(2, 2, *c.pixels));
        std::string out = scratchPath(std::string("out.") + c.format);
        ConvertResult r = convert(scratchPath("in.ppm"), out, c.format);
        ASSERT_TRUE(r.ok) << c.format << ": " << r.message;
        EXPECT_EQ(readFile(out), c.bytes) << c.format;
    }
}

TEST(Formats, PnmRefusals) {
    struct Case {
        const char* file;
        const char* words;
    } cases[] = {
        {"P6\n16384 16384\n255\n", "file ends early: 16384 x 16384 pixels need at least 805306368 bytes, 0 follow"},
        {"P4\n16 2\n\x01\x02\x03", "file ends early"},
        {"P2\n2 2\n255\n1 2 x 4", "PNM sample 'x' at row 1, column 0 is not a number"},
        {"P1\n3 1\n0 1 2", "PBM bit '2' at row 0, column 2 is not 0 or 1"},
        {"P2 3 1 9 0 1 10\n", "PNM sample 10 at row 0, column 2 is above the maxval 9"},
        {"P5 2 1 9\n\x01\x0a", "PNM sample 10 at row 0, column 1 is above the maxval 9"},
        {"P6 1 1 300\n\x01\x2d\x01\x01\x01\x01", "PNM sample 301 at row 0, column 0 is above the maxval 300"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n\x01\x02\x03", "the PAM header has no ENDHDR"},
        {"P3\n1 1\n255\n1 2", "file ends early"},
        {"P5\nabc 2\n255\n", "the PNM width 'abc' is not a number"},
        {"P5\n2 2\n", "file ends early"},
        {"P6\n0 5\n255\n", "unsupported picture size 0 x 5"},
        {"P6\n2 2\n70000\n", "unsupported PNM maxval 70000"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", "unsupported PAM depth 5"},
        {"P7\nWIDTH 1\nHEIGHT 1\n", "the PAM header has no ENDHDR"},
    };
    for (const Case& c : cases) {
        writeFile(scratchPath("bad.pnm"), c.file);
        ConvertResult r = convert(scratchPath("bad.pnm"), scratchPath("out.xwd"), "xwd");
        EXPECT_FALSE(r.ok) << c.file;
        EXPECT_TRUE(r.inputFault) << c.file;
        EXPECT_NE(r.message.find(c.words), std::string::npos) << c.file << ": " << r.message;
    }
}

// A failure says which side it concerns: a cut XWD file is the input's, a
// full disk the output's, in words.
TEST(Formats, FailuresNameTheirSide) {
    std::string sample = readFile(std::string(XWD_SOURCE_DIR) + "/samples/xvfb-24.xwd");
    ASSERT_GT(sample.size(), 2000u);
    writeFile(scratchPath("cut.xwd"), sample.substr(0, sample.size() - 1000));
    std::vector<const char*> formats = {"ppm", "pnm", "xwd"}, streamed = {"ppm", "pam"};
#if defined(XWDCONV_HAVE_PNG)
    formats.push_back("png");
    streamed.push_back("png");
#endif
    for (const char* format : formats) {
        ConvertResult r = convert(scratchPath("cut.xwd"), scratchPath(std::string("out.") + format), format);
        EXPECT_FALSE(r.ok) << format;
        EXPECT_TRUE(r.inputFault) << format;
        EXPECT_EQ(r.message, "file ends early: its header, colormap and image need " + std::to_string(sample.size()) +
                                 " bytes, the file has " + std::to_string(sample.size() - 1000))
            << format;
    }
#if !defined(_WIN32)
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (const char* format : streamed) {
        ConvertResult r = xwdconv::convertFile(host::sharedFilter(), std::string(XWD_SOURCE_DIR) + "/samples/xvfb-24.xwd",
                                               "/dev/full", *xwdconv::formatNamed(format), ConvertOptions());
        EXPECT_FALSE(r.ok) << format;
        EXPECT_FALSE(r.inputFault) << format;
        EXPECT_EQ(r.message, "no space left on device") << format;
    }
#endif
}

}  // namespace

// ---- Deep channels ----------------------------------------------------------

namespace {

std::string deepDump() { return std::string(XWD_SOURCE_DIR) + "/tests/dumps/xvfb-root-30.xwd"; }

uint32_t be32At(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

// The depth-30 dump's pixels as 16-bit big-endian red, green, blue samples,
// each 10-bit channel repeated (v << 6 | v >> 4): the rows every output of
// 16-bit samples must hold.
std::string deepDumpSamples(uint32_t* width, uint32_t* height) {
    std::string file = readFile(deepDump());
    uint32_t headerSize = be32At(file, 0), bytesPerLine = be32At(file, 48), ncolors = be32At(file, 76);
    *width = be32At(file, 16), *height = be32At(file, 20);
    std::string out;
    for (uint32_t y = 0; y < *height; ++y)
        for (uint32_t x = 0; x < *width; ++x) {
            size_t at = headerSize + 12 * ncolors + y * bytesPerLine + 4 * x;  // LSBFirst pixels
            uint32_t p = uint8_t(file[at]) | uint32_t(uint8_t(file[at + 1])) << 8 |
                         uint32_t(uint8_t(file[at + 2])) << 16 | uint32_t(uint8_t(file[at + 3])) << 24;
            for (uint32_t shift : {20u, 10u, 0u}) {
                uint32_t v = (p >> shift) & 0x3FF, wide = v << 6 | v >> 4;
                out += static_cast<char>(wide >> 8);
                out += static_cast<char>(wide & 0xFF);
            }
        }
    return out;
}

}  // namespace

// A depth-30 screen's dump: PPM and PAM of MAXVAL 65535 and a 16-bit RGB
// PNG hold every bit of its channels; outputs of 8-bit samples (PGM, an XWD
// save) take 8-bit rows as before.
TEST(Formats, DeepChannelsKeepEveryBit) {
    uint32_t width = 0, height = 0;
    std::string samples = deepDumpSamples(&width, &height);
    std::string size = std::to_string(width) + " " + std::to_string(height);
    struct Case {
        const char* format;
        std::string header;
    } cases[] = {
        {"ppm", "P6\n" + size + "\n65535\n"},
        {"pnm", "P6\n" + size + "\n65535\n"},
        {"pam", "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                    "\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE RGB\nENDHDR\n"},
    };
    for (const Case& c : cases) {
        std::string out = scratchPath(std::string("deep.") + c.format);
        ConvertResult r = convert(deepDump(), out, c.format);
        ASSERT_TRUE(r.ok) << c.format << ": " << r.message;
        EXPECT_EQ(readFile(out), c.header + samples) << c.format;
    }
    ASSERT_TRUE(convert(deepDump(), scratchPath("deep.pgm"), "pgm").ok);
    EXPECT_EQ(readFile(scratchPath("deep.pgm")).substr(0, 3 + size.size() + 5), "P5\n" + size + "\n255\n");
    ASSERT_TRUE(convert(deepDump(), scratchPath("deep.xwd"), "xwd").ok);
    ASSERT_TRUE(convert(scratchPath("deep.xwd"), scratchPath("deep-8.ppm"), "ppm").ok);
    EXPECT_EQ(readFile(scratchPath("deep-8.ppm")).substr(0, 3 + size.size() + 5), "P6\n" + size + "\n255\n");

#if defined(XWDCONV_HAVE_PNG)
    ASSERT_TRUE(convert(deepDump(), scratchPath("deep.png"), "png").ok);
    std::string png = readFile(scratchPath("deep.png"));
    EXPECT_EQ(png[24], 16);  // bit depth
    EXPECT_EQ(png[25], 2);   // RGB
    std::string idat;
    for (size_t at = 8; at + 8 <= png.size();) {
        uint32_t length = be32At(png, at);
        if (png.compare(at + 4, 4, "IDAT") == 0) idat += png.substr(at + 8, length);
        at += 12 + length;
    }
    const size_t stride = 6 * width;
    std::vector<uint8_t> raw((stride + 1) * height);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    // Unfiltered as any reader does (each row names its filter).
    std::string rows, above(stride, '\0');
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = raw.data() + y * (stride + 1);
        std::string row(stride, '\0');
        for (size_t i = 0; i < stride; ++i) {
            int a = i >= 6 ? uint8_t(row[i - 6]) : 0, b = uint8_t(above[i]), c = i >= 6 ? uint8_t(above[i - 6]) : 0;
            int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            int predicted = in[0] == 0 ? 0 : in[0] == 1 ? a : in[0] == 2 ? b : in[0] == 3 ? (a + b) / 2
                          : (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
            row[i] = static_cast<char>(in[1 + i] + predicted);
        }
        rows += row;
        above = row;
    }
    EXPECT_EQ(rows, samples);
#endif
}
