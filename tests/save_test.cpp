// The save entry, fltSave, the X11 and X10 writers and the row loop.
#include "test_support.h"

#include <cstring>

using namespace xwdtest;

namespace {

class Save : public KernelClean {};

uint32_t be32At(const Bytes& b, size_t offset) {
    return (static_cast<uint32_t>(b[offset]) << 24) | (b[offset + 1] << 16) | (b[offset + 2] << 8) | b[offset + 3];
}

// X11 header field i (0 = header_size) of a saved file.
uint32_t x11Field(const Bytes& file, int index) { return be32At(file, static_cast<size_t>(index) * 4); }
enum { F_UNIT = 8, F_BIT_ORDER = 9, F_PAD = 10, F_BPP = 11, F_BPL = 12, F_VISUAL = 13, F_RED = 14, F_GREEN = 15, F_BLUE = 16,
       F_BITS_RGB = 17, F_CMAP_ENTRIES = 18, F_NCOLORS = 19, F_BYTE_ORDER = 7, F_HEIGHT = 5 };

// A colourful 24-bit source image.
host::Image colourImage(int32_t w, int32_t h) {
    host::Image image;
    image.allocate(w, h, 24);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image.setPixel(x, y, static_cast<uint32_t>((x * 37 + y * 91) & 0xFF) << 16 | static_cast<uint32_t>((x * 13) & 0xFF) << 8 | static_cast<uint32_t>((y * 59) & 0xFF));
    return image;
}

// An 8-bit palette image whose palette colour 0 is (b 0x11, g 0x22, r 0x33)
// and colour 1 is (b 0xFF, g 0x00, r 0x80).
host::Image paletteImage(int32_t w, int32_t h) {
    host::Image image;
    image.allocate(w, h, 8);
    image.palette.size = 256;
    for (int i = 0; i < 256; ++i) image.palette.colors[i] = ColorQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2), 0};
    image.palette.colors[0] = ColorQuad{0x11, 0x22, 0x33, 0};
    image.palette.colors[1] = ColorQuad{0xFF, 0x00, 0x80, 0};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) image.setPixel(x, y, static_cast<uint32_t>((x + y) % 2));
    return image;
}

int32_t saveTo(const std::string& name, const host::Image& source, int32_t bits, int32_t code, host::SaveLog* log,
               const host::SaveOptions& options = host::SaveOptions()) {
    std::string path = tempPath(name);
    std::remove(path.c_str());
    return host::save(filter(), path, source, bits, code, log, options);
}

TEST_F(Save, RefusalsComeBeforeAnyCallback) {
    struct Case { const char* what; int32_t sourceBits, target, code, want; bool flagSet; } cases[] = {
        {"source of 2 bits", 2, 8, 133, FLT_ERR_BITS_PER_PIXEL, false},
        {"X11 at 12 bits", 24, 12, 133, FLT_ERR_BITS_PER_PIXEL, true},
        {"code 134", 24, 8, 134, FLT_ERR_SAVE_FORMAT, true},
        {"X10 at 16 bits", 24, 16, 132, FLT_ERR_BITS_PER_PIXEL, true},
        {"X10 (113) at 24 bits", 24, 24, 113, FLT_ERR_BITS_PER_PIXEL, true},
    };
    for (const Case& c : cases) {
        host::SaveLog log;
        host::SaveOptions options;
        options.flags = 0x5;
        options.sourceBitsOverride = c.sourceBits;
        EXPECT_EQ(saveTo("refused.xwd", colourImage(2, 2), c.target, c.code, &log, options), c.want) << c.what;
        EXPECT_EQ(log.flagsAfter, c.flagSet ? 0x1005u : 0x5u) << c.what;
        EXPECT_EQ(log.prepareCalls + log.releaseCalls, 0) << c.what;
        EXPECT_TRUE(readFile(tempPath("refused.xwd")).empty()) << c.what;
    }
}

