// The load entry, fltLoad, and the two load bodies, through the host.
#include "test_support.h"

#include <algorithm>
#include <cstring>
#include <set>

using namespace xwdtest;

namespace {

// Feeds hand-built X11 and X10 dumps to the filter and compares the result code, the rows the host
// received and the kernel's counters with values worked out by hand. A test fills a header, joins
// it to colormap and pixel bytes, and loads the file through the host helpers; two tests call the
// filter's load entry directly with their own request. The allocation tests share the kernel's
// counters, fault and block limit, which belong to no single load. kernelTestReset therefore comes
// before a fault or limit is set, since it clears them, and before any load whose allocations are
// counted.
class Load : public KernelClean {};

TEST_F(Load, NullFileNameMakesNoKernelCall) {
    FilterLoadRequest request;
    // Zeroing the whole request is what makes the file name null. The filter has to refuse on that
    // field before it touches the others, which are zero as well, and before it opens a file or
    // takes a block; both counts below must therefore still be zero.
    std::memset(&request, 0, sizeof request);
    EXPECT_EQ(filter().load(&request), FLT_ERR_NO_FILE_NAME);
    KernelFileCounts counts;
    kernelTestFileCounts(&counts);
    EXPECT_EQ(counts.opens, 0);
    EXPECT_EQ(kernelTestAllocationCount(), 0);
}

TEST_F(Load, EntryFailures) {
    // A valid 4 by 2 dump from which the two truncated cases are cut. Six bytes are too few to
    // tell the format, so the result is a read error, while the 64 bytes of 'x' can be examined in
    // full and are reported as a bad format.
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
    // With the probe off nothing else supplies the host's bitmap size, so the test gives one by
    // hand. Leaving the probe on would let it meet the broken header first, and the load entry's
    // own checks would not be what is tested.
    options.width = options.height = 2;
    options.rowBits = 8;
    for (const Case& c : cases) {
        host::Image image;
        EXPECT_EQ(loadBytes(c.bytes, &image, nullptr, options), c.want) << c.what;
        KernelFileCounts counts;
        kernelTestFileCounts(&counts);
        // Comparing opens with closes, rather than with a fixed number, shows that a failed load
        // gives its file back at whichever point it stopped.
        EXPECT_EQ(counts.opens, counts.closes) << c.what;
    }
    host::Image image;
    EXPECT_EQ(host::load(filter(), tempPath("no such file.xwd"), &image, nullptr, options), FLT_ERR_FILE_OPEN);
}

TEST_F(Load, TrueColourWithoutColormapAttachesNoPalette) {
    X11Header h = x11Header(2, 2, 24, 32);
    // Least significant byte first, the stored bytes 44 55 66 00 make the value 0x665544, so blue
    // comes first in memory and red third. The fourth byte of each pixel is padding.
    h.byte_order = XWD_LSB_FIRST;
    Bytes pixels = {0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 0, 1, 2, 3, 0, 4, 5, 6, 0};
    host::Image image;
    host::LoadLog log;
    ASSERT_EQ(loadBytes(x11File(h, {}, pixels), &image, &log), FLT_SUCCESS);
    // A finished load leaves attached at 1 even when there are no colours, so count and size are
    // what show that the palette is empty. A load refused for its geometry leaves attached at 0,
    // as a later test checks.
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
    // An odd header size catches a loader that assumes a fixed header length or rounds it up. The
    // two colormap entries take 12 bytes each, so the pixels start at 113 + 24 = 137 and the four
    // of them end the file at 141.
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
    // Each byte holds its own position, so a row read from the wrong offset shows at once. Pixel 3
    // of row 1 is byte 12 + 3 = 15; entry 15 has red 15 << 8, whose high byte 0x0F gives the
    // colour 0x0F0000 checked below.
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
    // One file for each of three layouts: ZPixmap with a colormap, XYPixmap planes and X10 planes.
    // Their sizes are bytes per line times rows times planes, so the XYPixmap has 4 * 2 * 3 = 24
    // bytes and the X10 file 4 * 2 * 4 = 32.
    const Bytes files[] = {
        x11File(z, map, Bytes(z.bytes_per_line * 3, 1)),
        x11File(xy, {}, Bytes(4 * 2 * 3, 0x55)),
        x10File(x10, concat({x10Entry(0, 0, 0, 0), x10Entry(1, 9, 9, 9)}), Bytes(4 * 2 * 4, 0x0F)),
    };
    for (const Bytes& file : files) {
        std::string path = tempPath("alloc.xwd");
        writeFile(path, file);
        host::Image image;
        // This first load probes, and only serves to learn the width, height and pixel size that
        // the later loads need in their options once the probe is switched off.
        ASSERT_EQ(host::load(filter(), path, &image), FLT_SUCCESS);
        host::LoadOptions options;  // the load alone, without the probe
        options.probeFirst = false;
        options.width = image.width;
        options.height = image.height;
        options.rowBits = image.bitsPerPixel;
        kernelTestReset();
        ASSERT_EQ(host::load(filter(), path, &image, nullptr, options), FLT_SUCCESS);
        // The count comes from a load with the same file and options as the failing ones, so
        // allocation n is the same request in both. Counting a load that also probed would shift
        // the numbers, and the highest n might never be reached.
        int32_t allocations = kernelTestAllocationCount();
        // Two allocations are all that a refused header takes, so a count above two shows that the
        // loop also reaches the blocks taken for colours and rows.
        ASSERT_GT(allocations, 2);
        for (int32_t n = 1; n <= allocations; ++n) {
            host::Image failed;
            host::LoadLog log;
            // The reset has to come before the fault is set: it restarts the count that n refers
            // to and would clear a fault already set.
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
    // The number returned can be larger than the array, so it is cut to 16 before it is used as
    // the end of the range. assign replaces the earlier list, which leaves the blocks seen by the
    // latest row call; the file used here has one row.
    liveDuringRow.assign(blocks, blocks + (n < 16 ? n : 16));
    return 1;
}

TEST_F(Load, BlocksCarryTheirSourceTags) {
    X11Header h = x11Header(4, 1, 8, 8);
    h.ncolors = 1;
    std::string path = tempPath("tags.xwd");
    writeFile(path, x11File(h, x11Entry(0, 0, 0, 0), Bytes(4, 0)));
    // Kept in a named variable because the request is built from a pointer into this string, which
    // has to stay valid until the load returns. The same holds for the bitmap record below.
    std::u16string name = wide(path);
    HostBitmap bitmap = host::bitmapRecord(0, 0, 0, 0);
    FilterLoadRequest request =
        host::loadRequest(reinterpret_cast<const uint16_t*>(name.c_str()), &bitmap, recordLiveBlocks, nullptr);
    ASSERT_EQ(filter().load(&request), FLT_SUCCESS);
    // A multiset, since two blocks are expected under the same tag and a plain set would hide one
    // of them going missing. If the callback were not called, the list would stay empty and the
    // comparison would fail.
    std::multiset<std::string> tags;
    for (const KernelLiveBlock& b : liveDuringRow) tags.insert(b.tag);
    // The header buffer (entry point), the entries and the row buffer (tools).
    EXPECT_EQ(tags, (std::multiset<std::string>{".\\Common\\xwd", ".\\Common\\xwdtools", ".\\Common\\xwdtools"}));
}

}  // namespace

// ---- Pixels by the file's own description ----------------------------------
//
// Whatever the stored layout, the host receives the delivery contract:
// 1-bit, 4-bit or 8-bit indexes up to depth 8, 5-6-5 (5-5-5 at depth 15)
// up to 16, blue-green-red bytes above, in rows the probe sized.

namespace {

// Each mask table is in the order red, green, blue, which is the order deepHeader copies them in.
// The Bgr tables hold the same three fields with red and blue exchanged, so a loader that ignores
// the masks returns visibly swapped colours.
const uint32_t kRgb[3] = {0xFF0000, 0xFF00, 0xFF};
const uint32_t kBgr[3] = {0xFF, 0xFF00, 0xFF0000};
const uint32_t kRgb565[3] = {0xF800, 0x7E0, 0x1F};
const uint32_t kBgr565[3] = {0x1F, 0x7E0, 0xF800};
const uint32_t kRgb555[3] = {0x7C00, 0x3E0, 0x1F};
const uint32_t kRgb444[3] = {0xF00, 0xF0, 0xF};
const uint32_t kRgb101010[3] = {0x3FF00000, 0xFFC00, 0x3FF};
const uint32_t kNoMasks[3] = {0, 0, 0};

// One ZPixmap row of stored pixels: sub-byte pixels leftmost highest
// (LSBFirst: leftmost lowest), wider ones in byte_order; padded to
// bytesPerLine.
Bytes storedRow(const std::vector<uint32_t>& values, uint32_t bpp, uint32_t byteOrder, uint32_t bytesPerLine) {
    Bytes row(bytesPerLine, 0);
    for (size_t x = 0; x < values.size(); ++x) {
        uint32_t v = values[x];
        if (bpp < 8) {
            size_t bit = x * bpp;
            // With 2-bit pixels, pixel 1 starts at bit 2. Most significant first it is shifted by
            // 8 - 2 - 2 = 4, so the value 1 becomes 0x10; least significant first it is shifted by
            // 2 and becomes 0x04. This needs a bpp of 1, 2 or 4, so that no pixel crosses a byte.
            uint32_t shift = byteOrder == XWD_LSB_FIRST ? bit % 8 : 8 - bpp - bit % 8;
            // The value is not masked, so it must fit in bpp bits or it would spill into the
            // neighbouring pixel. Bits above the depth but inside bpp are allowed, and several
            // cases use them as junk that the loader must drop.
            row[bit / 8] |= static_cast<uint8_t>(v << shift);
            continue;
        }
        uint32_t bytes = bpp / 8;
        for (uint32_t k = 0; k < bytes; ++k) {
            uint32_t byte = (v >> (8 * k)) & 0xFF;
            // For the 24-bit value 0x112233, k = 0 is the byte 0x33. It goes to offset 0 when the
            // least significant byte is first and to offset 2 otherwise, giving 33 22 11 or 11 22
            // 33.
            row[x * bytes + (byteOrder == XWD_LSB_FIRST ? k : bytes - 1 - k)] = static_cast<uint8_t>(byte);
        }
    }
    return row;
}

X11Header deepHeader(uint32_t width, uint32_t depth, uint32_t bpp, const uint32_t masks[3], uint32_t byteOrder) {
    X11Header h = x11Header(width, 1, depth, bpp);
    h.byte_order = byteOrder;
    // The bit order follows the byte order, so the one argument also governs pixels narrower than
    // a byte and agrees with what storedRow writes for the same argument.
    h.bitmap_bit_order = byteOrder;
    h.red_mask = masks[0];
    h.green_mask = masks[1];
    h.blue_mask = masks[2];
    // A default that callers may override: the DirectColor tests and the 8-bit mask test set
    // visual_class afterwards. The height is likewise one row, and tests that need more raise
    // pixmap_height themselves.
    h.visual_class = depth > 8 ? XWD_TRUE_COLOR : XWD_PSEUDO_COLOR;
    return h;
}

// 5-6-5 and 8-8-8 pixels as the host's rows hold them.
uint32_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return (r << 11) | (g << 5) | b; }
// Neither helper masks its arguments, so each channel must already fit its field: 0 to 255 here,
// and at most 31, 63 and 31 in rgb565.
uint32_t rgb888(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

}  // namespace

// Narrow channels are widened by repeating their top bits and wide ones lose their low bits. Depth
// 12 pixel 0xABC has red 1010, which becomes 10101 = 0x15, green 1011, which becomes 101110 =
// 0x2E, and blue 1100, which becomes 11001 = 0x19. At depth 30 the green value 0x200 is cut by two
// bits to 0x80, and a blue value of 1 is cut to 0.
TEST_F(Load, DeepPixelsArriveAsTheContractSaysWhateverTheMasks) {
    // wantBits is not always the stored size. With rows padded to 4 bytes, three 24-bit pixels
    // fill 12 bytes, exactly what three 32-bit pixels take, and the delivery is expected to be
    // 32-bit; at width 4 the sizes are 12 and 16 and it stays 24-bit. Both stored and want need
    // one value for each pixel of width.
    struct Case {
        const char* what;
        uint32_t width, depth, bpp;
        const uint32_t* masks;
        uint32_t byteOrder;
        std::vector<uint32_t> stored;
        int32_t wantBits;
        std::vector<uint32_t> want;  // the host's pixel values
    } cases[] = {
        {"standard 24 in 32 stays", 4, 24, 32, kRgb, XWD_MSB_FIRST, {0x112233, 0xFFFFFF, 0, 0xABCDEF}, 32,
         {0x112233, 0xFFFFFF, 0, 0xABCDEF}},
        {"BGR 24 in 32, junk above", 4, 24, 32, kBgr, XWD_LSB_FIRST, {0x77112233, 0xFF, 0xFF0000, 0x80ABCDEF}, 32,
         {0x332211, 0xFF0000, 0xFF, 0xEFCDAB}},
        {"BGR 24 in 24", 5, 24, 24, kBgr, XWD_MSB_FIRST, {0x112233, 0xFF, 0xFF00, 0xFF0000, 0x010203}, 24,
         {0x332211, 0xFF0000, 0xFF00, 0xFF, 0x030201}},
        {"BGR 5-6-5", 2, 16, 16, kBgr565, XWD_LSB_FIRST, {rgb565(1, 2, 3), rgb565(31, 0, 0)}, 16,
         {rgb565(3, 2, 1), rgb565(0, 0, 31)}},
        {"BGR 5-6-5 MSBFirst", 2, 16, 16, kBgr565, XWD_MSB_FIRST, {rgb565(1, 2, 3), rgb565(31, 63, 0)}, 16,
         {rgb565(3, 2, 1), rgb565(0, 63, 31)}},
        {"5-5-5 masks at depth 16: green widened", 2, 16, 16, kRgb555, XWD_LSB_FIRST, {0x7FFF, (1 << 10) | (16 << 5) | 2}, 16,
         {0xFFFF, rgb565(1, 0x21, 2)}},
        {"depth 12, 4 bits a channel", 2, 12, 16, kRgb444, XWD_MSB_FIRST, {0xABC, 0xF00}, 16,
         {rgb565(0x15, 0x2E, 0x19), rgb565(31, 0, 0)}},
        {"depth 30, 10 bits a channel", 2, 30, 32, kRgb101010, XWD_LSB_FIRST,
         {0xC0000000u | (0x3FFu << 20) | (0x200u << 10) | 1u, 0x155u << 20}, 32, {rgb888(0xFF, 0x80, 0), rgb888(0x55, 0, 0)}},
        {"depth 16 in 32-bit pixels, junk above", 2, 16, 32, kRgb565, XWD_MSB_FIRST, {0xABCD1234, 0x0000FFFF}, 16,
         {0x1234, 0xFFFF}},
        {"zero masks at 16: 5-6-5 as stored", 2, 16, 16, kNoMasks, XWD_LSB_FIRST, {0x1234, 0xF00F}, 16, {0x1234, 0xF00F}},
        {"zero masks at 15: 5-5-5 as stored", 2, 15, 16, kNoMasks, XWD_MSB_FIRST, {0x1234, 0x7C00}, 16, {0x1234, 0x7C00}},
        // xwd -screen of a 32-bit window on a 16-bit screen: the window's
        // masks over the screen's pixels, which keep their standard layout.
        {"masks past a 16-bit pixel: 5-6-5 as stored", 2, 16, 16, kRgb, XWD_MSB_FIRST, {0x1234, 0xF00F}, 16,
         {0x1234, 0xF00F}},
        {"masks past a 15-bit pixel: 5-5-5 as stored", 2, 15, 16, kRgb, XWD_LSB_FIRST, {0x1234, 0x7C00}, 16,
         {0x1234, 0x7C00}},
        {"zero masks at 24: blue-green-red", 3, 24, 32, kNoMasks, XWD_MSB_FIRST, {0x010203, 0, 0xFFFFFF}, 32,
         {0x010203, 0, 0xFFFFFF}},
        {"24 in 24, width 2: rows of 4 bytes a pixel", 2, 24, 24, kRgb, XWD_MSB_FIRST, {0x112233, 0x445566}, 32,
         {0x112233, 0x445566}},
        {"24 in 24, width 3", 3, 24, 24, kRgb, XWD_LSB_FIRST, {0x112233, 0x445566, 0x778899}, 32,
         {0x112233, 0x445566, 0x778899}},
        {"24 in 24, width 4 stays 24", 4, 24, 24, kRgb, XWD_LSB_FIRST, {1, 2, 3, 0xFFFFFF}, 24, {1, 2, 3, 0xFFFFFF}},
        {"indexes of depth 8 in 16-bit pixels", 3, 8, 16, kNoMasks, XWD_MSB_FIRST, {0xAB12, 0x00FF, 0x7F00}, 8,
         {0x12, 0xFF, 0}},
        {"indexes of depth 8 in 16-bit LSBFirst", 2, 8, 16, kNoMasks, XWD_LSB_FIRST, {0xAB12, 0x01FE}, 8, {0x12, 0xFE}},
        {"indexes of depth 4 in bytes", 3, 4, 8, kNoMasks, XWD_LSB_FIRST, {0xF3, 0x0C, 0x5A}, 4, {3, 12, 10}},
        {"indexes of depth 1 in bytes", 9, 1, 8, kNoMasks, XWD_MSB_FIRST, {0xFE, 1, 2, 3, 0, 0, 0, 0, 0x81}, 1,
         {0, 1, 0, 1, 0, 0, 0, 0, 1}},
        {"indexes of depth 2 in 4-bit pixels", 3, 2, 4, kNoMasks, XWD_MSB_FIRST, {0xF, 0x6, 0x1}, 4, {3, 2, 1}},
        {"2-bit pixels as 4-bit indexes", 5, 2, 2, kNoMasks, XWD_MSB_FIRST, {0, 1, 2, 3, 2}, 4, {0, 1, 2, 3, 2}},
        {"2-bit LSBFirst pixels", 5, 2, 2, kNoMasks, XWD_LSB_FIRST, {3, 0, 1, 2, 1}, 4, {3, 0, 1, 2, 1}},
        {"indexes of depth 1 in 2-bit pixels", 5, 1, 2, kNoMasks, XWD_LSB_FIRST, {3, 0, 1, 2, 1}, 1, {1, 0, 1, 0, 1}},
        {"indexes of depth 8 in 32-bit pixels", 2, 8, 32, kNoMasks, XWD_LSB_FIRST, {0xFFFFFF80u, 0x7F}, 8, {0x80, 0x7F}},
    };
    for (const Case& c : cases) {
        X11Header h = deepHeader(c.width, c.depth, c.bpp, c.masks, c.byteOrder);
        host::Image image;
        ASSERT_EQ(loadBytes(x11File(h, {}, storedRow(c.stored, c.bpp, c.byteOrder, h.bytes_per_line)), &image),
                  FLT_SUCCESS)
            << c.what;
        // Checked with ASSERT because the pixel values below mean nothing if the rows were
        // delivered at another size.
        ASSERT_EQ(image.bitsPerPixel, c.wantBits) << c.what;
        for (uint32_t x = 0; x < c.width; ++x)
            EXPECT_EQ(image.pixel(static_cast<int32_t>(x), 0), c.want[x]) << c.what << ", pixel " << x;
    }
}

TEST_F(Load, DirectColorChannelsIndexTheColormapAndTrueColorIgnoresIt) {
    // Entry i: red 255 - i, green i, blue i / 2 (high bytes; the low bytes
    // differ so a byte-order slip shows).
    Bytes map;
    for (uint32_t i = 0; i < 256; ++i)
        map = concat({map, x11Entry(i, static_cast<uint16_t>(((255 - i) << 8) | 0x5A),
                                    static_cast<uint16_t>((i << 8) | 0xA5), static_cast<uint16_t>(((i / 2) << 8) | 1))});
    const std::vector<uint32_t> stored = {0x102030, 0xFF00FF, 0x000000};
    for (uint32_t visual : {XWD_DIRECT_COLOR, XWD_TRUE_COLOR}) {
        X11Header h = deepHeader(3, 24, 32, kRgb, XWD_MSB_FIRST);
        h.visual_class = visual;
        h.ncolors = 256;
        host::Image image;
        ASSERT_EQ(loadBytes(x11File(h, map, storedRow(stored, 32, XWD_MSB_FIRST, h.bytes_per_line)), &image), FLT_SUCCESS);
        if (visual == XWD_TRUE_COLOR) {
            for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(image.pixel(static_cast<int32_t>(x), 0), stored[x]) << x;
            continue;
        }
        // Each channel picks its own entry. For 0x102030 red comes from entry 0x10, 255 - 16 =
        // 0xEF, green from entry 0x20, which is 0x20, and blue from entry 0x30, which is 0x18. A
        // loader that took one entry for the whole pixel, or exchanged two channels, would give
        // something else.
        EXPECT_EQ(image.pixel(0, 0), rgb888(255 - 0x10, 0x20, 0x30 / 2));
        EXPECT_EQ(image.pixel(1, 0), rgb888(0, 0, 0xFF / 2));
        EXPECT_EQ(image.pixel(2, 0), rgb888(255, 0, 0));
    }
    // A colormap that gives every value back (a screen's default ramp)
    // leaves the pixels as stored, and takes no conversion buffer.
    Bytes ramp;
    // Multiplying by 0x0101 repeats the byte, so entry i holds i in both its high and low byte,
    // and looking a channel up gives the same value back.
    for (uint32_t i = 0; i < 256; ++i) ramp = concat({ramp, x11Entry(i, static_cast<uint16_t>(i * 0x0101),
                                                                       static_cast<uint16_t>(i * 0x0101),
                                                                       static_cast<uint16_t>(i * 0x0101))});
    int32_t allocations[2] = {0, 0};
    for (uint32_t visual : {XWD_DIRECT_COLOR, XWD_TRUE_COLOR}) {
        X11Header h = deepHeader(3, 24, 32, kRgb, XWD_MSB_FIRST);
        h.visual_class = visual;
        h.ncolors = 256;
        host::Image image;
        kernelTestReset();
        ASSERT_EQ(loadBytes(x11File(h, ramp, storedRow(stored, 32, XWD_MSB_FIRST, h.bytes_per_line)), &image), FLT_SUCCESS);
        // The comparison is used as an index: slot 0 holds the DirectColor count and slot 1 the
        // TrueColor one. The reset before each load keeps the counts separate, and equal counts
        // show that the identity colormap cost DirectColor no extra block.
        allocations[visual == XWD_TRUE_COLOR] = kernelTestAllocationCount();
        for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(image.pixel(static_cast<int32_t>(x), 0), stored[x]) << x;
    }
    EXPECT_EQ(allocations[0], allocations[1]);

    // At depth 16 each 5- or 6-bit channel indexes the map, and the colour
    // found is cut to the delivered width.
    X11Header h = deepHeader(1, 16, 16, kRgb565, XWD_LSB_FIRST);
    h.visual_class = XWD_DIRECT_COLOR;
    h.ncolors = 64;
    // Sixty-four entries of 12 bytes are enough, because the widest channel, green, has 6 bits.
    Bytes small(map.begin(), map.begin() + 64 * 12);
    host::Image image;
    ASSERT_EQ(loadBytes(x11File(h, small, storedRow({rgb565(3, 40, 31)}, 16, XWD_LSB_FIRST, h.bytes_per_line)), &image),
              FLT_SUCCESS);
    // Red 3 finds 252, cut to 31; green 40 finds 40, cut to 10; blue 31 finds 15, cut to 1. The
    // lookup must come before the cut to 5 or 6 bits, since cutting first would lose the map's own
    // values.
    EXPECT_EQ(image.pixel(0, 0), rgb565((255 - 3) >> 3, 40 >> 2, (31 / 2) >> 3));
}

TEST_F(Load, TrueAndDirectColourIndexesTakeTheirColoursFromTheMasks) {
    // An 8-bit TrueColor or DirectColor screen (3-3-2, red lowest, as Xvfb
    // lays it out) dumps one colormap entry per channel value, not one per
    // pixel: the palette is built from the masks, and DirectColor looks each
    // channel value up in the colormap.
    const uint32_t masks332[3] = {0x07, 0x38, 0xC0};
    Bytes map;
    // Multiplying by 0x49 puts v in the red, green and blue fields at once. Red is 0x10 * v + 1,
    // so even entry 0 is not black, and a stored pixel of 0 tells a colormap lookup (0x010000)
    // from a colour made from the masks (0).
    for (uint32_t v = 0; v < 8; ++v)
        map = concat({map, x11Entry(v * 0x49, static_cast<uint16_t>((0x10 * v + 1) << 8),
                                    static_cast<uint16_t>((0x20 * v) << 8), static_cast<uint16_t>((0x30 * v) << 8))});
    // Pixel 0x41 has red 1 of 7, green 0 and blue 1 of 3. TrueColor scales these to 255, giving
    // 0x24, 0 and 0x55. DirectColor looks them up instead: 0xC1 has red 1, green 0 and blue 3, and
    // entries 1, 0 and 3 supply 0x11, 0 and 0x90.
    struct Case { uint32_t visual; std::vector<uint32_t> stored, wantRgb; } cases[] = {
        {XWD_TRUE_COLOR, {0xFF, 0x3F, 0xC0, 0x41, 0x00}, {0xFFFFFF, 0xFFFF00, 0x0000FF, 0x240055, 0}},
        {XWD_DIRECT_COLOR, {0x3F, 0xC1, 0x00}, {0x71E000, 0x110090, 0x010000}},
    };
    for (const Case& c : cases) {
        X11Header h = deepHeader(static_cast<uint32_t>(c.stored.size()), 8, 8, masks332, XWD_LSB_FIRST);
        h.visual_class = c.visual;
        h.ncolors = 8;
        host::Image image;
        ASSERT_EQ(loadBytes(x11File(h, map, storedRow(c.stored, 8, XWD_LSB_FIRST, h.bytes_per_line)), &image),
                  FLT_SUCCESS);
        // Read through rgb rather than pixel, because the delivered pixels are palette indexes and
        // the colours in the palette are what this test is about.
        for (size_t x = 0; x < c.stored.size(); ++x)
            EXPECT_EQ(image.rgb(static_cast<int32_t>(x), 0), c.wantRgb[x]) << c.visual << ", pixel " << x;
    }
}

TEST_F(Load, TenBitDirectColorChannelsIndexAllOfADeepScreensColormap) {
    // Entry i: red from i's low byte, green from its high bits, blue
    // falling; stored big-endian in an LSBFirst file as servers write them.
    Bytes map;
    for (uint32_t i = 0; i < 1024; ++i)
        map = concat({map, x11Entry(i, static_cast<uint16_t>((i & 0xFF) << 8), static_cast<uint16_t>((i >> 2) << 8),
                                    static_cast<uint16_t>((255 - (i >> 2)) << 8))});
    X11Header h = deepHeader(3, 30, 32, kRgb101010, XWD_LSB_FIRST);
    h.visual_class = XWD_DIRECT_COLOR;
    h.ncolors = 1024;
    // The indexes lie on both sides of 256 to show that the full 10 bits are used. Red 300 must
    // find 300 & 0xFF = 44; scaled down to 8 bits first it would become entry 75 and find 75. Blue
    // 256 finds 255 - 64 = 191.
    const std::vector<uint32_t> stored = {(300u << 20) | (1023u << 10) | 256u, (1023u << 20) | 5u, 255u << 10};
    host::Image image;
    ASSERT_EQ(loadBytes(x11File(h, map, storedRow(stored, 32, XWD_LSB_FIRST, h.bytes_per_line)), &image), FLT_SUCCESS);
    EXPECT_EQ(image.pixel(0, 0), rgb888(300 & 0xFF, 1023 >> 2, 255 - (256 >> 2)));
    EXPECT_EQ(image.pixel(1, 0), rgb888(1023 & 0xFF, 0, 255 - (5 >> 2)));
    EXPECT_EQ(image.pixel(2, 0), rgb888(0, 255 >> 2, 255));
}

TEST_F(Load, XoffsetPixelsAreSkipped) {
    // Three pixels of padding in front of each row, for bytes and for bits.
    X11Header z = x11Header(2, 1, 8, 8);
    z.xoffset = 3;
    z.bytes_per_line = 8;
    host::Image image;
    ASSERT_EQ(loadBytes(x11File(z, {}, {9, 9, 9, 0x41, 0x42, 0, 0, 0}), &image), FLT_SUCCESS);
    EXPECT_EQ(rowBytes(image, 0, 2), (Bytes{0x41, 0x42}));

    // Six pixels starting at bit 5 cross a byte boundary: three come from the first stored byte
    // and three from the second, so the loader has to shift and join them rather than copy bytes.
    X11Header bits = x11Header(6, 1, 1, 1);
    bits.pixmap_format = XWD_XY_BITMAP;
    bits.xoffset = 5;
    ASSERT_EQ(loadBytes(x11File(bits, {}, {0x07, 0x40, 0, 0}), &image), FLT_SUCCESS);  // 00000 111 01 ...
    EXPECT_EQ(rowBytes(image, 0, 1), (Bytes{0xE8}));  // 111 010, then zeros
}

TEST_F(Load, XYBitmapTakesItsColoursFromItsColormap) {
    X11Header h = x11Header(8, 1, 1, 1);
    h.pixmap_format = XWD_XY_BITMAP;
    h.ncolors = 2;
    Bytes whiteFirst = concat({x11Entry(0, 0xFFFF, 0xFFFF, 0xFFFF), x11Entry(1, 0x2000, 0x4000, 0x8000)});
    host::Image image;
    // The stored byte 0x80 makes pixel 0 a one and pixel 1 a zero. With white as entry 0, a loader
    // that assumes black for zero bits would show the wrong colour at pixel 1.
    ASSERT_EQ(loadBytes(x11File(h, whiteFirst, {0x80, 0, 0, 0}), &image), FLT_SUCCESS);
    EXPECT_EQ(image.rgb(0, 0), 0x204080u);
    EXPECT_EQ(image.rgb(1, 0), 0xFFFFFFu);
    h.ncolors = 0;  // without one: 0 black, 1 white
    // The same image is loaded again, so the colours left by the first load have to be replaced by
    // the default black and white.
    ASSERT_EQ(loadBytes(x11File(h, {}, {0x80, 0, 0, 0}), &image), FLT_SUCCESS);
    EXPECT_EQ(image.rgb(0, 0), 0xFFFFFFu);
    EXPECT_EQ(image.rgb(1, 0), 0u);
}

TEST_F(Load, DeepXYPixmapsArriveAsTheContractSays) {
    // Planes most significant first: depth 15 (5-5-5) and 12 (4-4-4) become
    // 16-bit pixels, 24 with BGR masks blue-green-red bytes.
    struct Case { uint32_t depth; const uint32_t* masks; std::vector<uint32_t> stored, want; } cases[] = {
        {15, kRgb555, {0x7C00, (3 << 10) | (17 << 5) | 30}, {0x7C00, (3 << 10) | (17 << 5) | 30}},
        {12, kRgb444, {0xABC, 0x00F}, {rgb565(0x15, 0x2E, 0x19), rgb565(0, 0, 31)}},
        {24, kBgr, {0x112233, 0xFF}, {0x332211, 0xFF0000}},
    };
    for (const Case& c : cases) {
        const uint32_t w = 2;
        X11Header h = deepHeader(w, c.depth, 1, c.masks, XWD_MSB_FIRST);
        h.pixmap_format = XWD_XY_PIXMAP;
        h.bytes_per_line = 4;
        Bytes planes;
        for (uint32_t p = 0; p < c.depth; ++p) {
            // Plane 0 carries the highest bit of every pixel. For the depth 12 pair 0xABC and
            // 0x00F the first plane's byte is 0x80, as only pixel 0 has bit 11 set, and the last
            // plane's byte is 0x40, as only pixel 1 has bit 0 set.
            uint32_t bit = c.depth - 1 - p;
            Bytes row(4, 0);
            for (uint32_t x = 0; x < w; ++x)
                if ((c.stored[x] >> bit) & 1) row[0] |= static_cast<uint8_t>(0x80 >> x);
            planes = concat({planes, row});
        }
        host::Image image;
        ASSERT_EQ(loadBytes(x11File(h, {}, planes), &image), FLT_SUCCESS) << c.depth;
        // Planes of depth 24 are expected as 24-bit pixels even at width 2, whereas a ZPixmap of
        // 24-bit pixels at that width is expected as 32-bit ones.
        ASSERT_EQ(image.bitsPerPixel, c.depth == 24 ? 24 : 16) << c.depth;
        for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(image.pixel(static_cast<int32_t>(x), 0), c.want[x]) << c.depth;
    }
}

// A row must hold (xoffset + width) pixels and may be at most 4 * (xoffset + width) + 8 bytes. At
// width 13 with 32-bit pixels that allows 52 to 60, so 51 and 61 are refused; with xoffset 3 the
// upper end is 4 * 16 + 8 = 72, so 73 is refused. Thirteen 4-bit pixels need 52 bits, which makes
// 7 bytes the shortest row.
TEST_F(Load, GeometryThatCannotBeTrueIsRefusedBeforeAnyAllocation) {
    struct Case {
        const char* what;
        uint32_t format, depth, bpp, width, bytesPerLine, xoffset;
        int32_t want;
    } cases[] = {
        {"bits_per_pixel 0", XWD_Z_PIXMAP, 8, 0, 13, 52, 0, FLT_ERR_BAD_FORMAT},
        {"bits_per_pixel 7", XWD_Z_PIXMAP, 4, 7, 13, 52, 0, FLT_ERR_BAD_FORMAT},
        {"bits_per_pixel 12", XWD_Z_PIXMAP, 12, 12, 13, 52, 0, FLT_ERR_BAD_FORMAT},
        {"bits_per_pixel 64", XWD_Z_PIXMAP, 24, 64, 13, 52, 0, FLT_ERR_BAD_FORMAT},
        {"depth 0", XWD_Z_PIXMAP, 0, 8, 13, 16, 0, FLT_ERR_BAD_FORMAT},
        {"depth 33", XWD_Z_PIXMAP, 33, 32, 13, 52, 0, FLT_ERR_BAD_FORMAT},
        {"depth 24 in 16-bit pixels", XWD_Z_PIXMAP, 24, 16, 13, 28, 0, FLT_ERR_BAD_FORMAT},
        {"XYPixmap depth 33", XWD_XY_PIXMAP, 33, 1, 13, 4, 0, FLT_ERR_BAD_FORMAT},
        {"XYBitmap depth 9", XWD_XY_BITMAP, 9, 1, 13, 4, 0, FLT_ERR_BAD_FORMAT},
        {"row a byte short", XWD_Z_PIXMAP, 24, 32, 13, 51, 0, FLT_ERR_BAD_FORMAT},
        {"row a byte short of xoffset", XWD_Z_PIXMAP, 8, 8, 13, 15, 3, FLT_ERR_BAD_FORMAT},
        {"row longer than 4 bytes a pixel + 8", XWD_Z_PIXMAP, 24, 32, 13, 61, 0, FLT_ERR_BAD_FORMAT},
        {"longer with xoffset", XWD_Z_PIXMAP, 24, 32, 13, 4 * 16 + 9, 3, FLT_ERR_BAD_FORMAT},
        {"a 4 GiB row", XWD_Z_PIXMAP, 24, 32, 1, 0xFFFFFFF0u, 0, FLT_ERR_BAD_FORMAT},
        {"XYPixmap plane row short", XWD_XY_PIXMAP, 4, 1, 13, 1, 0, FLT_ERR_BAD_FORMAT},
        {"XYBitmap row short", XWD_XY_BITMAP, 1, 1, 17, 2, 0, FLT_ERR_BAD_FORMAT},
        {"xoffset 32", XWD_Z_PIXMAP, 8, 8, 13, 48, 32, FLT_ERR_BAD_FORMAT},
        // What real writers do keeps loading.
        {"the longest row a pixel explains", XWD_Z_PIXMAP, 24, 32, 13, 60, 0, FLT_SUCCESS},
        {"4 bits a pixel in rows of width bytes", XWD_Z_PIXMAP, 4, 4, 13, 13, 0, FLT_SUCCESS},
        {"2 bits a pixel in rows of width bytes", XWD_Z_PIXMAP, 2, 2, 13, 13, 0, FLT_SUCCESS},
        {"the shortest row", XWD_Z_PIXMAP, 4, 4, 13, 7, 0, FLT_SUCCESS},
        {"xoffset 31", XWD_Z_PIXMAP, 8, 8, 1, 32, 31, FLT_SUCCESS},
    };
    for (const Case& c : cases) {
        X11Header h = x11Header(c.width, 2, c.depth, c.bpp);
        h.pixmap_format = c.format;
        h.bytes_per_line = c.bytesPerLine;
        h.xoffset = c.xoffset;
        h.visual_class = XWD_STATIC_GRAY;
        // Two rows are written, four times over for an XYPixmap to stand for its planes. A claimed
        // row of 4096 bytes or more gets 8 bytes of data instead, so the case with a 4 GiB row
        // does not build a file of that size.
        uint64_t dataBytes = c.bytesPerLine < 4096 ? 2ull * c.bytesPerLine * (c.format == XWD_XY_PIXMAP ? 4 : 1) : 8;
        Bytes file = x11File(h, {}, Bytes(dataBytes, 0x5A));
        host::Image image;
        host::LoadLog log;
        host::LoadOptions options;  // the load alone, as a host that did not probe
        options.probeFirst = false;
        options.width = options.height = 2;
        options.rowBits = 32;
        std::string path = tempPath("geometry.xwd");
        writeFile(path, file);
        kernelTestReset();
        EXPECT_EQ(host::load(filter(), path, &image, &log, options), c.want) << c.what;
        // The checks below hold for refusals alone: a load that succeeds delivers rows and takes
        // more blocks than the header needs.
        if (c.want == FLT_SUCCESS) continue;
        EXPECT_TRUE(log.rowIndexes.empty()) << c.what;
        EXPECT_EQ(kernelTestAllocationCount(), 2) << c.what << ": only the header and its conversion scratch";
        EXPECT_EQ(image.palette.attached, 0) << c.what;
    }
}

// No block the filter takes while loading is larger than 4 bytes a pixel of
// one row plus 136 (the most a row may hold: bytes_per_line is at most
// 4 x (xoffset + width) + 8, xoffset below 32), the host's own stride, or
// 3 KiB (a 256-entry colormap), whatever the header claims.
// A plane file's first run: one row of every plane, each plane's part in an
// odd number of whole cache lines.
uint32_t firstPlaneRun(uint32_t planes, uint32_t planeRowBytes) {
    // A plane row of 100 bytes needs 2 lines of 64, which is even, so 3 are taken: 192 bytes a
    // plane, and 1,536 for 8 planes. A row of 3,208 bytes needs 51 lines, already odd, so 32
    // planes take 32 * 3,264 = 104,448 bytes.
    uint32_t lines = (planeRowBytes + 63) / 64;
    return planes * 64 * (lines % 2 ? lines : lines + 1);
}

TEST_F(Load, NoBlockExceedsTheRowBound) {
    struct Case { const char* what; Bytes file; uint32_t planeRun; } cases[] = {
        {"the longest row", {}, 0}, {"xoffset 31 and the longest row", {}, 0},
        {"32 planes of the longest rows", {}, 0}, {"24 planes after xoffset 31", {}, 0},
        {"depth 30, converted", {}, 0}, {"DirectColor with 256 entries", {}, 0},
        {"X10 planes", {}, 0}, {"DirectColor depth 30 with 1,024 entries", {}, 0},
    };
    // Wide enough that the row bound, not the colormap's 3 KiB, is the limit.
    const uint32_t w = 800, rows = 2;
    // The files are filled in by index, so a case added or moved in the table above needs its
    // index changed here too. The header h is reused, and each case starts by assigning it anew so
    // that no field carries over.
    X11Header h = x11Header(w, rows, 24, 32);
    h.bytes_per_line = 4 * w + 8;
    cases[0].file = x11File(h, {}, Bytes(rows * h.bytes_per_line, 1));
    h = x11Header(w, rows, 8, 8);
    h.xoffset = 31;
    h.bytes_per_line = 4 * (w + 31) + 8;
    cases[1].file = x11File(h, {}, Bytes(rows * h.bytes_per_line, 2));
    h = x11Header(w, rows, 32, 1);
    h.pixmap_format = XWD_XY_PIXMAP;
    h.bytes_per_line = 4 * w + 8;
    cases[2].file = x11File(h, {}, Bytes(32 * rows * h.bytes_per_line, 3));
    cases[2].planeRun = firstPlaneRun(32, h.bytes_per_line);
    h = x11Header(w, rows, 24, 1);
    h.pixmap_format = XWD_XY_PIXMAP;
    h.xoffset = 31;
    h.bytes_per_line = (w + 31 + 7) / 8;
    cases[3].file = x11File(h, {}, Bytes(24 * rows * h.bytes_per_line, 4));
    cases[3].planeRun = firstPlaneRun(24, h.bytes_per_line);
    h = deepHeader(w, 30, 32, kRgb101010, XWD_LSB_FIRST);
    h.pixmap_height = rows;
    cases[4].file = x11File(h, {}, Bytes(rows * h.bytes_per_line, 5));
    h = deepHeader(w, 24, 32, kRgb, XWD_MSB_FIRST);
    h.pixmap_height = rows;
    h.visual_class = XWD_DIRECT_COLOR;
    h.ncolors = 256;
    Bytes map;
    for (uint32_t i = 0; i < 256; ++i) map = concat({map, x11Entry(i, 1, 2, 3)});
    cases[5].file = x11File(h, map, Bytes(rows * h.bytes_per_line, 6));
    X10Header x = x10Header(static_cast<int32_t>(w), rows, 8, XWD_X10_XY_FORMAT);
    x.display_type = 0;
    cases[6].file = x10File(x, {}, Bytes(8 * rows * w / 8, 7));
    cases[6].planeRun = firstPlaneRun(8, w / 8);
    h = deepHeader(w, 30, 32, kRgb101010, XWD_LSB_FIRST);
    h.pixmap_height = rows;
    h.visual_class = XWD_DIRECT_COLOR;
    h.ncolors = 1024;
    // This colormap is 1,024 * 12 = 12,288 bytes, while the bound for its file is 4 * 800 + 136 =
    // 3,336. The loader can pass only by never holding the whole map in one block.
    Bytes deepMap;
    for (uint32_t i = 0; i < 1024; ++i) deepMap = concat({deepMap, x11Entry(i, 0x100, 0x200, 0x300)});
    cases[7].file = x11File(h, deepMap, Bytes(rows * h.bytes_per_line, 8));
    for (const Case& c : cases) {
        std::string path = tempPath("bound.xwd");
        writeFile(path, c.file);
        FilterInfo info;
        ASSERT_EQ(host::probe(filter(), path, &info), FLT_SUCCESS) << c.what;
        uint32_t stride = static_cast<uint32_t>(host::paddedRowBytes(info.width, host::rowBitsFromInfo(info)));
        // Plane files read every plane's part of a run into one block: the
        // first is one row of every plane, which the file is checked to hold
        // first when it is large.
        uint32_t bound = std::max({3072u, stride, 4u * static_cast<uint32_t>(info.width) + 136u, c.planeRun});
        host::Image image;
        kernelTestReset();
        kernelTestLimitBlockBytes(bound);
        EXPECT_EQ(host::load(filter(), path, &image), FLT_SUCCESS) << c.what;
        // Success alone would not be enough: a loader that asked for a large block, was refused
        // and fell back to a smaller one would also succeed. The refusal count catches that.
        EXPECT_EQ(kernelTestRefusedAllocations(), 0) << c.what << ": a block above " << bound << " bytes";
        kernelTestReset();
    }
}

// A file that ends inside its first row delivers no row, so a header that
// claims rows far longer than the file takes no buffer for them: a short
// read, -7, and no block above 64 KiB. A file that holds its first long row
// loads it as usual.
TEST_F(Load, ClaimedRowsLongerThanTheFileTakeNoBuffer) {
    // At this width an 8-bit row is 4 MiB, a single plane's row 512 KiB and a converted 32-bit row
    // 16 MiB, all far above the 64 KiB limit. A buffer sized from the header alone would therefore
    // be refused and counted.
    const uint32_t w = 1u << 22;
    X11Header z = x11Header(w, 2, 8, 8);
    X11Header xy = x11Header(w, 1, 24, 1);
    xy.pixmap_format = XWD_XY_PIXMAP;
    X11Header deep = deepHeader(w, 30, 32, kRgb101010, XWD_LSB_FIRST);
    X10Header x10planes = x10Header(static_cast<int32_t>(w), 1, 4, XWD_X10_XY_FORMAT);
    X10Header x10rows = x10Header(static_cast<int32_t>(w), 1, 1, XWD_X10_Z_FORMAT);
    x10planes.display_type = x10rows.display_type = 0;
    struct Case { const char* what; Bytes file; int32_t want; size_t rows; } cases[] = {
        {"ZPixmap", x11File(z, {}, Bytes(16, 1)), FLT_ERR_FILE_READ, 0},
        {"XYPixmap: all but the last plane's first row", x11File(xy, {}, Bytes(23 * (w / 8) + 1, 2)), FLT_ERR_FILE_READ, 0},
        {"converted depth 30", x11File(deep, {}, Bytes(4 * w - 1, 3)), FLT_ERR_FILE_READ, 0},
        {"X10 planes", x10File(x10planes, {}, Bytes(64, 4)), FLT_ERR_FILE_READ, 0},
        {"X10 rows", x10File(x10rows, {}, Bytes(64, 5)), FLT_ERR_FILE_READ, 0},
        {"ZPixmap holding its first row", x11File(z, {}, Bytes(w + 1, 6)), FLT_ERR_FILE_READ, 1},
    };
    for (const Case& c : cases) {
        host::Image image;
        host::LoadLog log;
        kernelTestReset();
        // The expected row count also picks the limit. The one file that holds its first row needs
        // a block for 4 MiB of pixels, so it is allowed 8 MiB; the read error then comes from the
        // second row, after the first has been delivered.
        kernelTestLimitBlockBytes(c.rows ? 2 * w : 64 * 1024);
        EXPECT_EQ(loadBytes(c.file, &image, &log), c.want) << c.what;
        EXPECT_EQ(kernelTestRefusedAllocations(), 0) << c.what;
        EXPECT_EQ(log.rowIndexes.size(), c.rows) << c.what;
        kernelTestReset();
    }
}

// Rows are read many at a time, but a run's block never holds more than
// the file has already given (and never more than 256 KiB): a header that
// claims 2^24 rows of a file holding 1,000 takes no block above 64 KiB,
// and a long file none above 256 KiB.
TEST_F(Load, RunsOfRowsTakeNoBlockLargerThanTheFileHasGiven) {
    const uint32_t w = 64;
    // The first file holds 1,000 * 64 = 64,000 bytes, just under its limit of 65,536. The second
    // holds 512 KiB, twice its limit, so it cannot be read in one run.
    struct Case { const char* what; uint32_t claimed, held, limit; int32_t want; } cases[] = {
        {"claims 2^24 rows, holds 1,000", 1u << 24, 1000, 64 * 1024, FLT_ERR_FILE_READ},
        {"holds all its 8,192 rows", 8192, 8192, 256 * 1024, FLT_SUCCESS},
    };
    for (const Case& c : cases) {
        X11Header h = x11Header(w, c.claimed, 8, 8);
        Bytes file = x11File(h, {}, Bytes(static_cast<size_t>(c.held) * w, 7));
        host::Image image;
        host::LoadLog log;
        host::LoadOptions options;
        options.probeFirst = false;  // a host that sizes its bitmap small
        options.width = static_cast<int32_t>(w);
        // The claimed 2^24 rows of 64 bytes would come to 1 GiB if the host sized its bitmap from
        // the header. The rows are counted through the log, and their pixels are not looked at.
        options.height = 1;
        options.rowBits = 8;
        kernelTestReset();
        kernelTestLimitBlockBytes(c.limit);
        EXPECT_EQ(loadBytes(file, &image, &log, options), c.want) << c.what;
        EXPECT_EQ(kernelTestRefusedAllocations(), 0) << c.what << ": a block above " << c.limit << " bytes";
        // The rows the file does hold are expected even when the load ends in a read error, so the
        // short file still delivers 1,000.
        EXPECT_EQ(log.rowIndexes.size(), c.held) << c.what;
        kernelTestReset();
    }
}

// A 10-bit screen's dump carries a colormap of 1,024 entries: its colour
// pixels follow the whole colormap, and only 256 entries are read.
TEST_F(Load, ColormapsOfDeepScreensAreSkippedPast256Entries) {
    X11Header h = deepHeader(2, 30, 32, kRgb101010, XWD_LSB_FIRST);
    h.ncolors = 1024;
    Bytes map;
    // Every entry is pure red. The header is TrueColor, so these colours must not reach the
    // pixels, and pixel 1 has to come out blue. Pixels read from just after entry 256 would be
    // colormap bytes instead of the stored row.
    for (uint32_t i = 0; i < 1024; ++i) map = concat({map, x11Entry(i, 0xFFFF, 0, 0)});
    Bytes file = x11File(h, map, storedRow({0x3FFu << 20, 0x3FFu}, 32, XWD_LSB_FIRST, h.bytes_per_line));
    std::string path = tempPath("deep-colormap.xwd");
    writeFile(path, file);
    host::Image image;
    // The limit is exactly 256 entries of 12 bytes, so the other 768 have to be passed over
    // without a block that holds the full 12,288 bytes.
    kernelTestLimitBlockBytes(256 * 12);
    ASSERT_EQ(host::load(filter(), path, &image), FLT_SUCCESS);
    EXPECT_EQ(kernelTestRefusedAllocations(), 0);
    EXPECT_EQ(image.pixel(0, 0), 0xFF0000u);
    EXPECT_EQ(image.pixel(1, 0), 0x0000FFu);
}
