// Deep loads: the extension fltLoadDeep and the host library's way of
// asking for it. Channels wider than 8 bits arrive as 16-bit ones with
// every bit of the file kept; hosts that do not ask get fltLoad's rows.

#include "test_support.h"

#include <cstring>

namespace xwdtest {
namespace {

class DeepChannels : public KernelClean {};

// Every row of a load as 16-bit red, green, blue values, and its rows as
// delivered.
struct DeepKeeper {
    int32_t width = 0;
    std::vector<uint16_t> samples;
    std::vector<Bytes> rows;
    size_t rowBytes = 0;
    bool begin(const host::RowDecoder&) { return true; }
    bool row(int32_t, const uint8_t* pixels, const host::RowDecoder& decoder) {
        size_t at = samples.size();
        samples.resize(at + 3 * static_cast<size_t>(width));
        decoder.decodeRgb16(pixels, width, samples.data() + at);
        rows.emplace_back(pixels, pixels + rowBytes);
        return true;
    }
};

// Streams `path` into a keeper, asking for deep channels when `ask` is
// set; *granted says whether the plan got them.
int32_t streamInto(const host::Filter& f, const std::string& path, bool ask, DeepKeeper* keeper,
                   bool* granted = nullptr) {
    host::LoadPlan plan;
    int32_t status = host::planLoad(f, path, -1, &plan);
    if (status != FLT_SUCCESS) return status;
    bool deep = ask && host::askDeepChannels(f, &plan);
    if (granted) *granted = deep;
    keeper->width = plan.info.width;
    keeper->rowBytes = static_cast<size_t>(plan.rowBytes);
    return host::streamLoad(f, path, plan, host::rowTargetOf(*keeper)).status;
}

// An n-bit channel value widened to 16 bits by repeating its bits.
uint32_t repeatTo16(uint32_t v, uint32_t n) {
    uint32_t out = 0, filled = 0;
    for (; filled < 16; filled += n) out = (out << n) | v;
    return out >> (filled - 16);
}

uint32_t maskShift(uint32_t mask) { return static_cast<uint32_t>(__builtin_ctz(mask)); }
uint32_t maskBits(uint32_t mask) { return 32 - static_cast<uint32_t>(__builtin_clz(mask >> maskShift(mask))); }

X11Header colourHeader(uint32_t width, uint32_t depth, uint32_t bpp, uint32_t r, uint32_t g, uint32_t b) {
    X11Header h = x11Header(width, 1, depth, bpp);
    h.byte_order = h.bitmap_bit_order = XWD_LSB_FIRST;
    h.red_mask = r, h.green_mask = g, h.blue_mask = b;
    h.visual_class = XWD_TRUE_COLOR;
    return h;
}

// LSBFirst pixels of `bpp` bits (16 or 32), padded to bytes_per_line.
Bytes lsbRow(const std::vector<uint32_t>& values, uint32_t bpp, uint32_t bytesPerLine) {
    Bytes row(bytesPerLine, 0);
    for (size_t x = 0; x < values.size(); ++x)
        for (uint32_t k = 0; k < bpp / 8; ++k) row[x * (bpp / 8) + k] = static_cast<uint8_t>(values[x] >> (8 * k));
    return row;
}

// The rows of a load, as fltLoad's callback takes them.
struct RequestRows {
    std::vector<Bytes> rows;
    size_t rowBytes = 0;
};
int32_t XWD_CALL keepRequestRow(void* context, HostBitmap*, uint8_t* row, int32_t, int32_t, int32_t, void*) {
    RequestRows& r = *static_cast<RequestRows*>(context);
    r.rows.emplace_back(row, row + r.rowBytes);
    return 1;
}

// fltLoadDeep through the real filter, counted.
int deepCalls = 0;
int32_t XWD_CALL countedLoadDeep(FilterLoadRequest* request, int32_t channelBits) {
    ++deepCalls;
    return filter().loadDeep(request, channelBits);
}

std::string dumpPath() { return std::string(XWD_SOURCE_DIR) + "/tests/dumps/xvfb-root-30.xwd"; }

}  // namespace

// The real depth-30 dump: each 16-bit sample holds the file's 10 bits on
// top, repeated below; the same file loaded without asking keeps its
// 8-bit rows, the top byte of each.
TEST_F(DeepChannels, EveryBitOfADeepScreensDumpIsKept) {
    Bytes file = readFile(dumpPath());
    host::StoredHeader header;
    ASSERT_TRUE(host::readStoredHeader(file.data(), file.size(), &header));
    const host::X11Fields& h = header.x11;
    ASSERT_EQ(host::storedChannelBits(header), 10);
    DeepKeeper deep, plain;
    bool granted = false;
    ASSERT_EQ(streamInto(filter(), dumpPath(), true, &deep, &granted), FLT_SUCCESS);
    ASSERT_TRUE(granted);
    ASSERT_EQ(streamInto(filter(), dumpPath(), false, &plain), FLT_SUCCESS);
    ASSERT_EQ(plain.rows[0].size(), static_cast<size_t>(4 * h.pixmapWidth));  // fltLoad's 32-bit pixels
    const uint32_t masks[3] = {static_cast<uint32_t>(h.redMask), static_cast<uint32_t>(h.greenMask),
                               static_cast<uint32_t>(h.blueMask)};
    size_t start = static_cast<size_t>(h.headerSize + 12 * h.ncolors), lowBitsLost = 0;
    for (int64_t y = 0; y < h.pixmapHeight; ++y)
        for (int64_t x = 0; x < h.pixmapWidth; ++x) {
            const uint8_t* p = file.data() + start + y * h.bytesPerLine + 4 * x;
            uint32_t stored = h.byteOrder == XWD_LSB_FIRST ? p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24
                                                           : uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
            size_t i = static_cast<size_t>(y * h.pixmapWidth + x);
            for (int c = 0; c < 3; ++c) {
                uint32_t v = (stored & masks[c]) >> maskShift(masks[c]);
                ASSERT_EQ(deep.samples[3 * i + c], repeatTo16(v, 10)) << "pixel " << i << " channel " << c;
                EXPECT_EQ(plain.samples[3 * i + c], (v >> 2) * 257) << "pixel " << i << " channel " << c;
                lowBitsLost += (v & 3) != (v >> 8);
            }
        }
    EXPECT_GT(lowBitsLost, 0u);  // the fixture has bits an 8-bit load loses
}

// What 16-bit channels hold for each kind of colour pixel, through the host
// library's stream; pictures of indexes are not granted them.
TEST_F(DeepChannels, ChannelsWidenByBitRepetitionOrTakeTheWholeComponent) {
    struct Case {
        const char* what;
        X11Header header;
        Bytes colormap;
        std::vector<uint32_t> stored;
    } cases[] = {
        {"10-10-10", colourHeader(3, 30, 32, 0x3FF00000, 0xFFC00, 0x3FF), {},
         {0xC0000000u | 0x3FFu << 20 | 0x201u << 10 | 1u, 0x155u << 20 | 0x2AAu, 0x12345678}},
        {"11-11-10", colourHeader(2, 32, 32, 0xFFE00000, 0x1FFC00, 0x3FF), {}, {0xFFFFFFFF, 0x80100401}},
        {"12-bit red above 10-bit green and blue", colourHeader(2, 32, 32, 0xFFF00000, 0xFFC00, 0x3FF), {},
         {0xABC12345, 0x00100401}},
        {"5-6-5", colourHeader(2, 16, 16, 0xF800, 0x7E0, 0x1F), {}, {0xFFFF, 0x8421}},
        {"8-8-8", colourHeader(2, 24, 32, 0xFF0000, 0xFF00, 0xFF), {}, {0x123456, 0xFF00FF}},
    };
    for (const Case& c : cases) {
        std::string path = tempPath("deep-case.xwd");
        writeFile(path, x11File(c.header, c.colormap, lsbRow(c.stored, c.header.bits_per_pixel,
                                                              c.header.bytes_per_line)));
        DeepKeeper keeper;
        bool granted = false;
        ASSERT_EQ(streamInto(filter(), path, true, &keeper, &granted), FLT_SUCCESS) << c.what;
        ASSERT_TRUE(granted) << c.what;
        const uint32_t masks[3] = {c.header.red_mask, c.header.green_mask, c.header.blue_mask};
        for (size_t x = 0; x < c.stored.size(); ++x)
            for (int ch = 0; ch < 3; ++ch) {
                uint32_t v = (c.stored[x] & masks[ch]) >> maskShift(masks[ch]), n = maskBits(masks[ch]);
                uint32_t want = n >= 16 ? v >> (n - 16) : repeatTo16(v, n);
                EXPECT_EQ(keeper.samples[3 * x + ch], want) << c.what << ", pixel " << x << " channel " << ch;
            }
    }
}

// DirectColor through a colormap of 1,024 entries: the entry's whole
// 16-bit component, where an 8-bit load takes its top byte.
TEST_F(DeepChannels, DirectColorTakesTheWholeComponent) {
    X11Header h = colourHeader(3, 30, 32, 0x3FF00000, 0xFFC00, 0x3FF);
    h.visual_class = XWD_DIRECT_COLOR;
    h.ncolors = 1024;
    Bytes map;
    for (uint32_t i = 0; i < 1024; ++i)
        map = concat({map, x11Entry(i, static_cast<uint16_t>(i * 61 + 7), static_cast<uint16_t>(0xFFFF - i),
                                    static_cast<uint16_t>(i << 6 | 0x15))});
    std::vector<uint32_t> stored = {0x3FFu << 20 | 0x100u << 10 | 0x2FF, 5u << 20 | 0x3FEu << 10 | 300, 0};
    std::string path = tempPath("deep-direct.xwd");
    writeFile(path, x11File(h, map, lsbRow(stored, 32, h.bytes_per_line)));
    DeepKeeper deep, plain;
    ASSERT_EQ(streamInto(filter(), path, true, &deep), FLT_SUCCESS);
    ASSERT_EQ(streamInto(filter(), path, false, &plain), FLT_SUCCESS);
    for (size_t x = 0; x < stored.size(); ++x) {
        uint32_t r = stored[x] >> 20 & 0x3FF, g = stored[x] >> 10 & 0x3FF, b = stored[x] & 0x3FF;
        uint32_t want[3] = {(r * 61 + 7) & 0xFFFF, 0xFFFF - g, b << 6 | 0x15};
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(deep.samples[3 * x + c], want[c]) << "pixel " << x << " channel " << c;
            EXPECT_EQ(plain.samples[3 * x + c], (want[c] >> 8) * 257) << "pixel " << x << " channel " << c;
        }
    }
}

