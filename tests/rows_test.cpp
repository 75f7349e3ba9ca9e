// Row normalisation (xwdFixX11Row) and the row-format readers.
#include "test_support.h"

using namespace xwdtest;

namespace {

class Rows : public KernelClean {};

X11Header rowHeader(uint32_t format, uint32_t bpp, uint32_t byteOrder, uint32_t bitOrder, uint32_t unit,
                    uint32_t pad = 32) {
    X11Header h = x11Header(8, 1, bpp == 1 ? 1 : bpp, bpp);
    h.pixmap_format = format;
    h.byte_order = byteOrder;
    h.bitmap_bit_order = bitOrder;
    h.bitmap_unit = unit;
    h.bitmap_pad = pad;
    return h;
}

constexpr uint32_t LSB = XWD_LSB_FIRST, MSB = XWD_MSB_FIRST;
constexpr uint32_t XYB = XWD_XY_BITMAP, Z = XWD_Z_PIXMAP;

TEST_F(Rows, EveryLayoutReachesTheHostInOneOrder) {
    struct Case {
        const char* what;
        X11Header h;
        Bytes in, want;
    } cases[] = {
        // 1-bit rows: units reordered when byte and bit order differ, then
        // bits reversed for LSBFirst bit order.
        {"bitmap MSB/MSB unit 32 stays", rowHeader(XYB, 1, MSB, MSB, 32), {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"bitmap LSB/LSB unit 32: bits", rowHeader(XYB, 1, LSB, LSB, 32), {0x01, 0x02, 0x03, 0xF0}, {0x80, 0x40, 0xC0, 0x0F}},
        {"bitmap MSB/LSB unit 32: units then bits", rowHeader(XYB, 1, MSB, LSB, 32), {0x01, 0, 0, 0x02, 0x03, 0, 0, 0}, {0x40, 0, 0, 0x80, 0, 0, 0, 0xC0}},
        {"bitmap LSB/MSB unit 16: units", rowHeader(XYB, 1, LSB, MSB, 16), {1, 2, 3, 4}, {2, 1, 4, 3}},
        {"bitmap LSB/MSB unit 32, pad 16: partial unit", rowHeader(XYB, 1, LSB, MSB, 32, 16), {1, 2, 3, 4, 5, 6}, {4, 3, 2, 1, 6, 5}},
        {"bitmap LSB/MSB unit 8: nothing", rowHeader(XYB, 1, LSB, MSB, 8), {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"bitmap pad wider than unit", rowHeader(XYB, 1, MSB, LSB, 16, 32), {0x01, 0x02, 0x04, 0x08}, {0x40, 0x80, 0x10, 0x20}},
        {"ZPixmap 1-bit like a bitmap", rowHeader(Z, 1, MSB, LSB, 32), {0x01, 0, 0, 0}, {0, 0, 0, 0x80}},
        // Deeper ZPixmaps: bit order plays no part.
        {"2-bit LSBFirst: fields reversed", rowHeader(Z, 2, LSB, LSB, 32), {0x1B, 0x01}, {0xE4, 0x40}},
        {"2-bit MSBFirst stays", rowHeader(Z, 2, MSB, LSB, 32), {0x1B, 0x01}, {0x1B, 0x01}},
        {"4-bit LSBFirst: nibbles", rowHeader(Z, 4, LSB, LSB, 32), {0x12, 0x34}, {0x21, 0x43}},
        {"4-bit MSBFirst stays", rowHeader(Z, 4, MSB, LSB, 32), {0x12, 0x34}, {0x12, 0x34}},
        {"8-bit LSB bit order stays", rowHeader(Z, 8, LSB, LSB, 32), {0x01, 0x02}, {0x01, 0x02}},
        {"8-bit MSB stays", rowHeader(Z, 8, MSB, MSB, 8), {0x01, 0x02}, {0x01, 0x02}},
        {"16-bit MSBFirst: pixels", rowHeader(Z, 16, MSB, MSB, 32), {1, 2, 3, 4}, {2, 1, 4, 3}},
        {"16-bit LSBFirst stays", rowHeader(Z, 16, LSB, LSB, 32), {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"24-bit MSBFirst: pixels, padding alone", rowHeader(Z, 24, MSB, MSB, 32), {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 6, 5, 4, 7, 8}},
        {"32-bit MSBFirst: pixels", rowHeader(Z, 32, MSB, LSB, 32), {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
    };
    for (Case& c : cases) {
        Bytes row = c.in;
        ASSERT_EQ(xwdFixX11Row(row.data(), static_cast<uint32_t>(row.size()), &c.h), FLT_SUCCESS) << c.what;
        EXPECT_EQ(row, c.want) << c.what;
    }
}

TEST_F(Rows, BitmapUnitOutside8To32IsRefused) {
    for (uint32_t unit : {0u, 24u, 64u}) {
        X11Header h = rowHeader(XYB, 1, MSB, MSB, unit);
        Bytes row(9, 0);
        EXPECT_EQ(xwdFixX11Row(row.data(), 9, &h), FLT_ERR_BAD_FORMAT) << unit;
    }
    // A ZPixmap's bitmap_unit has no say over its deep pixels.
    X11Header z = rowHeader(Z, 8, MSB, MSB, 24);
    Bytes row(8, 0);
    EXPECT_EQ(xwdFixX11Row(row.data(), 8, &z), FLT_SUCCESS);
}

// A tiny 8-bit ZPixmap of `height` rows, each row's bytes equal to its index.
Bytes rowsFile(uint32_t height, uint32_t width = 4) {
    X11Header h = x11Header(width, height, 8, 8);
    Bytes pixels;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < h.bytes_per_line; ++x) pixels.push_back(static_cast<uint8_t>(y));
    return x11File(h, {}, pixels);
}

Bytes x10RowsFile(int32_t height) {
    X10Header h = x10Header(4, height, 8, XWD_X10_Z_FORMAT);
    h.display_type = 0;  // grey, no colormap needed
    Bytes pixels;
    for (int32_t y = 0; y < height; ++y)
        for (int x = 0; x < 4; ++x) pixels.push_back(static_cast<uint8_t>(y));
    return x10File(h, {}, pixels);
}

TEST_F(Rows, FlagsIndexesAndLineCounts) {
    host::Image image;
    host::LoadLog log;
    ASSERT_EQ(loadBytes(rowsFile(1), &image, &log), FLT_SUCCESS);
    EXPECT_EQ(log.rowFlags, (std::vector<int32_t>{0x2F}));

    log = host::LoadLog();
    ASSERT_EQ(loadBytes(rowsFile(3), &image, &log), FLT_SUCCESS);
    EXPECT_EQ(log.rowIndexes, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(log.rowFlags, (std::vector<int32_t>{0x27, 0x23, 0x2B}));
    EXPECT_EQ(log.lineCounts, (std::vector<int32_t>{1, 1, 1}));
    EXPECT_TRUE(log.sameBitmap);
    EXPECT_TRUE(log.sameContext);
    EXPECT_EQ(rowBytes(image, 2, 4), (Bytes{2, 2, 2, 2}));

    log = host::LoadLog();
    ASSERT_EQ(loadBytes(x10RowsFile(2), &image, &log), FLT_SUCCESS);
    EXPECT_EQ(log.rowFlags, (std::vector<int32_t>{0x27, 0x2B}));
    EXPECT_EQ(rowBytes(image, 1, 4), (Bytes{1, 1, 1, 1}));
}

TEST_F(Rows, TruncatedInRowFiveDeliversRowsZeroToFour) {
    for (Bytes file : {rowsFile(8), x10RowsFile(8)}) {
        bool x11 = file[7] == 7;
        file.resize((x11 ? 100 : 40) + 5 * 4 + 2);
        host::Image image;
        host::LoadLog log;
        EXPECT_EQ(loadBytes(file, &image, &log), FLT_ERR_FILE_READ) << (x11 ? "X11" : "X10");
        EXPECT_EQ(log.rowIndexes, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    }
}

TEST_F(Rows, AHostResultOtherThanOneStopsTheLoad) {
    for (int32_t result : {0, 2, -40}) {
        host::Image image;
        host::LoadLog log;
        host::LoadOptions options;
        options.stopAtRow = 3;
        options.stopResult = result;
        EXPECT_EQ(loadBytes(rowsFile(8), &image, &log, options), result);
        EXPECT_EQ(log.rowIndexes, (std::vector<int32_t>{0, 1, 2, 3}));
    }
}

TEST_F(Rows, RowsAreNeverShorterThanTheHostStride) {
    // bytes_per_line 5 for a width of 5 at bitmap_pad 8; the host keeps
    // 8-byte rows and copies all 8 bytes of every row it gets.
    // Enough rows for reads of many rows at once: none lends the host the
    // next row's bytes as its padding.
    X11Header h = x11Header(5, 8, 8, 8);
    h.bitmap_pad = 8;
    h.bytes_per_line = 5;
    Bytes file = x11File(h, {}, Bytes(40, 0xEE));
    host::Image image;
    ASSERT_EQ(loadBytes(file, &image), FLT_SUCCESS);
    ASSERT_EQ(image.bytesPerLine, 8);
    for (int32_t y : {1, 7}) EXPECT_EQ(rowBytes(image, y, 8), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0})) << y;
}

// Rows are read many at a time: a run of 1 row, then runs as long as what
// was read before them (1, 2, 4, ...), each fixed and delivered from the
// run. A file cut inside a run delivers the whole rows before the cut, also
// from a kernel that fails a short read outright (the rest of the run is
// then read a row at a time).
TEST_F(Rows, RowsComeInRunsThatGrowWithWhatWasRead) {
    const uint32_t height = 300, width = 2, rowLength = 4;
    X11Header h = x11Header(width, height, 16, 16);
    h.byte_order = XWD_MSB_FIRST;  // each pixel's two bytes are swapped on the way
    auto value = [](uint32_t x, uint32_t y) { return static_cast<uint16_t>(0x100 * y + x); };
    Bytes pixels;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels.insert(pixels.end(), {static_cast<uint8_t>(value(x, y) >> 8), static_cast<uint8_t>(value(x, y))});
    struct Case { const char* what; uint32_t bytesKept; int32_t want; uint32_t rows; } cases[] = {
        {"whole file", height * rowLength, FLT_SUCCESS, height},
        {"cut inside row 100 (the run of rows 64-127)", 100 * rowLength + 3, FLT_ERR_FILE_READ, 100},
        {"cut at the end of row 127", 128 * rowLength, FLT_ERR_FILE_READ, 128},
    };
    for (const Case& c : cases)
        for (bool shortReadsFail : {false, true}) {
            SCOPED_TRACE(shortReadsFail ? "a kernel that fails short reads" : "a kernel that counts short reads");
            Bytes file = x11File(h, {}, Bytes(pixels.begin(), pixels.begin() + c.bytesKept));
            host::Image image;
            host::LoadLog log;
            kernelTestReset();
            kernelTestFailShortReads(shortReadsFail);
            EXPECT_EQ(loadBytes(file, &image, &log), c.want) << c.what;
            KernelFileCounts counts;
            kernelTestFileCounts(&counts);
            kernelTestReset();
            // The probe's and the load's signature (2 reads) and header (1),
            // then the runs of rows 0, 1, 2-3, 4-7, ..., 128-255 and 256-299.
            if (c.want == FLT_SUCCESS) {
                EXPECT_EQ(counts.reads, 2 * 3 + 10) << c.what;
            }
            ASSERT_EQ(log.rowIndexes.size(), c.rows) << c.what;
            for (uint32_t y = 0; y < c.rows; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    ASSERT_EQ(image.pixel(static_cast<int32_t>(x), static_cast<int32_t>(y)), value(x, y))
                        << c.what << " at " << x << "," << y;
        }
}

TEST_F(Rows, BitmapWithUnit24IsRefusedBeforeAnyRow) {
    X11Header h = x11Header(64, 2, 1, 1);
    h.pixmap_format = XWD_XY_BITMAP;
    h.bitmap_unit = 24;
    h.bytes_per_line = 9;
    host::Image image;
    host::LoadLog log;
    EXPECT_EQ(loadBytes(x11File(h, {}, Bytes(18, 0)), &image, &log), FLT_ERR_BAD_FORMAT);
    EXPECT_TRUE(log.rowIndexes.empty());
}

}  // namespace