TEST_F(Save, PrepareResultsAndExactlyOneRelease) {
    struct Case { int32_t prepare, want; size_t fetches; } cases[] = {{0, 0, 0}, {-3, -3, 0}, {2, FLT_SUCCESS, 3}, {1, FLT_SUCCESS, 3}};
    for (const Case& c : cases) {
        host::SaveLog log;
        host::SaveOptions options;
        options.prepareResult = c.prepare;
        EXPECT_EQ(saveTo("prepare.xwd", colourImage(4, 3), 24, 133, &log, options), c.want) << c.prepare;
        EXPECT_EQ(log.prepareCalls, 1);
        EXPECT_EQ(log.releaseCalls, 1);
        EXPECT_EQ(log.fetchIndexes.size(), c.fetches);
        EXPECT_EQ(log.flagsAtPrepare, FLT_SAVE_FLAG);
        EXPECT_EQ(log.flagsAtRelease, FLT_SAVE_FLAG);
    }
}

TEST_F(Save, RowOrderFourFetchesFromTheHighestIndexDown) {
    for (int32_t order : {4, 1, 0}) {
        host::SaveLog log;
        host::SaveOptions options;
        options.rowOrder = order;
        ASSERT_EQ(saveTo("order.xwd", colourImage(4, 3), 24, 133, &log, options), FLT_SUCCESS);
        EXPECT_EQ(log.fetchIndexes, order == 4 ? (std::vector<int32_t>{2, 1, 0}) : (std::vector<int32_t>{0, 1, 2}));
    }
}

TEST_F(Save, FetchResultsEndTheRowLoop) {
    // 0 on the second row: header, colormap and the first row stay, result 0.
    // 2 on the second row: the same file, and the save succeeds.
    host::Image source = paletteImage(4, 3);
    for (int32_t result : {0, 2, -9}) {
        host::SaveLog log;
        host::SaveOptions options;
        options.fetchStopAtCall = 1;
        options.fetchStopResult = result;
        EXPECT_EQ(saveTo("fetch.xwd", source, 8, 133, &log, options), result > 1 ? FLT_SUCCESS : result);
        EXPECT_EQ(log.releaseCalls, 1);
        Bytes file = readFile(tempPath("fetch.xwd"));
        EXPECT_EQ(file.size(), 101u + 256 * 12 + 4) << result;
    }
}

TEST_F(Save, ADiskThatTakesPartOfARowIsAWriteFailure) {
    host::SaveLog log;
    kernelTestLimitWrites(101 + 256 * 12 + 4 + 2);
    EXPECT_EQ(saveTo("full.xwd", paletteImage(4, 3), 8, 133, &log), FLT_ERR_FILE_WRITE);
    EXPECT_EQ(log.releaseCalls, 1);
    kernelTestLimitWrites(50);
    EXPECT_EQ(saveTo("full.xwd", paletteImage(4, 3), 8, 133, &log), FLT_ERR_FILE_WRITE);
    kernelTestLimitWrites(-1);
    kernelTestFailAllocation(1);  // the header conversion's scratch block
    EXPECT_EQ(saveTo("full.xwd", paletteImage(4, 3), 8, 133, &log), FLT_ERR_NO_MEMORY);
}

