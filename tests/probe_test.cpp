// The probe, fltInfo, through the host the way a real host calls it.
#include "test_support.h"

#include <cstring>

using namespace xwdtest;

namespace {

// Writes small header-only files to a temporary path and probes them through the host, checking
// both the status and the bytes left in the info block. Every probe starts from a block filled
// with 0xAB, so a field the filter did not write still shows the pattern, and a failed probe can
// be checked by comparing the whole block with untouched(). Success cases check the reported
// fields. Failure cases pair the status with that comparison, and the size and depth cases also
// run a load to show that both paths refuse the same headers.
class Probe : public KernelClean {
protected:
    // Probes `bytes` as a file; info starts filled with 0xAB.
    int32_t probeBytes(const Bytes& bytes, FilterInfo* info) {
        std::string path = tempPath("probe.xwd");
        writeFile(path, bytes);
        // The fill replaces whatever the caller had in info, so callers may pass it uninitialised;
        // it must use the same byte as untouched() or the comparisons fail.
        std::memset(info, 0xAB, sizeof *info);
        return host::probe(filter(), path, info);
    }
    static FilterInfo untouched() {
        FilterInfo info;
        std::memset(&info, 0xAB, sizeof info);
        return info;
    }
};

// Reads up to the first zero unit, so call it only after a successful probe: the 0xAB fill
// contains no terminator.
std::u16string compressionOf(const FilterInfo& info) {
    return std::u16string(reinterpret_cast<const char16_t*>(info.compression));
}

TEST_F(Probe, ReportsX11) {
    X11Header h = x11Header(10, 10, 24, 32);
    h.bytes_per_line = 40;
    FilterInfo info;
    ASSERT_EQ(probeBytes(x11File(h, {}, {}), &info), FLT_SUCCESS);
    EXPECT_EQ(info.format, 133);
    EXPECT_EQ(info.width, 10);
    EXPECT_EQ(info.height, 10);
    EXPECT_EQ(info.bitsPerPixel, 24);
    // 40 bytes a row times 10 rows.
    EXPECT_EQ(info.imageSize, 400);
    EXPECT_EQ(compressionOf(info), u"None");
    EXPECT_EQ(info.fixedOne1, 1);
    EXPECT_EQ(info.fixedOne2, 1);
    // The host's own spans stay as they were.
    FilterInfo before = untouched();
    EXPECT_EQ(std::memcmp(info.hostOwned0, before.hostOwned0, sizeof info.hostOwned0), 0);
    EXPECT_EQ(std::memcmp(info.hostOwned1, before.hostOwned1, sizeof info.hostOwned1), 0);
    EXPECT_EQ(std::memcmp(info.hostOwned2, before.hostOwned2, sizeof info.hostOwned2), 0);
    // The row's pixel size differs from the depth of 24: 40 bytes are 320 bits, over 10 pixels 32
    // each.
    EXPECT_EQ(host::rowBitsFromInfo(info), 32);
}

TEST_F(Probe, ReportsX10WithRowsPaddedTo32Bits) {
    FilterInfo info;
    ASSERT_EQ(probeBytes(x10File(x10Header(33, 5, 1, 1), {}, {}), &info), FLT_SUCCESS);
    EXPECT_EQ(info.format, 132);
    EXPECT_EQ(info.width, 33);
    EXPECT_EQ(info.height, 5);
    EXPECT_EQ(info.bitsPerPixel, 1);
    // 33 one-bit pixels round up to 64 bits, which is 8 bytes a row.
    EXPECT_EQ(info.imageSize, 8 * 5);
    EXPECT_EQ(compressionOf(info), u"None");
}

TEST_F(Probe, DoesNotValidate) {
    X11Header h = x11Header(3, 4, 8, 8);
    h.bitmap_pad = 24;  // a load would refuse it
    h.ncolors = 300;
    FilterInfo info;
    EXPECT_EQ(probeBytes(x11File(h, {}, {}), &info), FLT_SUCCESS);
    EXPECT_EQ(info.width, 3);
}

TEST_F(Probe, RefusesTheSizesAndDepthsTheLoadRefuses) {
    struct Case { const char* what; uint32_t width, height, depth; int32_t want; } cases[] = {
        {"width 0", 0, 4, 8, FLT_ERR_BAD_FORMAT},
        {"width negative as signed", 0xFFFFFFFFu, 4, 8, FLT_ERR_BAD_FORMAT},
        {"height 2^31", 4, 0x80000000u, 8, FLT_ERR_BAD_FORMAT},
        {"depth 0", 4, 4, 0, FLT_ERR_BAD_FORMAT},
        {"depth 33", 4, 4, 33, FLT_ERR_BAD_FORMAT},
        {"depth 32, the largest", 4, 4, 32, FLT_SUCCESS},
        {"width 2^31 - 1", 0x7FFFFFFFu, 1, 1, FLT_SUCCESS},
    };
    for (const Case& c : cases) {
        X11Header h = x11Header(4, 4, 8, 8);
        // Only these three fields change, so bytes_per_line stays as set for 4 pixels; the widest
        // case therefore also shows that the probe accepts rows too short for the width.
        h.pixmap_width = c.width;
        h.pixmap_height = c.height;
        h.pixmap_depth = c.depth;
        FilterInfo info = untouched();
        FilterInfo before = info;
        ASSERT_EQ(probeBytes(x11File(h, {}, {}), &info), c.want) << c.what;
        if (c.want != FLT_SUCCESS) {
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.what;
            // The 64 data bytes keep a load that wrongly accepts the header from failing merely
            // because nothing follows it.
            Bytes file = x11File(h, {}, Bytes(64, 0));
            host::Image image;
            host::LoadOptions options;  // the load alone refuses them too
            options.probeFirst = false;
            // With no probe to size the bitmap, the host needs these values by hand.
            options.width = options.height = 2;
            options.rowBits = 8;
            EXPECT_EQ(loadBytes(file, &image, nullptr, options), FLT_ERR_BAD_FORMAT) << c.what;
        } else {
            EXPECT_EQ(info.width, static_cast<int32_t>(c.width)) << c.what;
            EXPECT_EQ(info.bitsPerPixel, static_cast<int32_t>(c.depth)) << c.what;
        }
    }
}

TEST_F(Probe, FailuresLeaveTheInfoUntouched) {
    Bytes x11 = x11File(x11Header(4, 4, 8, 8), {}, {});
    // Twelve bytes are enough for the signature check, so the status is a bad format and not a
    // short read.
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    struct Case { const char* what; Bytes bytes; int32_t want; } cases[] = {
        {"7 bytes", Bytes(x11.begin(), x11.begin() + 7), FLT_ERR_FILE_READ},
        {"X11 signature, header cut at 60", Bytes(x11.begin(), x11.begin() + 60), FLT_ERR_FILE_READ},
        {"X10 signature, header cut at 39", Bytes(x11.begin(), x11.begin() + 8) , FLT_ERR_FILE_READ},
        {"a PNG", png, FLT_ERR_BAD_FORMAT},
    };
    // Replaces the table's placeholder, then cuts the 40-byte header one byte short.
    cases[2].bytes = x10File(x10Header(4, 4, 8, 1), {}, {});
    cases[2].bytes.resize(39);
    FilterInfo before = untouched();
    for (const Case& c : cases) {
        FilterInfo info;
        EXPECT_EQ(probeBytes(c.bytes, &info), c.want) << c.what;
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.what;
    }
}

TEST_F(Probe, NotXwdStopsAfterTheSignature) {
    FilterInfo info;
    ASSERT_EQ(probeBytes(Bytes(200, 0x41), &info), FLT_ERR_BAD_FORMAT);
    KernelFileCounts counts;
    kernelTestFileCounts(&counts);
    // Both reads belong to the signature; a third would mean the header was fetched before the
    // signature was judged.
    EXPECT_EQ(counts.reads, 2);
}

TEST_F(Probe, ScratchFailureIsNoMemoryAndLeavesTheInfoUntouched) {
    Bytes file = x11File(x11Header(4, 4, 8, 8), {}, {});
    for (const Bytes& bytes : {file, x10File(x10Header(4, 4, 8, 1), {}, {})}) {
        std::string path = tempPath("probe.xwd");
        writeFile(path, bytes);
        FilterInfo info = untouched(), before = untouched();
        // Armed after the file is written and again for each format, so the failure falls on the
        // probe's own first allocation; probeBytes leaves no place for this step.
        kernelTestFailAllocation(1);
        EXPECT_EQ(host::probe(filter(), path, &info), FLT_ERR_NO_MEMORY);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    }
}

}  // namespace
