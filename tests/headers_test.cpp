// Header conversion, the signature test and validation.
#include "test_support.h"

#include <cstring>

using namespace xwdtest;

namespace {

class Headers : public KernelClean {};

// Only the two leading words are built, so the signature test gets an eight-byte buffer and has to
// decide without reading any further. Sizes go first: 100 and 7 give 00 00 00 64 00 00 00 07.
Bytes first8(uint32_t headerSize, uint32_t fileVersion) {
    Bytes b;
    putBe32(b, headerSize);
    putBe32(b, fileVersion);
    return b;
}

TEST_F(Headers, SignatureTest) {
    // The version picks the variant and the size is only a lower bound: 100 for version 7, 40 for
    // version 6. So {100, 6} is X10 although the size would suit X11, and 0xFFFFFFFF passes only
    // if sizes compare as unsigned, since as a signed value it would be -1.
    struct Case { uint32_t headerSize, fileVersion; XwdVariant want; } cases[] = {
        {100, 7, XWD_X11}, {300, 7, XWD_X11}, {0xFFFFFFFF, 7, XWD_X11},
        {99, 7, XWD_NOT_XWD},  // too short for X11, and 7 is not 6
        {40, 6, XWD_X10},  {100, 6, XWD_X10}, {39, 6, XWD_NOT_XWD},
        {40, 7, XWD_NOT_XWD}, {100, 8, XWD_NOT_XWD}, {0, 0, XWD_NOT_XWD},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xwdDetectVariant(first8(c.headerSize, c.fileVersion).data()), c.want)
            << c.headerSize << "/" << c.fileVersion;
}

TEST_F(Headers, SwapsReverseEachFieldAndTwiceGiveTheBytesBack) {
    Bytes x11(100), x10(40);
    // Both patterns give every byte of a header a different value (7 is odd, so i * 7 + 1 doesn't
    // repeat modulo 256 within 100 bytes); a byte moved to the wrong place can't go unnoticed.
    for (size_t i = 0; i < x11.size(); ++i) x11[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < x10.size(); ++i) x10[i] = static_cast<uint8_t>(i * 5 + 3);
    Bytes a = x11, b = x10;

    ASSERT_EQ(xwdSwapX11Header(a.data()), FLT_SUCCESS);
    // The first and last 32-bit fields, bytes 0 to 3 and 96 to 99. These spot checks are needed
    // because a swap that did nothing would still pass the round trip below.
    EXPECT_EQ(a[0], x11[3]);
    EXPECT_EQ(a[99], x11[96]);
    ASSERT_EQ(xwdSwapX10Header(b.data()), FLT_SUCCESS);
    // The X10 header mixes sizes: 32-bit fields up to byte 27, then 16-bit ones to byte 39, so
    // byte 24 trades with 27 but 28 with 29.
    EXPECT_EQ(b[24], x10[27]);  // last 32-bit field
    EXPECT_EQ(b[28], x10[29]);  // first 16-bit field
    EXPECT_EQ(b[39], x10[38]);

    ASSERT_EQ(xwdSwapX11Header(a.data()), FLT_SUCCESS);
    ASSERT_EQ(xwdSwapX10Header(b.data()), FLT_SUCCESS);
    EXPECT_EQ(a, x11);
    EXPECT_EQ(b, x10);
}

TEST_F(Headers, SwapWithoutScratchLeavesTheHeaderAlone) {
    Bytes x11 = x11HeaderBytes(x11Header(4, 4, 8, 8));
    Bytes x10 = x10HeaderBytes(x10Header(4, 4, 8, 1));
    Bytes a = x11, b = x10;
    // Set anew before each call, so that each of the three meets its own failed allocation.
    kernelTestFailAllocation(1);
    EXPECT_EQ(xwdSwapX11Header(a.data()), FLT_ERR_NO_MEMORY);
    kernelTestFailAllocation(1);
    EXPECT_EQ(xwdSwapX10Header(b.data()), FLT_ERR_NO_MEMORY);
    kernelTestFailAllocation(1);
    // The header is valid and still in file order here, so the result must name the lack of
    // memory, not a bad format.
    EXPECT_EQ(xwdValidateHeader(XWD_X11, a.data()), FLT_ERR_NO_MEMORY);
    EXPECT_EQ(a, x11);
    EXPECT_EQ(b, x10);
}

TEST_F(Headers, X11Validation) {
    // Each row changes a good header just enough to test one rule. The limit on ncolors depends on
    // depth: 257 fails at the base depth of 8, while 1024 passes at 30.
    struct Case { const char* what; void (*change)(X11Header&); int32_t want; } cases[] = {
        {"a plain ZPixmap", [](X11Header&) {}, FLT_SUCCESS},
        {"header_size 300", [](X11Header& h) { h.header_size = 300; }, FLT_SUCCESS},
        {"header_size 99", [](X11Header& h) { h.header_size = 99; }, FLT_ERR_BAD_FORMAT},
        {"file_version 6", [](X11Header& h) { h.file_version = 6; }, FLT_ERR_BAD_FORMAT},
        {"bytes_per_line 0", [](X11Header& h) { h.bytes_per_line = 0; }, FLT_ERR_BAD_FORMAT},
        {"pixmap_width 0", [](X11Header& h) { h.pixmap_width = 0; }, FLT_ERR_BAD_FORMAT},
        {"pixmap_height 0", [](X11Header& h) { h.pixmap_height = 0; }, FLT_ERR_BAD_FORMAT},
        {"ncolors 256", [](X11Header& h) { h.ncolors = 256; }, FLT_SUCCESS},
        {"ncolors 257", [](X11Header& h) { h.ncolors = 257; }, FLT_ERR_BAD_FORMAT},
        {"ncolors 1024 at depth 30, a 10-bit screen's", [](X11Header& h) { h.ncolors = 1024; h.pixmap_depth = 30; }, FLT_SUCCESS},
        {"bitmap_pad 8", [](X11Header& h) { h.bitmap_pad = 8; }, FLT_SUCCESS},
        {"bitmap_pad 16", [](X11Header& h) { h.bitmap_pad = 16; }, FLT_SUCCESS},
        {"bitmap_pad 24", [](X11Header& h) { h.bitmap_pad = 24; }, FLT_ERR_BAD_FORMAT},
        {"XYBitmap", [](X11Header& h) { h.pixmap_format = 0; }, FLT_SUCCESS},
        {"XYPixmap", [](X11Header& h) { h.pixmap_format = 1; }, FLT_SUCCESS},
        {"pixmap_format 3", [](X11Header& h) { h.pixmap_format = 3; }, FLT_ERR_BAD_FORMAT},
        {"depth and unit unchecked", [](X11Header& h) { h.pixmap_depth = 99; h.bitmap_unit = 7; h.visual_class = 77; }, FLT_SUCCESS},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, so changes don't pile up.
        X11Header h = x11Header(16, 4, 8, 8);
        c.change(h);
        Bytes raw = x11HeaderBytes(h);
        EXPECT_EQ(xwdValidateHeader(XWD_X11, raw.data()), c.want) << c.what;
        // Validation swaps the header in place, and this holds for rejected headers too: a caller
        // must not swap it again after a failure.
        EXPECT_EQ(std::memcmp(raw.data(), &h, sizeof h), 0) << c.what << ": left in memory order";
    }
}

TEST_F(Headers, X10Validation) {
    // Signed fields show which checks have a lower bound: -1 planes and -3 colours pass because
    // only too large a value is refused, but a height of -5 fails like a zero size.
    struct Case { const char* what; void (*change)(X10Header&); int32_t want; } cases[] = {
        {"a plain ZFormat", [](X10Header&) {}, FLT_SUCCESS},
        {"header_size 39", [](X10Header& h) { h.header_size = 39; }, FLT_ERR_BAD_FORMAT},
        {"file_version 7", [](X10Header& h) { h.file_version = 7; }, FLT_ERR_BAD_FORMAT},
        {"display_planes 9", [](X10Header& h) { h.display_planes = 9; }, FLT_ERR_BAD_FORMAT},
        {"display_planes -1 (signed)", [](X10Header& h) { h.display_planes = -1; }, FLT_SUCCESS},
        {"pixmap_width 0", [](X10Header& h) { h.pixmap_width = 0; }, FLT_ERR_BAD_FORMAT},
        {"pixmap_height -5", [](X10Header& h) { h.pixmap_height = -5; }, FLT_ERR_BAD_FORMAT},
        {"window_ncolors 257", [](X10Header& h) { h.window_ncolors = 257; }, FLT_ERR_BAD_FORMAT},
        {"window_ncolors -3 (signed)", [](X10Header& h) { h.window_ncolors = -3; }, FLT_SUCCESS},
        {"XYFormat", [](X10Header& h) { h.pixmap_format = 0; }, FLT_SUCCESS},
        {"pixmap_format 2", [](X10Header& h) { h.pixmap_format = 2; }, FLT_ERR_BAD_FORMAT},
        {"display_type unchecked", [](X10Header& h) { h.display_type = 99; }, FLT_SUCCESS},
    };
    for (const Case& c : cases) {
        X10Header h = x10Header(16, 4, 8, 1);
        c.change(h);
        Bytes raw = x10HeaderBytes(h);
        EXPECT_EQ(xwdValidateHeader(XWD_X10, raw.data()), c.want) << c.what;
        EXPECT_EQ(std::memcmp(raw.data(), &h, sizeof h), 0) << c.what << ": left in memory order";
    }
}

}  // namespace
