// The installed host library's C interface (xwd_host.h), as a program
// outside this tree uses it: delivered rows decoded to red, green, blue,
// names to UTF-16, row sizes, and a whole load through the filter it finds
// beside itself.

#include "xwd_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises the C interface first without a filter and then with one. The early tests feed
// hand-made rows, names and sizes straight to the host functions, describing each row by a one-row
// FilterInfo that is zero apart from the fields set here. The later tests load a filter, then
// probe, load, stream or save with it, and unload it last. Rows delivered during a load reach a
// callback, which decodes them and appends the colours to a structure passed through the user
// pointer, so that structure and what it points to must outlive the load.
FilterInfo probeOf(int32_t width, int32_t depth, int32_t imageSize) {
    FilterInfo info;
    std::memset(&info, 0, sizeof info);
    info.width = width;
    info.height = 1;
    info.bitsPerPixel = depth;
    info.imageSize = imageSize;
    return info;
}

struct RowCase {
    const char* what;
    int32_t depth;
    int32_t imageSize;  // for one row: tells 24 from 32-bit pixels at depth 24
    std::vector<uint8_t> row;
    std::vector<uint8_t> rgb;
};

TEST(HostApi, DecodesEveryDeliveredPixelSize) {
    // The third 16-bit pixel shows the widening: bytes 0x41, 0x08 are the value 0x0841, so red is
    // 1, green 2 and blue 1. Five-bit 1 becomes 1 << 3 | 1 >> 2 = 8, and six-bit 2 becomes 2 << 2
    // | 2 >> 4 = 8. At depth 24, two pixels in 6 bytes take 3 each, and in 8 bytes take 4 each.
    const RowCase cases[] = {
        {"5-6-5, widened by bit replication", 16, 8, {0x00, 0xF8, 0xE0, 0x07, 0x41, 0x08}, {255, 0, 0, 0, 255, 0, 8, 8, 8}},
        {"5-5-5 at depth 15", 15, 8, {0x00, 0x7C, 0xE0, 0x03, 0x21, 0x04}, {255, 0, 0, 0, 255, 0, 8, 8, 8}},
        {"24-bit blue, green, red", 24, 6, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        {"32-bit pixels at depth 24", 24, 8, {1, 2, 3, 0, 4, 5, 6, 0}, {3, 2, 1, 6, 5, 4}},
        {"depth 12 comes as 5-6-5", 12, 4, {0x1F, 0x00}, {0, 0, 255}},
    };
    for (const RowCase& c : cases) {
        // The expected colours fix the width: 9 bytes mean 3 pixels. Their 16-bit row needs 6
        // bytes although its image size, padded to 32 bits, is 8; the array holds just those 6, so
        // the decoder must not read the padding.
        int32_t width = static_cast<int32_t>(c.rgb.size() / 3);
        FilterInfo info = probeOf(width, c.depth, c.imageSize);
        // No expected value is 0xAA, so a byte the decoder leaves unwritten shows up as a
        // mismatch.
        std::vector<uint8_t> rgb(c.rgb.size(), 0xAA);
        ASSERT_EQ(xwdHostDecodeRow(&info, c.row.data(), nullptr, rgb.data()), 1) << c.what;
        EXPECT_EQ(rgb, c.rgb) << c.what;
    }
}

TEST(HostApi, DecodesIndexesThroughThePalette) {
    // Static storage starts at zero, which is what makes index 0 black without an assignment.
    static KernelPaletteStore palette;
    palette.size = 3;  // as a load attaches it; index 3 and up are black
    palette.colors[1] = ColorQuad{30, 20, 10, 0};  // blue, green, red
    palette.colors[2] = ColorQuad{3, 2, 1, 0};
    // The leftmost pixel is the top bit: 0x40 is 0100 0000, so the first two indexes are 0 and 1.
    const uint8_t oneBit[] = {0x40};        // pixels 0 1 0 ...
    const uint8_t fourBits[] = {0x21};      // pixels 2 1
    const uint8_t eightBits[] = {1, 0, 2};
    struct Case {
        int32_t depth;
        const uint8_t* row;
        std::vector<uint8_t> rgb;
    } cases[] = {
        {1, oneBit, {0, 0, 0, 10, 20, 30}},
        {4, fourBits, {1, 2, 3, 10, 20, 30}},
        {8, eightBits, {10, 20, 30, 0, 0, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        FilterInfo info = probeOf(static_cast<int32_t>(c.rgb.size() / 3), c.depth, 4);
        std::vector<uint8_t> rgb(c.rgb.size());
        ASSERT_EQ(xwdHostDecodeRow(&info, c.row, &palette, rgb.data()), 1);
        EXPECT_EQ(rgb, c.rgb) << "depth " << c.depth;
    }
    // A file that carried no palette shows its indexes as an even grey ramp,
    // as every load of the host library does.
    FilterInfo info = probeOf(2, 1, 4);
    // With one bit the ramp has just two steps, so index 0 is black and index 1 is full white.
    std::vector<uint8_t> rgb(6);
    ASSERT_EQ(xwdHostDecodeRow(&info, oneBit, nullptr, rgb.data()), 1);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
}

TEST(HostApi, NamesAndSizes) {
    uint16_t name[8];
    // The two bytes C3 A9 become one unit, so 7 bytes give 6 units; the terminating zero at index
    // 6 is not counted.
    EXPECT_EQ(xwdHostFileName("a\xC3\xA9.xwd", name, 8), 6);
    EXPECT_EQ(name[1], 0xE9);
    EXPECT_EQ(name[6], 0);
    EXPECT_EQ(xwdHostFileName("\xFF", name, 8), 1);
    EXPECT_EQ(name[0], 0xDCFF);  // bytes that are not UTF-8 kept as escapes
    // Eleven units and a terminator do not fit in 8, and the result is -1 rather than a shortened
    // name.
    EXPECT_EQ(xwdHostFileName("toolong.xwd", name, 8), -1);
    // Rows are rounded up to 32 bits: 61 bits take 64, or 8 bytes, and 3 * 24 = 72 bits take 96,
    // or 12 bytes. A size that does not fit in an int32_t gives -1.
    EXPECT_EQ(xwdHostRowBytes(61, 1), 8);
    EXPECT_EQ(xwdHostRowBytes(3, 24), 12);
    EXPECT_EQ(xwdHostRowBytes(INT32_MAX, 32), -1);
    EXPECT_STREQ(xwdHostStatusText(FLT_ERR_FILE_READ), "file ends early");
}

// Both pointers are borrowed. The palette is the store attached to the bitmap, read afresh for
// each row.
struct Rows {
    const FilterInfo* info;
    KernelPaletteStore* palette;
    std::vector<uint8_t> rgb;
};

// Appends rows in the order they arrive, without looking at the row number. A row that cannot be
// decoded is answered with an error status in place of 1.
int32_t XWD_CALL keepRow(void*, HostBitmap*, uint8_t* row, int32_t, int32_t, int32_t, void* userData) {
    Rows* rows = static_cast<Rows*>(userData);
    std::vector<uint8_t> rgb(static_cast<size_t>(rows->info->width) * 3);
    if (!xwdHostDecodeRow(rows->info, row, rows->palette, rgb.data())) return FLT_ERR_BAD_FORMAT;
    rows->rgb.insert(rows->rgb.end(), rgb.begin(), rgb.end());
    return 1;
}

// A palette sample loaded as a host outside this tree would: the filter
// found beside the library, the palette in the store, every row decoded.
TEST(HostApi, LoadsASampleThroughTheFilterBesideIt) {
    XwdHostFilter filter;
    char error[256];
    ASSERT_EQ(xwdHostLoadFilter(nullptr, &filter, error, sizeof error), 1) << error;
    std::string path = std::string(XWD_SOURCE_DIR) + "/samples/im-palette.xwd";
    FilterInfo info;
    ASSERT_EQ(xwdHostProbe(&filter, path.c_str(), &info), FLT_SUCCESS);
    int32_t bits = xwdHostRowBits(&info);
    EXPECT_EQ(bits, 8);
    HostBitmap bitmap = xwdHostBitmap(info.width, info.height, bits, xwdHostRowBytes(info.width, bits));
    static KernelPaletteStore palette;
    // The store has to be attached before the load, since keepRow decodes with it while rows are
    // still arriving.
    kernelSetPaletteStore(&bitmap, &palette);
    uint16_t name[4096];
    ASSERT_GT(xwdHostFileName(path.c_str(), name, 4096), 0);
    Rows rows{&info, &palette, {}};
    FilterLoadRequest request = xwdHostLoadRequest(name, &bitmap, keepRow, &rows);
    EXPECT_EQ(filter.load(&request), FLT_SUCCESS);
    EXPECT_EQ(palette.attached, 1);
    EXPECT_EQ(palette.count, 256);
    EXPECT_EQ(rows.rgb.size(), static_cast<size_t>(info.width) * info.height * 3);
    // A grey has three equal channels, so indexes shown as the grey ramp would leave this false;
    // one pixel with unequal channels is enough to set it.
    bool coloured = false;
    for (size_t i = 0; i + 2 < rows.rgb.size(); i += 3)
        coloured = coloured || rows.rgb[i] != rows.rgb[i + 1] || rows.rgb[i + 1] != rows.rgb[i + 2];
    EXPECT_TRUE(coloured) << "the palette's colours did not reach the rows";
    xwdHostUnloadFilter(&filter);
    // Unloading clears the handle, and the same structure is then used for the next attempt, whose
    // error text must name the path that failed.
    EXPECT_EQ(filter.handle, nullptr);
    EXPECT_EQ(xwdHostLoadFilter("/nonexistent/libxwdfilter.so", &filter, error, sizeof error), 0);
    EXPECT_NE(std::string(error).find("nonexistent"), std::string::npos) << error;
}

struct Streamed {
    const XwdHostLoadPlan* plan;
    std::vector<uint8_t> rgb;
    // The row at which to stop; -1 matches no row, so the whole picture is streamed.
    int32_t stopAt;
};

int32_t keepStreamedRow(void* context, int32_t y, const uint8_t* row, const KernelPaletteStore* palette) {
    Streamed* s = static_cast<Streamed*>(context);
    // Tested before decoding, so the row that stops the load is not kept. A failed decode also
    // returns 0.
    if (y == s->stopAt) return 0;
    std::vector<uint8_t> rgb(static_cast<size_t>(s->plan->info.width) * 3);
    if (!xwdHostDecodeRow(&s->plan->info, row, palette, rgb.data())) return 0;
    s->rgb.insert(s->rgb.end(), rgb.begin(), rgb.end());
    return 1;
}

// The same sample through the streaming load: planned, streamed whole with
// the same pixels, stopped by the host, and refused as too short.
TEST(HostApi, StreamsASampleAsTheRecordsLoadIt) {
    XwdHostFilter filter;
    char error[256];
    ASSERT_EQ(xwdHostLoadFilter(nullptr, &filter, error, sizeof error), 1) << error;
    std::string path = std::string(XWD_SOURCE_DIR) + "/samples/im-palette.xwd";
    XwdHostLoadPlan plan;
    ASSERT_EQ(xwdHostPlanLoad(&filter, path.c_str(), -1, &plan), FLT_SUCCESS);
    EXPECT_EQ(plan.rowBits, 8);
    EXPECT_EQ(plan.rowBytes, xwdHostRowBytes(plan.info.width, 8));
    Streamed whole{&plan, {}, -1};
    // Starts at a value no finished load reports, so the count must have been written by the call.
    int32_t rows = -1;
    EXPECT_EQ(xwdHostStreamLoad(&filter, path.c_str(), &plan, keepStreamedRow, &whole, &rows), FLT_SUCCESS);
    EXPECT_EQ(rows, plan.info.height);
    EXPECT_EQ(whole.rgb.size(), static_cast<size_t>(plan.info.width) * plan.info.height * 3);
    // Stopping at row 1 lets only row 0 through: the count is 1, and the pixels kept must equal
    // the beginning of the full stream.
    Streamed stopped{&plan, {}, 1};
    EXPECT_EQ(xwdHostStreamLoad(&filter, path.c_str(), &plan, keepStreamedRow, &stopped, &rows), XWD_HOST_STOPPED);
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(std::equal(stopped.rgb.begin(), stopped.rgb.end(), whole.rgb.begin()));
    // Altering the plan, not the file, brings about the short-file error. The row count pointer
    // may be null.
    plan.fileBytes = 10;
    EXPECT_EQ(xwdHostStreamLoad(&filter, path.c_str(), &plan, keepStreamedRow, &whole, nullptr), FLT_ERR_FILE_READ);

    // The same two 32-bit fields in either byte order: 100 and 7 with the high byte first, 40 and
    // 6 with the low byte first. Seven bytes do not hold both fields, so the answer is 0.
    const uint8_t x11[8] = {0, 0, 0, 100, 0, 0, 0, 7}, little[8] = {40, 0, 0, 0, 6, 0, 0, 0};
    int32_t big = -1;
    uint32_t headerSize = 0;
    EXPECT_EQ(xwdHostSignature(x11, 8, &big, &headerSize), FLT_FORMAT_X11);
    EXPECT_EQ(big, 1);
    EXPECT_EQ(headerSize, 100u);
    EXPECT_EQ(xwdHostSignature(little, 8, &big, nullptr), FLT_FORMAT_X10);
    EXPECT_EQ(big, 0);
    EXPECT_EQ(xwdHostSignature(x11, 7, nullptr, nullptr), 0);
    xwdHostUnloadFilter(&filter);
}

// A picture of many colours saved through the C interface at 4 bits: the
// file holds 4-bit pixels, dithered unless asked not to (xwdHostSaveRgb
// dithers as xwdHostSaveRgbDither does by default); an unknown dithering
// is refused.
TEST(HostApi, SavesAPictureAtAPaletteDepth) {
    XwdHostFilter filter;
    char error[256];
    ASSERT_EQ(xwdHostLoadFilter(nullptr, &filter, error, sizeof error), 1) << error;
    std::vector<uint8_t> rgb;
    // The largest values are 47 * 5 = 235, 31 * 8 = 248 and 78 * 3 = 234, so nothing wraps at 256.
    // Each of the 1536 pixels has its own colour, far more than the 16 that 4 bits can index.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            for (int v : {x * 5, y * 8, (x + y) * 3}) rgb.push_back(static_cast<uint8_t>(v));
    const std::string folder = ::testing::TempDir();
    auto save = [&](const char* name, int32_t dither) {
        const std::string path = folder + name;
        // EXPECT is used because ASSERT returns without a value, which a lambda returning the path
        // cannot do.
        EXPECT_EQ(xwdHostSaveRgbDither(&filter, path.c_str(), 48, 32, rgb.data(), 48 * 3, 4, FLT_FORMAT_X11, dither),
                  FLT_SUCCESS);
        return path;
    };
    auto bytes = [](const std::string& path) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        std::string out;
        // The character stays an int until it is compared, so a 0xFF byte is not taken for EOF. A
        // file that cannot be opened reads as an empty string.
        for (int c; file && (c = std::fgetc(file)) != EOF;) out += static_cast<char>(c);
        if (file) std::fclose(file);
        return out;
    };
    const std::string dithered = save("/c-api-dithered.xwd", XWD_HOST_DITHER_FLOYD_STEINBERG);
    const std::string nearest = save("/c-api-nearest.xwd", XWD_HOST_DITHER_NONE);
    FilterInfo info;
    ASSERT_EQ(xwdHostProbe(&filter, dithered.c_str(), &info), FLT_SUCCESS);
    EXPECT_EQ(info.bitsPerPixel, 4);
    EXPECT_NE(bytes(dithered), bytes(nearest));
    const std::string plain = folder + "/c-api-plain.xwd";
    EXPECT_EQ(xwdHostSaveRgb(&filter, plain.c_str(), 48, 32, rgb.data(), 48 * 3, 4, FLT_FORMAT_X11), FLT_SUCCESS);
    // Equal bytes show that the plain save uses the same dithering as the explicit Floyd-Steinberg
    // one.
    EXPECT_EQ(bytes(plain), bytes(dithered));
    EXPECT_EQ(xwdHostSaveRgbDither(&filter, plain.c_str(), 48, 32, rgb.data(), 48 * 3, 4, FLT_FORMAT_X11, 7),
              FLT_ERR_BAD_FORMAT);
    xwdHostUnloadFilter(&filter);
}

}  // namespace
