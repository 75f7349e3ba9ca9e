// The load entry, fltLoad, and the two load bodies, through the host.
#include "test_support.h"

#include <cstring>
#include <set>

using namespace xwdtest;

namespace {

class Load : public KernelClean {};

TEST_F(Load, NullFileNameMakesNoKernelCall) {
    FilterLoadRequest request;
    std::memset(&request, 0, sizeof request);
    EXPECT_EQ(filter().load(&request), FLT_ERR_NO_FILE_NAME);
    KernelFileCounts counts;
    kernelTestFileCounts(&counts);
    EXPECT_EQ(counts.opens, 0);
    EXPECT_EQ(kernelTestAllocationCount(), 0);
}

TEST_F(Load, EntryFailures) {
    Bytes x11 = x11File(x11Header(4, 2, 8, 8), {}, Bytes(8, 0));
    X11Header noWidth = x11Header(4, 2, 8, 8);
    noWidth.pixmap_width = 0;
    X10Header ninePlanes = x10Header(4, 2, 8, XWD_X10_Z_FORMAT);
    ninePlanes.display_planes = 9;
    struct Case { const char* what; Bytes bytes; int32_t want; } cases[] = {
        {"6 bytes", Bytes(x11.begin(), x11.begin() + 6), FLT_ERR_FILE_READ},
        {"X11 signature, ends at byte 60", Bytes(x11.begin(), x11.begin() + 60), FLT_ERR_FILE_READ},
        {"pixmap_width 0", x11File(noWidth, {}, Bytes(8, 0)), FLT_ERR_BAD_FORMAT},
        {"X10 display_planes 9", x10File(ninePlanes, {}, Bytes(8, 0)), FLT_ERR_BAD_FORMAT},
        {"not XWD", Bytes(64, 'x'), FLT_ERR_BAD_FORMAT},
    };
    host::LoadOptions options;
    options.probeFirst = false;  // the filter's load alone
    options.width = options.height = 2;
    options.rowBits = 8;
    for (const Case& c : cases) {
        host::Image image;
        EXPECT_EQ(loadBytes(c.bytes, &image, nullptr, options), c.want) << c.what;
        KernelFileCounts counts;
        kernelTestFileCounts(&counts);
        EXPECT_EQ(counts.opens, counts.closes) << c.what;
    }
    host::Image image;
    EXPECT_EQ(host::load(filter(), tempPath("no such file.xwd"), &image, nullptr, options), FLT_ERR_FILE_OPEN);
}

TEST_F(Load, TrueColourWithoutColormapAttachesNoPalette) {
    X11Header h = x11Header(2, 2, 24, 32);
    h.byte_order = XWD_LSB_FIRST;
    Bytes pixels = {0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 0, 1, 2, 3, 0, 4, 5, 6, 0};
    host::Image image;
    host::LoadLog log;
    ASSERT_EQ(loadBytes(x11File(h, {}, pixels), &image, &log), FLT_SUCCESS);
    EXPECT_EQ(image.palette.attached, 1);
    EXPECT_EQ(image.palette.count, 0);
    EXPECT_EQ(image.palette.size, 0);
    EXPECT_EQ(log.rowIndexes.size(), 2u);
    EXPECT_EQ(image.bitsPerPixel, 32);
    EXPECT_EQ(image.rgb(1, 0), 0x665544u);
    EXPECT_EQ(image.rgb(0, 1), 0x030201u);
}

TEST_F(Load, PixelDataFollowsHeaderSizeAndColormap) {
    // header_size 113 with two entries: the pixels start at byte 137.
    X11Header h = x11Header(4, 1, 8, 8);
    h.header_size = 113;
    h.ncolors = 2;
    Bytes file = x11File(h, concat({x11Entry(0, 0, 0, 0), x11Entry(1, 0xFFFF, 0xFFFF, 0xFFFF)}), {1, 0, 1, 1});
    ASSERT_EQ(file.size(), 141u);
    host::Image image;
    ASSERT_EQ(loadBytes(file, &image), FLT_SUCCESS);
    EXPECT_EQ(rowBytes(image, 0, 4), (Bytes{1, 0, 1, 1}));
    EXPECT_EQ(image.rgb(0, 0), 0xFFFFFFu);

    // X10, 8 planes, width 10, 256 colours: 12-byte rows after 2048 bytes.
    X10Header x = x10Header(10, 2, 8, XWD_X10_Z_FORMAT);
    x.window_ncolors = 256;
    Bytes map;
    for (int i = 0; i < 256; ++i) map = concat({map, x10Entry(static_cast<uint16_t>(i), static_cast<uint16_t>(i << 8), 0, 0)});
    Bytes rows(24, 0);
    for (int i = 0; i < 24; ++i) rows[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    host::LoadLog log;
    ASSERT_EQ(loadBytes(x10File(x, map, rows), &image, &log), FLT_SUCCESS);
    EXPECT_EQ(rowBytes(image, 1, 12), Bytes(rows.begin() + 12, rows.end()));
    EXPECT_EQ(image.rgb(3, 1), 0x0F0000u);
}

TEST_F(Load, EveryAllocationFailureIsNoMemoryWithNothingLeft) {
    X11Header z = x11Header(5, 3, 8, 8);
    z.ncolors = 3;
    z.byte_order = XWD_LSB_FIRST;
    Bytes map = concat({x11Entry(0, 1, 2, 3), x11Entry(1, 4, 5, 6), x11Entry(2, 7, 8, 9)});
    X11Header xy = x11Header(9, 2, 3, 1);
    xy.pixmap_format = XWD_XY_PIXMAP;
    xy.bytes_per_line = 4;
    X10Header x10 = x10Header(9, 2, 4, XWD_X10_XY_FORMAT);
    x10.window_ncolors = 2;
    const Bytes files[] = {
        x11File(z, map, Bytes(z.bytes_per_line * 3, 1)),
        x11File(xy, {}, Bytes(4 * 2 * 3, 0x55)),
        x10File(x10, concat({x10Entry(0, 0, 0, 0), x10Entry(1, 9, 9, 9)}), Bytes(4 * 2 * 4, 0x0F)),
    };
    for (const Bytes& file : files) {
        std::string path = tempPath("alloc.xwd");
        writeFile(path, file);
        host::Image image;
        ASSERT_EQ(host::load(filter(), path, &image), FLT_SUCCESS);
        host::LoadOptions options;  // the load alone, without the probe
        options.probeFirst = false;
        options.width = image.width;
        options.height = image.height;
        options.rowBits = image.bitsPerPixel;
        kernelTestReset();
        ASSERT_EQ(host::load(filter(), path, &image, nullptr, options), FLT_SUCCESS);
        int32_t allocations = kernelTestAllocationCount();
        ASSERT_GT(allocations, 2);
        for (int32_t n = 1; n <= allocations; ++n) {
            host::Image failed;
            host::LoadLog log;
            kernelTestReset();
            kernelTestFailAllocation(n);
            EXPECT_EQ(host::load(filter(), path, &failed, &log, options), FLT_ERR_NO_MEMORY) << "allocation " << n;
            EXPECT_EQ(kernelTestLiveBlocks(), 0) << "allocation " << n;
            EXPECT_EQ(kernelTestLivePalettes(), 0) << "allocation " << n;
        }
    }
}

// Blocks seen live from inside a row callback: the filter's working set
// while it delivers rows, with the tags that identify each source file.
std::vector<KernelLiveBlock> liveDuringRow;

int32_t XWD_CALL recordLiveBlocks(void*, HostBitmap*, uint8_t*, int32_t, int32_t, int32_t, void*) {
    KernelLiveBlock blocks[16];
    int32_t n = kernelTestListBlocks(blocks, 16);
    liveDuringRow.assign(blocks, blocks + (n < 16 ? n : 16));
    return 1;
}

TEST_F(Load, BlocksCarryTheirSourceTags) {
    X11Header h = x11Header(4, 1, 8, 8);
    h.ncolors = 1;
    std::string path = tempPath("tags.xwd");
    writeFile(path, x11File(h, x11Entry(0, 0, 0, 0), Bytes(4, 0)));
    std::u16string name = wide(path);
    HostBitmap bitmap = host::bitmapRecord(0, 0, 0, 0);
    FilterLoadRequest request =
        host::loadRequest(reinterpret_cast<const uint16_t*>(name.c_str()), &bitmap, recordLiveBlocks, nullptr);
    ASSERT_EQ(filter().load(&request), FLT_SUCCESS);
    std::multiset<std::string> tags;
    for (const KernelLiveBlock& b : liveDuringRow) tags.insert(b.tag);
    // The header buffer (entry point), the entries and the row buffer (tools).
    EXPECT_EQ(tags, (std::multiset<std::string>{".\\Common\\xwd", ".\\Common\\xwdtools", ".\\Common\\xwdtools"}));
}

}  // namespace