// fltLoadDeep with 8-bit channels is fltLoad, byte for byte, and with 16
// leaves pictures of indexes as fltLoad delivers them; other widths are
// refused before the file is opened.
TEST_F(DeepChannels, EightBitChannelsAndIndexesAreFltLoadsRows) {
    const std::string files[] = {dumpPath(), std::string(XWD_SOURCE_DIR) + "/samples/xvfb-24.xwd",
                                 std::string(XWD_SOURCE_DIR) + "/samples/xvfb-8.xwd",
                                 std::string(XWD_SOURCE_DIR) + "/samples/im-palette.xwd",
                                 std::string(XWD_SOURCE_DIR) + "/samples/xvfb-8-xy.xwd"};
    for (const std::string& path : files) {
        host::LoadPlan plan;
        ASSERT_EQ(host::planLoad(filter(), path, -1, &plan), FLT_SUCCESS) << path;
        std::u16string name = wide(path);
        RequestRows results[3];
        int32_t channels[3] = {0, FLT_CHANNELS_8, FLT_CHANNELS_16};
        for (int k = 0; k < 3; ++k) {
            if (k == 2 && plan.info.bitsPerPixel > 8) continue;  // colour pictures: 48-bit rows
            results[k].rowBytes = static_cast<size_t>(plan.rowBytes);
            KernelPaletteStore store = {};
            HostBitmap bitmap = host::bitmapRecord(plan.info.width, plan.info.height, plan.rowBits, plan.rowBytes);
            kernelSetPaletteStore(&bitmap, &store);
            FilterLoadRequest request =
                host::loadRequest(reinterpret_cast<const uint16_t*>(name.c_str()), &bitmap, keepRequestRow, &results[k]);
            int32_t status = k == 0 ? filter().load(&request) : filter().loadDeep(&request, channels[k]);
            ASSERT_EQ(status, FLT_SUCCESS) << path << " channels " << channels[k];
            EXPECT_EQ(results[k].rows, results[0].rows) << path << " channels " << channels[k];
        }
    }
    FilterLoadRequest request = {};
    for (int32_t bits : {0, 10, 12, 24, 32, -16})
        EXPECT_EQ(filter().loadDeep(&request, bits), FLT_ERR_BITS_PER_PIXEL) << bits;  // no file name read
}

