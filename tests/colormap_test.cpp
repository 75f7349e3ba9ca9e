// Colormap reading and the palettes a load attaches.
#include "test_support.h"

#include <cstring>

using namespace xwdtest;

namespace {

// Each test starts from KernelClean and adds nothing to it. The loading tests build an XWD file in
// memory, byte by byte where entry order matters, load it into a host::Image and compare the
// palette the load attached, so a change in the loader's colormap rules shows up here as a wrong
// colour, count or size.
class Colormaps : public KernelClean {};

// Bytes are taken in the order written, with no field encoding, so a test can spell out an entry
// in either byte order.
Bytes rawEntry(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// Loads an 8-bit one-pixel-wide file with this colormap and byte order;
// returns the attached palette.
KernelPaletteStore paletteOf(const Bytes& colormap, uint32_t ncolors, uint32_t byteOrder, int32_t* status,
                             uint32_t depth = 8, uint32_t format = XWD_Z_PIXMAP) {
    // Depth is passed twice, as depth and as bits per pixel, so depth 4 here means packed 4-bit
    // pixels and not 4-bit values in bytes.
    X11Header h = x11Header(4, 1, depth, depth);
    h.pixmap_format = format;
    h.ncolors = ncolors;
    h.byte_order = byteOrder;
    host::Image image;
    *status = loadBytes(x11File(h, colormap, Bytes(h.bytes_per_line, 0)), &image);
    // The palette is returned even when the load failed, so callers assert the status before they
    // look at colours.
    return image.palette;
}

struct Rgb { uint8_t r, g, b; };
// The reserved byte must be 0 as well; a colour that matches with a stray fourth byte fails.
bool sameColour(const ColorQuad& q, Rgb c) { return q.red == c.r && q.green == c.g && q.blue == c.b && q.reserved == 0; }

TEST_F(Colormaps, BigEndianEntriesOfAnMsbFirstFile) {
    int32_t status;
    // An entry is a 4-byte pixel, three 2-byte colours, flags and a pad byte. Read big-endian,
    // green is 0x8000, and its high byte 0x80 is what the palette keeps.
    KernelPaletteStore p = paletteOf(rawEntry({0, 0, 0, 0, 0xFF, 0xFF, 0x80, 0, 0, 0, 7, 0}), 1, XWD_MSB_FIRST, &status);
    ASSERT_EQ(status, FLT_SUCCESS);
    EXPECT_TRUE(sameColour(p.colors[0], {0xFF, 0x80, 0x00}));
    // The count follows the 8-bit index range, not the single entry in the file; the other 255
    // indexes are black.
    EXPECT_EQ(p.count, 256);
    for (int i = 1; i < 256; ++i) EXPECT_TRUE(sameColour(p.colors[i], {0, 0, 0})) << "index " << i << " has no entry";
}

TEST_F(Colormaps, LsbFirstEntriesStayLittleEndianUnlessTheyLookBigEndian) {
    int32_t status;
    // Pixel 0 reads the same either way: the entry stays as stored.
    KernelPaletteStore p = paletteOf(rawEntry({0, 0, 0, 0, 0xFF, 0xFF, 0x80, 0, 0, 0, 7, 0}), 1, XWD_LSB_FIRST, &status);
    ASSERT_EQ(status, FLT_SUCCESS);
    // Taken as little-endian, green's bytes 80 00 make 0x0080, whose high byte is 0; red is FF FF
    // and reads the same both ways.
    EXPECT_TRUE(sameColour(p.colors[0], {0xFF, 0x00, 0x00}));

    // Entries whose pixel fields read 0, 1, 2 ... only big-endian, as X
    // servers, ImageMagick and netpbm write them whatever byte_order says.
    Bytes bigEndian;
    // Red differs per entry so that a shifted index would show: entry 5 has 0x5500, which becomes
    // 0x55.
    for (uint32_t i = 0; i < 16; ++i) bigEndian = concat({bigEndian, x11Entry(i, static_cast<uint16_t>(i * 0x1100), 0x4000, 0xC000)});
    p = paletteOf(bigEndian, 16, XWD_LSB_FIRST, &status);
    ASSERT_EQ(status, FLT_SUCCESS);
    EXPECT_TRUE(sameColour(p.colors[5], {0x55, 0x40, 0xC0}));

    // The same entries written little-endian stay little-endian.
    Bytes littleEndian = bigEndian;
    // Reverses the 4-byte pixel and swaps the three colours at offsets 4, 6 and 8. Flags and pad,
    // at 10 and 11, are single bytes and stay put.
    for (size_t e = 0; e < littleEndian.size(); e += 12) {
        std::swap(littleEndian[e], littleEndian[e + 3]);
        std::swap(littleEndian[e + 1], littleEndian[e + 2]);
        for (size_t f = 4; f < 10; f += 2) std::swap(littleEndian[e + f], littleEndian[e + f + 1]);
    }
    p = paletteOf(littleEndian, 16, XWD_LSB_FIRST, &status);
    ASSERT_EQ(status, FLT_SUCCESS);
    // A needless conversion would turn red 0x5500 into 0x0055 and give 0x00 here.
    EXPECT_TRUE(sameColour(p.colors[5], {0x55, 0x40, 0xC0}));
}

TEST_F(Colormaps, PixelMarksOfEntriesZeroAndOneMeanBigEndian) {
    // Pixel bytes 00 00 00 01 then 02 00 00 00: converted from big-endian
    // even at a depth where the pixel fields vote otherwise.
    Bytes map = concat({rawEntry({0, 0, 0, 1, 0x12, 0x00, 0x34, 0x00, 0x56, 0x00, 7, 0}),
                        rawEntry({2, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 7, 0})});
    int32_t status;
    // At depth 32 the colours can't be observed, so this load checks the status and the empty
    // palette; the depth 4 load below checks the conversion itself.
    KernelPaletteStore p = paletteOf(map, 2, XWD_LSB_FIRST, &status, 32);
    ASSERT_EQ(status, FLT_SUCCESS);
    EXPECT_EQ(p.count, 0);  // depth 32 keeps no palette entries
    p = paletteOf(map, 2, XWD_LSB_FIRST, &status, 4);
    ASSERT_EQ(status, FLT_SUCCESS);
    // Without the conversion the bytes 12 00 would read as 0x0012 and red would come out as 0.
    EXPECT_TRUE(sameColour(p.colors[0], {0x12, 0x34, 0x56}));
}

TEST_F(Colormaps, PaletteRulesByLayout) {
    struct Case {
        const char* what;
        uint32_t format, depth, bpp, visual, ncolors;
        // Count is how many indexes a pixel can hold, size how many colours the palette has. Grey
        // depth 2 in 4-bit pixels gives 16 and 4, so white sits at index 3.
        int32_t wantStatus, wantCount, wantSize;
        Rgb last;  // colour of the palette's last index
    } cases[] = {
        {"XYBitmap with a colormap: its colours", XWD_XY_BITMAP, 1, 1, XWD_PSEUDO_COLOR, 2, FLT_SUCCESS, 2, 2, {0x12, 0x34, 0x56}},
        {"XYBitmap with one entry: grey", XWD_XY_BITMAP, 1, 1, XWD_PSEUDO_COLOR, 1, FLT_SUCCESS, 2, 2, {0xFF, 0xFF, 0xFF}},
        {"grey depth 2: 4-bit indexes over 4 greys", XWD_Z_PIXMAP, 2, 4, XWD_GRAY_SCALE, 0, FLT_SUCCESS, 16, 4, {0xFF, 0xFF, 0xFF}},
        {"grey depth 4 in bytes: 16 greys", XWD_Z_PIXMAP, 4, 8, XWD_STATIC_GRAY, 0, FLT_SUCCESS, 16, 16, {0xFF, 0xFF, 0xFF}},
        {"depth 6 colormap: 256 indexes", XWD_Z_PIXMAP, 6, 8, XWD_PSEUDO_COLOR, 64, FLT_SUCCESS, 256, 256, {0, 0, 0}},
        {"grey without colormap", XWD_Z_PIXMAP, 8, 8, XWD_GRAY_SCALE, 0, FLT_SUCCESS, 256, 256, {0xFF, 0xFF, 0xFF}},
        {"static grey 4-bit", XWD_Z_PIXMAP, 4, 4, XWD_STATIC_GRAY, 0, FLT_SUCCESS, 16, 16, {0xFF, 0xFF, 0xFF}},
        {"pseudo colour without colormap: fixed", XWD_Z_PIXMAP, 8, 8, XWD_PSEUDO_COLOR, 0, FLT_SUCCESS, 256, 256, {0xFF, 0xFF, 0xFF}},
        {"true colour: no palette", XWD_Z_PIXMAP, 24, 32, XWD_TRUE_COLOR, 0, FLT_SUCCESS, 0, 0, {0, 0, 0}},
        {"24-bit with a 256-entry colormap loads", XWD_Z_PIXMAP, 24, 32, XWD_TRUE_COLOR, 256, FLT_SUCCESS, 0, 0, {0, 0, 0}},
        {"grey depth 24: colours, no palette", XWD_Z_PIXMAP, 24, 32, XWD_STATIC_GRAY, 0, FLT_SUCCESS, 0, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        X11Header h = x11Header(8, 1, c.depth, c.bpp);
        h.pixmap_format = c.format;
        h.visual_class = c.visual;
        h.ncolors = c.ncolors;
        Bytes map;
        // All entries share one colour, so a last index of another colour proves it didn't come
        // from the colormap: with 64 entries at depth 6, index 255 is black.
        for (uint32_t i = 0; i < c.ncolors; ++i) map = concat({map, x11Entry(i, 0x1200, 0x3400, 0x5600)});
        host::Image image;
        ASSERT_EQ(loadBytes(x11File(h, map, Bytes(h.bytes_per_line, 0)), &image), c.wantStatus) << c.what;
        if (c.wantStatus != FLT_SUCCESS) continue;
        // A palette is attached even for true colour, where count and size are both 0.
        EXPECT_EQ(image.palette.attached, 1) << c.what;
        EXPECT_EQ(image.palette.count, c.wantCount) << c.what;
        EXPECT_EQ(image.palette.size, c.wantSize) << c.what;
        // With size 0 the last index would be -1.
        if (c.wantSize) {
            EXPECT_TRUE(sameColour(image.palette.colors[c.wantSize - 1], c.last)) << c.what;
        }
    }
}

TEST_F(Colormaps, X10Palettes) {
    // With a colormap: its colours, count window_ncolors; released once.
    X10Header h = x10Header(4, 1, 4, XWD_X10_Z_FORMAT);
    h.window_ncolors = 2;
    Bytes map = concat({x10Entry(0, 0xFF00, 0, 0), x10Entry(1, 0, 0x8000, 0x4000)});
    host::Image image;
    ASSERT_EQ(loadBytes(x10File(h, map, Bytes(4, 0x01)), &image), FLT_SUCCESS);
    // Here the count is the two entries given, not the 16 indexes of a 4-bit pixel.
    EXPECT_EQ(image.palette.count, 2);
    EXPECT_TRUE(sameColour(image.palette.colors[1], {0x00, 0x80, 0x40}));

    // Without: grey or fixed by display_type, attached with count 0.
    h.window_ncolors = 0;
    h.display_type = 1;
    ASSERT_EQ(loadBytes(x10File(h, {}, Bytes(4, 0)), &image), FLT_SUCCESS);
    EXPECT_EQ(image.palette.count, 0);
    // Size still tells that 16 colours were made, although count is 0.
    EXPECT_EQ(image.palette.size, 16);

    h.display_type = 4;
    EXPECT_EQ(loadBytes(x10File(h, {}, Bytes(4, 0)), &image), FLT_ERR_BAD_FORMAT);
}

TEST_F(Colormaps, EntrySwaps) {
    Bytes e12 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(xwdSwapX11Entry(e12.data()), FLT_SUCCESS);
    // The pixel reverses as four bytes and the colours as pairs; bytes 11 and 12 are untouched.
    EXPECT_EQ(e12, (Bytes{4, 3, 2, 1, 6, 5, 8, 7, 10, 9, 11, 12}));
    Bytes e8 = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(xwdSwapX10Entry(e8.data()), FLT_SUCCESS);
    // An X10 entry is four 2-byte fields, so each pair swaps.
    EXPECT_EQ(e8, (Bytes{2, 1, 4, 3, 6, 5, 8, 7}));
    // Both swaps report a failed allocation as a status, and the failure is armed again before the
    // second call.
    kernelTestFailAllocation(1);
    EXPECT_EQ(xwdSwapX11Entry(e12.data()), FLT_ERR_NO_MEMORY);
    kernelTestFailAllocation(1);
    EXPECT_EQ(xwdSwapX10Entry(e8.data()), FLT_ERR_NO_MEMORY);
}

TEST_F(Colormaps, ShortColormapIsAReadFailure) {
    X11Header h = x11Header(4, 1, 8, 8);
    h.ncolors = 4;
    // The header promises four 12-byte entries, 48 bytes, but the file ends after 24.
    Bytes file = x11File(h, concat({x11Entry(0, 0, 0, 0), x11Entry(1, 0, 0, 0)}), {});
    host::Image image;
    host::LoadLog log;
    EXPECT_EQ(loadBytes(file, &image, &log), FLT_ERR_FILE_READ);
    // The failure must come before any row is delivered to the host.
    EXPECT_TRUE(log.rowIndexes.empty());
}

}  // namespace
