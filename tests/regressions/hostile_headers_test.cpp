// Headers whose sizes, counts and offsets sit at the ends of their 32-bit
// fields, in files of a header and a few bytes. Whatever they claim, the
// probe and the load take no block above 64 KiB (rows that long are taken
// only once the file holds the first of them, and a colormap block is at
// most 3 KiB), leave nothing allocated, and end with the status a file that
// cannot be true (-9) or that ends early (-7) gets. Size arithmetic that
// wraps, in 32 or 64 bits, shows up here as a load that reads on or a block
// that is too large; the 32-bit builds run the same table.
#include "test_support.h"

#include <cstring>

using namespace xwdtest;

namespace {

class HostileHeaders : public KernelClean {};

const uint32_t kSmallFileBlockLimit = 64 * 1024;

struct X11Case {
    const char* what;
    uint32_t format, depth, bpp, width, height, bytesPerLine, headerSize, ncolors, visual;
    int32_t want;
};

struct X10Case {
    const char* what;
    int32_t format, planes, width, height;
    uint32_t headerSize;
    int16_t ncolors;
    int32_t want;
};

// Probes and loads `file` with blocks above the limit refused; a host that
// could not size a bitmap from the probe loads into a small one.
void expectBounded(const char* what, const Bytes& file, int32_t want) {
    std::string path = tempPath("hostile.xwd");
    writeFile(path, file);
    kernelTestReset();
    kernelTestLimitBlockBytes(kSmallFileBlockLimit);
    FilterInfo info;
    std::memset(&info, 0, sizeof info);
    host::probe(filter(), path, &info);
    host::Image image;
    host::LoadLog log;
    host::LoadOptions options;
    options.probeFirst = false;
    options.width = options.height = 2;
    options.rowBits = 32;
    EXPECT_EQ(host::load(filter(), path, &image, &log, options), want) << what;
    EXPECT_EQ(kernelTestRefusedAllocations(), 0) << what << ": a block above " << kSmallFileBlockLimit << " bytes";
    EXPECT_TRUE(log.rowIndexes.empty()) << what;
    kernelTestReset();
}

TEST_F(HostileHeaders, X11SizesAndOffsetsNear2To32TakeNoLargeBlock) {
    const uint32_t Z = XWD_Z_PIXMAP, XY = XWD_XY_PIXMAP, TC = XWD_TRUE_COLOR, DC = XWD_DIRECT_COLOR;
    const int32_t bad = FLT_ERR_BAD_FORMAT, early = FLT_ERR_FILE_READ;
    const X11Case cases[] = {
        {"width and height 2^31 - 1", Z, 24, 32, 0x7FFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu, 100, 0, TC, bad},
        {"width 2^31", Z, 8, 8, 0x80000000u, 1, 0xFFFFFFFFu, 100, 0, TC, bad},
        {"height 2^32 - 1", Z, 8, 8, 4, 0xFFFFFFFFu, 4, 100, 0, TC, bad},
        {"rows of 2^32 - 4 bytes", Z, 24, 32, 0x3FFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFCu, 100, 0, TC, bad},
        {"rows of 2^32 - 1 bytes for one pixel", Z, 24, 32, 1, 1, 0xFFFFFFFFu, 100, 0, TC, bad},
        {"rows of 2^31 bytes", Z, 8, 8, 0x20000000u, 0x7FFFFFFFu, 0x80000000u, 100, 0, TC, early},
        {"header_size 2^32 - 1", Z, 8, 8, 4, 1, 4, 0xFFFFFFFFu, 0, TC, early},
        {"header_size 2^32 - 16 and a colormap past 2^32", Z, 24, 32, 4, 1, 16, 0xFFFFFFF0u, 2, TC, bad},
        {"ncolors 2^31 - 1", Z, 24, 32, 4, 1, 16, 100, 0x7FFFFFFFu, TC, bad},
        {"ncolors 2^31", Z, 24, 32, 4, 1, 16, 100, 0x80000000u, TC, bad},
        {"ncolors 2^32 - 1", Z, 24, 32, 4, 1, 16, 100, 0xFFFFFFFFu, TC, bad},
        {"ncolors 2^31 at depth 8", Z, 8, 8, 4, 1, 4, 100, 0x80000000u, XWD_PSEUDO_COLOR, bad},
        {"DirectColor colormap ending just below 2^32", Z, 30, 32, 4, 1, 16, 100, 0x1555554Cu, DC, early},
        {"DirectColor ncolors 2^31 - 1", Z, 30, 32, 4, 1, 16, 100, 0x7FFFFFFFu, DC, bad},
        // Planes whose sizes multiply past 2^64: 16 planes of 2^30 rows of
        // 2^30 bytes, 32 of 2^29 rows of 2^30 bytes.
        {"XYPixmap planes of 2^64 bytes in all", XY, 16, 1, 0x10000000u, 0x40000000u, 0x40000000u, 100, 0, TC, bad},
        {"XYPixmap 32 planes of 2^59 bytes", XY, 32, 1, 0x10000000u, 0x20000000u, 0x40000000u, 100, 0, TC, bad},
        {"XYPixmap planes past 2^32", XY, 24, 1, 0x1000000u, 0x1000u, 0x200000u, 100, 0, TC, bad},
        {"XYPixmap plane rows of 2^31 bytes", XY, 8, 1, 0x20000000u, 1, 0x80000000u, 100, 0, TC, bad},
        {"XYPixmap one plane ending just below 2^32", XY, 1, 1, 0x8000u, 0xFFFFFu, 0x1000u, 100, 0, TC, early},
    };
    for (const X11Case& c : cases) {
        X11Header h = x11Header(4, 1, c.depth, c.bpp);
        h.pixmap_format = c.format;
        h.pixmap_width = c.width;
        h.pixmap_height = c.height;
        h.bytes_per_line = c.bytesPerLine;
        h.ncolors = h.colormap_entries = c.ncolors;
        h.visual_class = c.visual;
        if (c.depth == 30) {
            h.red_mask = 0x3FF00000u;
            h.green_mask = 0xFFC00u;
            h.blue_mask = 0x3FFu;
        }
        Bytes file = x11File(h, {}, Bytes(64, 0x5A));
        setBe32(file, 0, c.headerSize);  // the header's own bytes stay 100
        expectBounded(c.what, file, c.want);
    }
}

TEST_F(HostileHeaders, X10SizesNear2To31TakeNoLargeBlock) {
    const int32_t bad = FLT_ERR_BAD_FORMAT, early = FLT_ERR_FILE_READ;
    const X10Case cases[] = {
        {"XY, width and height 2^31 - 1", XWD_X10_XY_FORMAT, 8, 0x7FFFFFFF, 0x7FFFFFFF, 40, 0, bad},
        {"Z, rows of 2^31 bytes", XWD_X10_Z_FORMAT, 8, 0x7FFFFFFF, 1, 40, 0, bad},
        {"Z, rows of 2^28 bytes", XWD_X10_Z_FORMAT, 1, 0x7FFFFFFF, 0x7FFFFFFF, 40, 0, early},
        {"header_size 2^32 - 1", XWD_X10_Z_FORMAT, 8, 4, 1, 0xFFFFFFFFu, 0, early},
        {"header_size 2^32 - 8 and a colormap past 2^32", XWD_X10_Z_FORMAT, 8, 4, 1, 0xFFFFFFF8u, 2, bad},
        {"ncolors 2^15 - 1", XWD_X10_Z_FORMAT, 8, 4, 1, 40, 0x7FFF, bad},
        {"ncolors -2^15", XWD_X10_Z_FORMAT, 8, 4, 1, 40, -0x8000, bad},
    };
    for (const X10Case& c : cases) {
        X10Header h = x10Header(c.width, c.height, c.planes, c.format);
        h.window_ncolors = c.ncolors;
        Bytes file = x10File(h, {}, Bytes(64, 0x5A));
        setBe32(file, 0, c.headerSize);
        expectBounded(c.what, file, c.want);
    }
}

}  // namespace