// A host that does not ask never reaches fltLoadDeep; one that asks a
// filter without it (an older one) keeps its plan and loads with fltLoad.
TEST_F(DeepChannels, OnlyAHostThatAsksReachesTheExtension) {
    deepCalls = 0;
    host::Filter counting = filter();
    counting.loadDeep = countedLoadDeep;
    host::Image image;
    DeepKeeper keeper;
    ASSERT_EQ(host::load(counting, dumpPath(), &image), FLT_SUCCESS);
    ASSERT_EQ(streamInto(counting, dumpPath(), false, &keeper), FLT_SUCCESS);
    EXPECT_EQ(deepCalls, 0);
    EXPECT_EQ(image.bitsPerPixel, 32);

    host::Filter older = filter();
    older.loadDeep = nullptr;
    host::LoadPlan plan;
    ASSERT_EQ(host::planLoad(older, dumpPath(), -1, &plan), FLT_SUCCESS);
    host::LoadPlan asked = plan;
    EXPECT_FALSE(host::askDeepChannels(older, &asked));
    EXPECT_EQ(asked.rowBits, plan.rowBits);
    EXPECT_EQ(asked.channelBits, FLT_CHANNELS_8);
    DeepKeeper fromOlder;
    bool granted = true;
    ASSERT_EQ(streamInto(older, dumpPath(), true, &fromOlder, &granted), FLT_SUCCESS);
    EXPECT_FALSE(granted);
    EXPECT_EQ(fromOlder.rows, keeper.rows);

    DeepKeeper asking;
    ASSERT_EQ(streamInto(counting, dumpPath(), true, &asking), FLT_SUCCESS);
    EXPECT_EQ(deepCalls, 1);
}

}  // namespace xwdtest