// A save reaches the kernel in 1 MiB writes from offset 0, the header and
// colormap first (a small file in one write). Without its write block (no
// memory for it) it writes the header, the colormap and each row as it
// comes: the same file, a write each (X10 rows of 5 bytes then take a
// second write for their 3 bytes of zero padding).
TEST_F(Save, WritesAre1MiBBlocksOrOneARowWithoutTheBlock) {
    struct Case { const char* what; int32_t code, width, height, stride; bool refuseBlock; int32_t writes; } cases[] = {
        {"small, one write", 133, 5, 3, 5, false, 1},
        {"3 MiB and more, full blocks then the rest", 133, 1024, 3100, 1024, false, 4},
        {"no block", 133, 5, 3, 5, true, 2 + 3},
        {"X10, no block", 132, 5, 3, 5, true, 2 + 2 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::SaveOptions options;
        options.convertedBytesPerLine = c.stride;
        ASSERT_EQ(saveTo("gathered.xwd", paletteImage(c.width, c.height), 8, c.code, nullptr, options), FLT_SUCCESS);
        Bytes expected = readFile(tempPath("gathered.xwd"));
        kernelTestReset();
        if (c.refuseBlock) kernelTestFailAllocation(2);  // the row writer's block, after the header's scratch
        host::SaveLog log;
        EXPECT_EQ(saveTo("written.xwd", paletteImage(c.width, c.height), 8, c.code, &log, options), FLT_SUCCESS);
        KernelFileCounts counts;
        kernelTestFileCounts(&counts);
        EXPECT_EQ(kernelTestRefusedAllocations(), c.refuseBlock ? 1 : 0);
        EXPECT_EQ(log.fetchIndexes.size(), static_cast<size_t>(c.height));
        EXPECT_EQ(counts.writes, c.writes);
        EXPECT_TRUE(readFile(tempPath("written.xwd")) == expected);
        kernelTestReset();
    }
}

// Rows are written in runs, after the fetches that filled them. A disk that
// takes part of the first row is still the first failure when a later fetch
// fails or ends the save early, as when every row went out on its own.
TEST_F(Save, AWriteCutBeforeAFailedFetchIsAWriteFailure) {
    for (int32_t result : {0, 2}) {
        host::SaveLog log;
        host::SaveOptions options;
        options.fetchStopAtCall = 2;
        options.fetchStopResult = result;
        kernelTestLimitWrites(101 + 256 * 12 + 2);
        EXPECT_EQ(saveTo("cut.xwd", paletteImage(4, 3), 8, 133, &log, options), FLT_ERR_FILE_WRITE) << result;
        kernelTestLimitWrites(-1);
        EXPECT_EQ(log.releaseCalls, 1);
        EXPECT_EQ(readFile(tempPath("cut.xwd")).size(), 101u + 256 * 12 + 2) << result;
    }
}

TEST_F(Save, AFileThatCannotBeCreated) {
    host::SaveLog log;
    EXPECT_EQ(host::save(filter(), tempPath("no/such/folder.xwd"), colourImage(2, 2), 24, 133, &log),
              FLT_ERR_FILE_CREATE);
    EXPECT_EQ(log.releaseCalls, 1);
}

// Every X11 save: a 100-byte header, an empty window name (one NUL, which
// xwud insists on), the colormap (2^t entries at palette depths, 64 for
// 5-6-5 pixels, 256 for 8-8-8), then the rows. 32-bit pixels say depth 24;
// 16-bit ones carry their 5-6-5 masks and the unit and bit order of an X
// server's own dump. bitmap_pad is what bytes_per_line is a multiple of.
TEST_F(Save, X11HeaderFields) {
    struct Case {
        int32_t width, bits;
        uint32_t pixmapDepth, unit, bitOrder, pad, ncolors, bytesPerLine, byteOrder, visual, redMask, greenMask,
            blueMask, bitsPerRgb;
    } cases[] = {
        {1, 8, 8, 8, 1, 32, 256, 4, 1, 3, 0, 0, 0, 0},
        {6, 24, 24, 32, 1, 32, 256, 20, 0, 4, 0xFF0000, 0xFF00, 0xFF, 8},
        {10, 32, 24, 32, 1, 32, 256, 40, 0, 4, 0xFF0000, 0xFF00, 0xFF, 8},
        {8, 16, 16, 32, 0, 32, 64, 16, 0, 4, 0xF800, 0x7E0, 0x1F, 8},
        {9, 16, 16, 32, 0, 32, 64, 20, 0, 4, 0xF800, 0x7E0, 0x1F, 8},
        {3, 1, 1, 8, 1, 32, 2, 4, 1, 1, 0, 0, 0, 0},
        {4, 4, 4, 8, 1, 32, 16, 4, 1, 3, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        host::Image source = c.bits <= 8 ? paletteImage(c.width, 2) : colourImage(c.width, 2);
        ASSERT_EQ(saveTo("header.xwd", source, c.bits, 133, nullptr), FLT_SUCCESS);
        Bytes file = readFile(tempPath("header.xwd"));
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(x11Field(file, 0), 101u);
        EXPECT_EQ(x11Field(file, 1), 7u);
        EXPECT_EQ(x11Field(file, 2), 2u);
        EXPECT_EQ(x11Field(file, 3), c.pixmapDepth);
        EXPECT_EQ(file[100], 0) << "the window name";
        EXPECT_EQ(x11Field(file, F_UNIT), c.unit);
        EXPECT_EQ(x11Field(file, F_BIT_ORDER), c.bitOrder);
        EXPECT_EQ(x11Field(file, F_PAD), c.pad);
        EXPECT_EQ(x11Field(file, F_BPP), static_cast<uint32_t>(c.bits));
        EXPECT_EQ(x11Field(file, F_BPL), c.bytesPerLine);
        EXPECT_EQ(x11Field(file, F_BYTE_ORDER), c.byteOrder);
        EXPECT_EQ(x11Field(file, F_VISUAL), c.visual);
        EXPECT_EQ(x11Field(file, F_RED), c.redMask);
        EXPECT_EQ(x11Field(file, F_GREEN), c.greenMask);
        EXPECT_EQ(x11Field(file, F_BLUE), c.blueMask);
        EXPECT_EQ(x11Field(file, F_BITS_RGB), c.bitsPerRgb);
        EXPECT_EQ(x11Field(file, F_NCOLORS), c.ncolors);
        EXPECT_EQ(x11Field(file, F_CMAP_ENTRIES), c.ncolors);
        EXPECT_EQ(x11Field(file, 20), static_cast<uint32_t>(c.width));  // window_width
        EXPECT_EQ(file.size(), 101 + 12 * c.ncolors + 2 * static_cast<size_t>(host::paddedRowBytes(c.width, c.bits)));
    }
}

// What xwd wrote of Xvfb screens of depth 16 (5-6-5) and 24 (in 32-bit
// pixels), 93 x 7: a true-colour save of that size says the same in every
// header field but the window name's length, and carries the same colormap
// byte for byte, through which xwud shows it on screens of other visuals.
// 24-bit pixels have no such screen here; their colormap is the 8-8-8 one.
// 24 and 32-bit saves say bitmap_bit_order MSBFirst where the server says
// LSBFirst: no reader takes it for pixels of more than one bit, and loads
// that follow it for every pixel (older builds of this filter) read them
// right only so; 16-bit ones keep the server's LSBFirst, which xwdtopnm
// needs to put the two bytes of each pixel in order.
TEST_F(Save, TrueColorSavesMatchAnXServersDump) {
    struct Case { int32_t bits; const char* dump; bool sameLayout; } cases[] = {
        {16, "xvfb-root-16.xwd", true}, {32, "xvfb-root-24.xwd", true}, {24, "xvfb-root-24.xwd", false},
    };
    const int bppField = F_BPP, bplField = F_BPL, bitOrderField = F_BIT_ORDER;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Bytes dump = readFile(std::string(XWD_SOURCE_DIR) + "/tests/dumps/" + c.dump);
        ASSERT_GT(dump.size(), 100u);
        ASSERT_EQ(saveTo("like-xwd.xwd", colourImage(93, 7), c.bits, 133, nullptr), FLT_SUCCESS);
        Bytes file = readFile(tempPath("like-xwd.xwd"));
        for (int field = 1; field < 25; ++field) {
            if (!c.sameLayout && (field == bppField || field == bplField)) continue;
            if (field == bitOrderField && c.bits != 16) {
                EXPECT_EQ(x11Field(file, field), uint32_t(XWD_MSB_FIRST));
                continue;
            }
            EXPECT_EQ(x11Field(file, field), x11Field(dump, field)) << "header field " << field;
        }
        uint32_t entries = x11Field(dump, F_NCOLORS);
        size_t dumpMap = x11Field(dump, 0), ourMap = x11Field(file, 0);
        ASSERT_GE(dump.size(), dumpMap + 12 * entries);
        ASSERT_GE(file.size(), ourMap + 12 * entries);
        EXPECT_EQ(Bytes(file.begin() + ourMap, file.begin() + ourMap + 12 * entries),
                  Bytes(dump.begin() + dumpMap, dump.begin() + dumpMap + 12 * entries));
        EXPECT_EQ(file.size(), ourMap + 12 * entries + 7 * static_cast<size_t>(x11Field(file, F_BPL)));
    }
}

// X11 entries are big-endian, as the header's MSBFirst says: the pixel
// field is the index, each component c * 257, so readers that scale by 65535
// get c back. X10 entries keep their old layout.
TEST_F(Save, ColormapEntriesAreWrittenAsListed) {
    ASSERT_EQ(saveTo("cmap11.xwd", paletteImage(4, 1), 8, 133, nullptr), FLT_SUCCESS);
    Bytes x11 = readFile(tempPath("cmap11.xwd"));
    EXPECT_EQ(Bytes(x11.begin() + 101, x11.begin() + 113), (Bytes{0, 0, 0, 0, 0x33, 0x33, 0x22, 0x22, 0x11, 0x11, 7, 0}));
    EXPECT_EQ(Bytes(x11.begin() + 113, x11.begin() + 125), (Bytes{0, 0, 0, 1, 0x80, 0x80, 0, 0, 0xFF, 0xFF, 7, 0}));
    EXPECT_EQ(Bytes(x11.begin() + 101 + 255 * 12, x11.begin() + 101 + 256 * 12),
              (Bytes{0, 0, 0, 0xFF, 0x7F, 0x7F, 0, 0, 0xFF, 0xFF, 7, 0}));

    ASSERT_EQ(saveTo("cmap10.xwd", paletteImage(4, 1), 8, 132, nullptr), FLT_SUCCESS);
    Bytes x10 = readFile(tempPath("cmap10.xwd"));
    EXPECT_EQ(Bytes(x10.begin() + 48, x10.begin() + 56), (Bytes{2, 0, 0x80, 0, 0, 0, 0xFF, 0}));
    EXPECT_EQ(x10.size(), 40u + 8 * 256 + 4);
}

TEST_F(Save, X10HeaderFields) {
    struct Case { int32_t width, bits; uint32_t displayType; size_t dataOffset; } cases[] = {
        {4, 1, 1, 56}, {4, 4, 3, 40 + 8 * 16}, {4, 8, 3, 40 + 8 * 256}, {65537, 1, 1, 56},
    };
    for (const Case& c : cases) {
        host::Image source;
        source.allocate(c.width, 1, 1);
        source.palette.size = 2;
        source.palette.colors[1] = ColorQuad{0xFF, 0xFF, 0xFF, 0};
        ASSERT_EQ(saveTo("x10.xwd", source, c.bits, 113, nullptr), FLT_SUCCESS);
        Bytes file = readFile(tempPath("x10.xwd"));
        SCOPED_TRACE(c.width);
        EXPECT_EQ(be32At(file, 0), 40u);
        EXPECT_EQ(be32At(file, 4), 6u);
        EXPECT_EQ(be32At(file, 8), c.displayType);
        EXPECT_EQ(be32At(file, 12), static_cast<uint32_t>(c.bits));
        EXPECT_EQ(be32At(file, 16), 1u);
        EXPECT_EQ(be32At(file, 20), static_cast<uint32_t>(c.width));
        EXPECT_EQ((file[28] << 8) | file[29], c.width & 0xFFFF);
        EXPECT_EQ((file[38] << 8) | file[39], 1 << c.bits);
        EXPECT_EQ(file.size(), c.dataOffset + static_cast<size_t>(host::paddedRowBytes(c.width, c.bits)));
    }
}

TEST_F(Save, HeaderHeightComesFromTheConvertedCopyRowsFromTheSource) {
    host::SaveOptions options;
    options.convertedHeight = 7;
    ASSERT_EQ(saveTo("heights.xwd", colourImage(4, 3), 32, 133, nullptr, options), FLT_SUCCESS);
    Bytes file = readFile(tempPath("heights.xwd"));
    EXPECT_EQ(x11Field(file, F_HEIGHT), 7u);
    EXPECT_EQ(file.size(), 101u + 12 * 256 + 3 * 16);
}

// A host may hand over rows of any stride. The file's rows are what its
// header says: the host's stride at X11 depths below 32 (bytes_per_line;
// cut to the 32-bit padded row when longer than a load takes),
// w * 4 at 32, the 32-bit padded length in X10 files (which have no
// bytes_per_line); longer host rows lose their padding, tightly packed ones
// get the padding to 32 bits as zeros. An X11 bitmap_pad says what
// bytes_per_line is a multiple of.
TEST_F(Save, RowsHaveTheFileLengthWhateverTheHostStride) {
    struct Case { int32_t code, bits, width, stride; uint32_t fileRow, pad; } cases[] = {
        {133, 32, 10, 48, 40, 32},  // 8 bytes of host padding beyond w * 4
        {133, 24, 5, 24, 24, 32},   // kept: bytes_per_line says so
        {132, 8, 10, 16, 12, 0},
        {132, 4, 9, 5, 8, 0},       // tightly packed host rows
        {132, 1, 33, 5, 8, 0},
        {133, 8, 10, 64, 12, 32},   // a view into a wider picture
        {133, 24, 5, 40, 16, 32},
        {133, 8, 10, 10, 10, 16},   // tightly packed rows of even and odd lengths
        {133, 16, 5, 10, 10, 16},
        {133, 8, 9, 9, 9, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " at " + std::to_string(c.bits) + ", stride " + std::to_string(c.stride));
        host::Image source = c.bits <= 8 ? paletteImage(c.width, 3) : colourImage(c.width, 3);
        host::SaveOptions options;
        options.convertedBytesPerLine = c.stride;
        ASSERT_EQ(saveTo("stride.xwd", source, c.bits, c.code, nullptr, options), FLT_SUCCESS);
        Bytes file = readFile(tempPath("stride.xwd"));
        size_t dataOffset = c.code == 133 ? 101 + 12 * x11Field(file, F_NCOLORS) : 40 + (8u << c.bits);
        EXPECT_EQ(file.size(), dataOffset + 3 * static_cast<size_t>(c.fileRow));
        if (c.code == 133) {
            EXPECT_EQ(x11Field(file, F_BPL), c.fileRow);
            EXPECT_EQ(x11Field(file, F_PAD), c.pad);
        }
        host::Image expected = host::convertImage(source, c.bits);
        host::Image loaded;
        ASSERT_EQ(host::load(filter(), tempPath("stride.xwd"), &loaded), FLT_SUCCESS);
        for (int32_t y = 0; y < source.height; ++y)
            for (int32_t x = 0; x < source.width; ++x) ASSERT_EQ(loaded.rgb(x, y), expected.rgb(x, y)) << x << "," << y;
    }
}

TEST_F(Save, EveryVariantAndDepthRoundTrips) {
    struct Case { int32_t code, bits; } cases[] = {
        {133, 1}, {133, 4}, {133, 8}, {133, 16}, {133, 24}, {133, 32}, {132, 1}, {132, 4}, {132, 8}, {113, 8},
    };
    host::Image sources[] = {colourImage(13, 5), paletteImage(13, 5)};
    for (const host::Image& source : sources)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.code) + " at " + std::to_string(c.bits) + " from " + std::to_string(source.bitsPerPixel));
            ASSERT_EQ(saveTo("round.xwd", source, c.bits, c.code, nullptr), FLT_SUCCESS);
            host::Image expected = host::convertImage(source, c.bits);
            host::Image loaded;
            ASSERT_EQ(host::load(filter(), tempPath("round.xwd"), &loaded), FLT_SUCCESS);
            ASSERT_EQ(loaded.bitsPerPixel, c.bits);
            for (int32_t y = 0; y < source.height; ++y)
                for (int32_t x = 0; x < source.width; ++x)
                    ASSERT_EQ(loaded.rgb(x, y), expected.rgb(x, y)) << x << "," << y;
        }
}


}  // namespace
