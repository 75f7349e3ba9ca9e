// The plane combiner and the plane-format readers (X11 XYPixmap, X10 XYFormat).
#include <algorithm>

#include "rowops/rowops.h"
#include "test_support.h"

using namespace xwdtest;

namespace {

class Planes : public KernelClean {};

int32_t combine(Bytes& packed, std::vector<Bytes>& planes) {
    std::vector<uint8_t*> rows;
    for (Bytes& p : planes) rows.push_back(p.data());
    return xwdCombinePlanes(packed.data(), static_cast<uint8_t>(planes.size()), static_cast<int32_t>(packed.size()),
                            rows.data(), static_cast<int32_t>(planes[0].size()));
}

TEST_F(Planes, CombinerPacksColumnsMostSignificantPlaneLast) {
    {
        std::vector<Bytes> planes = {{0xDE, 0xAD, 0xBE, 0xEF}};  // depth 1, width 32
        Bytes packed(4, 0x77);
        ASSERT_EQ(combine(packed, planes), FLT_SUCCESS);
        EXPECT_EQ(packed, planes[0]);
    }
    {
        std::vector<Bytes> planes(4, Bytes(4, 0));  // depth 4, width 8
        planes[0][0] = 0x80;
        Bytes packed(4, 0x77);
        ASSERT_EQ(combine(packed, planes), FLT_SUCCESS);
        EXPECT_EQ(packed, (Bytes{0x10, 0, 0, 0}));
    }
    {
        std::vector<Bytes> planes = {{0xF0, 0, 0, 0}, {0, 0, 0, 0}};  // depth 2, width 4
        Bytes packed(4, 0);
        ASSERT_EQ(combine(packed, planes), FLT_SUCCESS);
        EXPECT_EQ(packed[0], 0x55);
    }
    {
        // Depth 3, width 8: 24 bits of pixels fill three bytes; the fourth
        // takes columns 8 and 9 and planes 2 and 1 of column 10.
        std::vector<Bytes> planes = {{0x80, 0xE0, 0, 0}, {0, 0xE0, 0, 0}, {0x01, 0xE0, 0, 0}};
        Bytes packed(4, 0);
        ASSERT_EQ(combine(packed, planes), FLT_SUCCESS);
        EXPECT_EQ(packed, (Bytes{0x20, 0x00, 0x04, 0xFF}));
    }
}

TEST_F(Planes, CombinerNeedsItsBuffers) {
    Bytes packed(4, 0);
    uint8_t* rows[1] = {packed.data()};
    EXPECT_EQ(xwdCombinePlanes(nullptr, 1, 4, rows, 4), FLT_ERR_NULL_BUFFER);
    EXPECT_EQ(xwdCombinePlanes(packed.data(), 1, 4, nullptr, 4), FLT_ERR_NULL_BUFFER);
    EXPECT_EQ(xwdCombinePlanes(packed.data(), 1, 0, rows, 4), FLT_SUCCESS);
}

// Pixel values for a width x height test image of `depth` bits.
std::vector<uint32_t> testPixels(uint32_t width, uint32_t height, uint32_t depth) {
    std::vector<uint32_t> v;
    uint32_t mask = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
    for (uint32_t i = 0; i < width * height; ++i) v.push_back((i * 2654435761u + 12345u) & mask);
    return v;
}

// The planes of an image, plane by plane, each `rowBytes` a row, column x
// in bit 7 - x % 8 (or x % 8 for LSBFirst bit order) of byte x / 8.
Bytes encodePlanes(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height, uint32_t depth,
                   uint32_t rowBytes, bool mostSignificantFirst, bool lsbBitOrder) {
    Bytes out;
    for (uint32_t p = 0; p < depth; ++p) {
        uint32_t bit = mostSignificantFirst ? depth - 1 - p : p;
        for (uint32_t y = 0; y < height; ++y) {
            Bytes row(rowBytes, 0);
            for (uint32_t x = 0; x < width; ++x)
                if ((pixels[y * width + x] >> bit) & 1)
                    row[x / 8] |= static_cast<uint8_t>(lsbBitOrder ? 1u << (x % 8) : 0x80u >> (x % 8));
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    return out;
}

X11Header xyHeader(uint32_t width, uint32_t height, uint32_t depth, uint32_t order) {
    X11Header h = x11Header(width, height, depth, 1);
    h.pixmap_format = XWD_XY_PIXMAP;
    h.byte_order = order;
    h.bitmap_bit_order = order;
    h.bitmap_unit = 32;
    h.bytes_per_line = static_cast<uint32_t>(host::paddedRowBytes(static_cast<int32_t>(width), 1));
    h.visual_class = depth > 8 ? XWD_TRUE_COLOR : XWD_GRAY_SCALE;
    return h;
}

// Reverses the bytes of every 4-byte unit of data (a whole number of them).
void reverseUnitsOf4(Bytes& data) {
    for (size_t i = 0; i + 4 <= data.size(); i += 4) std::reverse(data.begin() + i, data.begin() + i + 4);
}

TEST_F(Planes, X11PlanesComeMostSignificantFirstAndDeepPixelsLittleEndian) {
    // Depth 1 arrives as a bitmap, 2 as 4-bit pixels, 8 as bytes, 16 and 24
    // as little-endian 2- and 3-byte pixels, 20 as 3 bytes, 32 as blue,
    // green, red and a zero byte (its top 8 planes are no channel), each in
    // the host's rows as the probe sizes them. Both bit orders, with 32-bit
    // units in the same byte order or the other one, on every row-kernel
    // tier: 13 pixels stay short of a vector, 301 take whole vectors and a
    // rest.
    struct Order { uint32_t bits, bytes; } orders[] = {
        {XWD_LSB_FIRST, XWD_LSB_FIRST}, {XWD_MSB_FIRST, XWD_MSB_FIRST},
        {XWD_LSB_FIRST, XWD_MSB_FIRST}, {XWD_MSB_FIRST, XWD_LSB_FIRST}};
    for (int tier = 0; tier < XWD_ROWOPS_TIERS; ++tier) {
        const XwdRowOps* ops = xwdRowOpsForTier(tier);
        if (!ops) continue;
        xwdRowOpsUseForTesting(ops);
        for (uint32_t depth : {1u, 2u, 8u, 16u, 20u, 24u, 32u}) {
            for (const Order& order : orders) {
                for (uint32_t w : {13u, 301u}) {
                    const uint32_t h = 3;
                    X11Header header = xyHeader(w, h, depth, order.bits);
                    header.byte_order = order.bytes;
                    std::vector<uint32_t> pixels = testPixels(w, h, depth);
                    Bytes data =
                        encodePlanes(pixels, w, h, depth, header.bytes_per_line, true, order.bits == XWD_LSB_FIRST);
                    if (order.bits != order.bytes) reverseUnitsOf4(data);
                    host::Image image;
                    std::string what = std::string(ops->name) + " depth " + std::to_string(depth) + " bit order " +
                                       std::to_string(order.bits) + " byte order " + std::to_string(order.bytes) +
                                       " width " + std::to_string(w);
                    ASSERT_EQ(loadBytes(x11File(header, {}, data), &image), FLT_SUCCESS) << what;
                    ASSERT_EQ(image.bitsPerPixel, depth == 2 ? 4 : depth == 20 ? 24 : static_cast<int32_t>(depth));
                    for (uint32_t y = 0; y < h; ++y)
                        for (uint32_t x = 0; x < w; ++x)
                            ASSERT_EQ(image.pixel(static_cast<int32_t>(x), static_cast<int32_t>(y)),
                                      pixels[y * w + x] & 0xFFFFFFu)
                                << what << " at " << x << "," << y;
                }
            }
        }
    }
    xwdRowOpsUseForTesting(nullptr);
}

TEST_F(Planes, X11PlaneRowsUseBytesPerLineAsTheirStride) {
    const uint32_t w = 9, h = 2, depth = 4;
    X11Header header = xyHeader(w, h, depth, XWD_MSB_FIRST);
    header.bitmap_pad = 8;
    header.bytes_per_line = 2;  // rows of 16 bits, not 32
    std::vector<uint32_t> pixels = testPixels(w, h, depth);
    host::Image image;
    ASSERT_EQ(loadBytes(x11File(header, {}, encodePlanes(pixels, w, h, depth, 2, true, false)), &image), FLT_SUCCESS);
    for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(image.pixel(static_cast<int32_t>(x), 1), pixels[w + x]) << x;
}

TEST_F(Planes, X10PlanesComeLeastSignificantFirst) {
    const int32_t w = 10, h = 2, depth = 3;
    X10Header header = x10Header(w, h, depth, XWD_X10_XY_FORMAT);
    header.display_type = 0;
    std::vector<uint32_t> pixels = testPixels(w, h, depth);
    host::Image image;
    Bytes file = x10File(header, {}, encodePlanes(pixels, w, h, depth, 4, false, false));
    ASSERT_EQ(loadBytes(file, &image), FLT_SUCCESS);
    // 3-bit indexes arrive as 4-bit pixels, the host's rows for depth 3.
    ASSERT_EQ(image.bitsPerPixel, 4);
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(image.pixel(x, 1), pixels[w + x]) << x;
}

// Also from a kernel that fails a short read outright: a run of plane rows
// that the file cuts (rows 4-7 by the time row 5 is read) is read again a
// row at a time.
TEST_F(Planes, EndInsidePlaneTwoDeliversTheRowsBeforeIt) {
    const int32_t w = 8, depth = 3;
    struct Case { int32_t height, cutRow; } cases[] = {{6, 4}, {8, 5}};
    for (const Case& c : cases)
        for (bool shortReadsFail : {false, true}) {
            SCOPED_TRACE(std::to_string(c.height) + " rows, cut in row " + std::to_string(c.cutRow) +
                         (shortReadsFail ? ", a kernel that fails short reads" : ""));
            X10Header header = x10Header(w, c.height, depth, XWD_X10_XY_FORMAT);
            header.display_type = 0;
            Bytes file = x10File(header, {}, encodePlanes(testPixels(w, c.height, depth), w, c.height, depth, 4, false, false));
            file.resize(40 + 2 * (c.height * 4) + c.cutRow * 4 + 1);  // inside row cutRow of plane 2
            host::Image image;
            host::LoadLog log;
            kernelTestFailShortReads(shortReadsFail);
            EXPECT_EQ(loadBytes(file, &image, &log), FLT_ERR_FILE_READ);
            kernelTestReset();
            std::vector<int32_t> rows;
            for (int32_t y = 0; y < c.cutRow; ++y) rows.push_back(y);
            EXPECT_EQ(log.rowIndexes, rows);
        }
}

// Plane rows are read a run of rows at a time, one read per plane, and the
// runs grow to as many rows as were read before them: 1, 1, 2, 4, ...
TEST_F(Planes, PlaneRowsAreReadInRunsThatGrowWithWhatWasRead) {
    const uint32_t w = 8, h = 8, depth = 5;
    X11Header header = xyHeader(w, h, depth, XWD_MSB_FIRST);
    Bytes file = x11File(header, {}, encodePlanes(testPixels(w, h, depth), w, h, depth, 4, true, false));
    std::string path = tempPath("planes.xwd");
    writeFile(path, file);
    host::Image image;
    host::LoadOptions options;
    options.probeFirst = false;
    options.width = static_cast<int32_t>(w);
    options.height = static_cast<int32_t>(h);
    options.rowBits = 8;
    kernelTestReset();
    ASSERT_EQ(host::load(filter(), path, &image, nullptr, options), FLT_SUCCESS);
    KernelFileCounts counts;
    kernelTestFileCounts(&counts);
    // Signature (2 reads), header (1), then d reads for each of the runs of
    // rows 0, 1, 2-3 and 4-7.
    EXPECT_EQ(counts.reads, 3 + static_cast<int32_t>(depth * 4));
    std::vector<uint32_t> pixels = testPixels(w, h, depth);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(image.pixel(static_cast<int32_t>(x), static_cast<int32_t>(y)), pixels[y * w + x]) << x << "," << y;
}

TEST_F(Planes, DepthsAndSizesNothingMayBeDerivedFromAreRefused) {
    struct Case { const char* what; Bytes file; } cases[] = {
        {"X11 depth 0", {}}, {"X11 depth 256", {}}, {"X11 bytes_per_line short of the width", {}},
        {"X11 planes past 4 GiB", {}}, {"X10 display_planes 0", {}}, {"X10 display_planes -1", {}},
        {"X10 window_ncolors -1", {}}, {"X11 colormap offset past 4 GiB", {}},
    };
    X11Header h = xyHeader(8, 2, 0, XWD_MSB_FIRST);
    cases[0].file = x11File(h, {}, Bytes(64, 0));
    h.pixmap_depth = 256;
    cases[1].file = x11File(h, {}, Bytes(64, 0));
    h = xyHeader(40, 2, 1, XWD_MSB_FIRST);
    h.bytes_per_line = 4;
    cases[2].file = x11File(h, {}, Bytes(64, 0));
    h = xyHeader(8, 0x10000, 255, XWD_MSB_FIRST);
    h.bytes_per_line = 0x10000;
    cases[3].file = x11File(h, {}, Bytes(64, 0));
    X10Header x = x10Header(8, 2, 0, XWD_X10_XY_FORMAT);
    cases[4].file = x10File(x, {}, Bytes(64, 0));
    x.display_planes = -1;
    cases[5].file = x10File(x, {}, Bytes(64, 0));
    x.display_planes = 1;
    x.window_ncolors = -1;
    cases[6].file = x10File(x, {}, Bytes(64, 0));
    h = x11Header(8, 2, 8, 8);
    h.ncolors = 256;
    cases[7].file = x11File(h, {}, Bytes(64, 0));
    setBe32(cases[7].file, 0, 0xFFFFFF00u);  // header_size
    for (const Case& c : cases) {
        host::Image image;
        host::LoadLog log;
        host::LoadOptions options;
        options.probeFirst = false;
        options.width = options.height = 2;
        options.rowBits = 8;
        EXPECT_EQ(loadBytes(c.file, &image, &log, options), FLT_ERR_BAD_FORMAT) << c.what;
        EXPECT_TRUE(log.rowIndexes.empty()) << c.what;
    }
}

}  // namespace
