// The checks a plug-in makes before the filter reads a file: the first
// bytes the filter takes for a header (big-endian only), and the file's
// size against the picture its header claims.

#include "xwd_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using xwdplugins::fileCanHoldPicture;
using xwdplugins::hasXwdSignature;

// Feeds hand-made inputs to the two checks a plug-in runs before loading: the signature test on
// leading bytes, and the size test on a probe result against the file's length. Both tests walk a
// table whose cases sit on either side of each limit, and print the case's name when one fails.
// This helper lays out two 32-bit fields in either byte order; big-endian, 100 becomes 0, 0, 0,
// 100.
std::vector<uint8_t> firstBytes(uint32_t headerSize, uint32_t version, bool bigEndian) {
    std::vector<uint8_t> bytes;
    for (uint32_t field : {headerSize, version})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(field >> (bigEndian ? 24 - 8 * i : 8 * i)));
    return bytes;
}

TEST(XwdChecks, SignatureIsWhatTheFilterReads) {
    std::vector<uint8_t> seven = firstBytes(100, 7, true);
    // Drops the byte that holds the version's 7, so the check must go by the length it is given
    // and not read an eighth byte.
    seven.pop_back();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool claimed;
    } cases[] = {
        {"X11", firstBytes(100, 7, true), true},
        {"X11 with a window name", firstBytes(113, 7, true), true},
        {"X10", firstBytes(40, 6, true), true},
        {"X11 header too small for its fields", firstBytes(99, 7, true), false},
        {"X10 header too small for its fields", firstBytes(39, 6, true), false},
        {"X11 stored little-endian", firstBytes(100, 7, false), false},
        {"X10 stored little-endian", firstBytes(40, 6, false), false},
        {"another version", firstBytes(100, 5, true), false},
        {"PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, false},
        {"seven bytes", seven, false},
    };
    for (const Case& c : cases) EXPECT_EQ(hasXwdSignature(c.bytes.data(), c.bytes.size()), c.claimed) << c.what;
}

// Zeroes the whole record first, so fields a case does not set have a known value.
FilterInfo probeOf(int32_t width, int32_t height, int32_t imageSize) {
    FilterInfo info;
    std::memset(&info, 0, sizeof info);
    info.width = width;
    info.height = height;
    info.imageSize = imageSize;
    return info;
}

// A stated image size decides when there is one: 10 x 10 with 300 needs 300 bytes. With 0, one bit
// per pixel is the least accepted, so 64 x 64 needs 4096 / 8 = 512. INT32_MIN stands for
// 2147483648 read as unsigned; a single pixel would fit in 4096 bytes, so only the image size can
// refuse that case.
TEST(XwdChecks, FileMustHoldThePictureItsHeaderClaims) {
    struct Case {
        const char* what;
        FilterInfo info;
        uint64_t fileBytes;
        bool holds;
    } cases[] = {
        {"image bytes all there", probeOf(10, 10, 300), 400, true},
        {"exactly the image bytes", probeOf(10, 10, 300), 300, true},
        {"image bytes cut short", probeOf(10, 10, 300), 299, false},
        {"a bit per pixel at least", probeOf(64, 64, 0), 512, true},
        {"fewer bytes than the pixels' bits", probeOf(64, 64, 0), 511, false},
        {"65535 x 65535 from a few bytes", probeOf(65535, 65535, 0), 4096, false},
        {"image size past 2^31, stored as 32 bits", probeOf(1, 1, INT32_MIN), 4096, false},
    };
    for (const Case& c : cases) EXPECT_EQ(fileCanHoldPicture(c.info, c.fileBytes), c.holds) << c.what;
}

}  // namespace
