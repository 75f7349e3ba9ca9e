/*
 * Builds the inputs that tests feed to the filter and checks the kernel's bookkeeping around each
 * test. Headers are filled in as ordinary structs, turned into big-endian bytes, joined with
 * colormap and pixel bytes, and written under one per-process folder, from which the host loads
 * them. The fixture looks for bad frees before and after a test and for leftover blocks and
 * palettes after it, while a global environment collects bad frees that no later fixture test
 * picked up.
 */
#include "test_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace xwdtest {

const host::Filter& filter() { return host::sharedFilter(); }

// The static is initialised by the first call, even when several threads arrive together, so all
// callers share one folder. Two random numbers in the name keep test processes running side by
// side apart.
static std::string tempFolder() {
    static std::string folder = [] {
        std::random_device seed;
        std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  ("xwd_tests_" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(p);
        return p.string();
    }();
    return folder;
}

std::string tempPath(const std::string& name) { return tempFolder() + "/" + name; }

void writeFile(const std::string& path, const Bytes& bytes) {
    // Truncating matters when a path is reused: a shorter file would otherwise keep the tail of
    // the longer one before it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::u16string wide(const std::string& path) { return host::utf16(path); }

// Takes the kernel's record of bad frees, one failure for each kept.
static void expectNoBadFrees(const char* when) {
    KernelBadFree bad[16];
    int32_t n = kernelTestTakeBadFrees(bad, 16);
    // Stops at 16 even when n is larger, to stay inside the array; the check after the loop still
    // reports n itself.
    for (int32_t i = 0; i < n && i < 16; ++i)
        ADD_FAILURE() << kernelTestBadFreeText(bad[i].kind) << " (" << bad[i].address << ") at " << bad[i].tag
                      << ":" << bad[i].line << ", " << when;
    EXPECT_EQ(n, 0) << "bad frees " << when;
}

// Tests that do not use the fixture are covered once the run ends.
class BadFreesAtExit : public ::testing::Environment {
public:
    void TearDown() override { expectNoBadFrees("in tests outside the clean-kernel fixture"); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object and deletes it.
static ::testing::Environment* const badFreesAtExit = ::testing::AddGlobalTestEnvironment(new BadFreesAtExit);

void KernelClean::SetUp() {
    // Taken before the reset and before the test body, so an earlier test's bad frees are not
    // blamed on this one.
    expectNoBadFrees("before this test, left by a test outside the clean-kernel fixture");
    kernelTestReset();
}

void KernelClean::TearDown() {
    // The checks below run after this reset, so they rely on it leaving the records of bad frees,
    // live blocks and palettes in place.
    kernelTestReset();
    expectNoBadFrees("during the test");
    KernelLiveBlock live[16];
    int32_t n = kernelTestListBlocks(live, 16);
    for (int32_t i = 0; i < n && i < 16; ++i)
        ADD_FAILURE() << "live block " << live[i].bytes << " bytes from " << live[i].tag << ":" << live[i].line;
    EXPECT_EQ(n, 0) << "live blocks after the test";
    EXPECT_EQ(kernelTestLivePalettes(), 0) << "live palettes after the test";
}

void putBe32(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Only the low 16 bits are written: 0x12345 gives 0x23 0x45.
void putBe16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Overwrites four bytes in place and never grows the buffer, so offset + 4 must not exceed its
// size.
void setBe32(Bytes& out, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

X11Header x11Header(uint32_t width, uint32_t height, uint32_t depth, uint32_t bitsPerPixel) {
    X11Header h;
    // Fields not assigned below stay zero.
    std::memset(&h, 0, sizeof h);
    h.header_size = 100;
    h.file_version = 7;
    h.pixmap_format = XWD_Z_PIXMAP;
    h.pixmap_depth = depth;
    h.pixmap_width = width;
    h.pixmap_height = height;
    h.byte_order = XWD_MSB_FIRST;
    h.bitmap_unit = 32;
    h.bitmap_bit_order = XWD_MSB_FIRST;
    h.bitmap_pad = 32;
    h.bits_per_pixel = bitsPerPixel;
    // Computed once from the arguments. A test that later changes the format, width or bits per
    // pixel has to set the row size itself.
    h.bytes_per_line = static_cast<uint32_t>(host::paddedRowBytes(static_cast<int32_t>(width), static_cast<int32_t>(bitsPerPixel)));
    h.visual_class = depth > 8 ? XWD_TRUE_COLOR : XWD_PSEUDO_COLOR;
    // Other depths above 8 are marked true colour with zero masks, so a test that needs masks
    // there must fill them in.
    if (depth == 24) {
        h.red_mask = 0xFF0000;
        h.green_mask = 0xFF00;
        h.blue_mask = 0xFF;
    }
    h.bits_per_rgb = 8;
    h.window_width = width;
    h.window_height = height;
    return h;
}

X10Header x10Header(int32_t width, int32_t height, int32_t planes, int32_t format) {
    X10Header h;
    std::memset(&h, 0, sizeof h);
    h.header_size = 40;
    h.file_version = 6;
    h.display_type = planes == 1 ? 1 : 3;
    h.display_planes = planes;
    h.pixmap_format = format;
    h.pixmap_width = width;
    h.pixmap_height = height;
    // The window fields are 16 bits wide, so a size above 32767 survives only in the pixmap
    // fields.
    h.window_width = static_cast<int16_t>(width);
    h.window_height = static_cast<int16_t>(height);
    return h;
}

Bytes x11HeaderBytes(const X11Header& h) {
    Bytes out;
    // Relies on the struct being 25 consecutive 32-bit fields without padding, in file order: 25 *
    // 4 = 100 bytes.
    const uint32_t* fields = reinterpret_cast<const uint32_t*>(&h);
    for (int i = 0; i < 25; ++i) putBe32(out, fields[i]);
    return out;
}

// Written field by field because the widths differ: seven 32-bit fields and six 16-bit ones, 28 +
// 12 = 40 bytes.
Bytes x10HeaderBytes(const X10Header& h) {
    Bytes out;
    putBe32(out, h.header_size);
    putBe32(out, h.file_version);
    putBe32(out, static_cast<uint32_t>(h.display_type));
    putBe32(out, static_cast<uint32_t>(h.display_planes));
    putBe32(out, static_cast<uint32_t>(h.pixmap_format));
    putBe32(out, static_cast<uint32_t>(h.pixmap_width));
    putBe32(out, static_cast<uint32_t>(h.pixmap_height));
    for (int16_t v : {h.window_width, h.window_height, h.window_x, h.window_y, h.window_bdrwidth, h.window_ncolors})
        putBe16(out, static_cast<uint16_t>(v));
    return out;
}

static Bytes withHeaderPadding(Bytes header, uint32_t headerSize) {
    // Only ever grows the header. A header_size of 104 adds four zero bytes to an X11 header,
    // while one of 20 still writes all 100, so tests can store a size that is too small.
    if (headerSize > header.size()) header.resize(headerSize, 0);
    return header;
}

// The colormap and pixels are not compared with the header, so a test can build a file that is
// short or contradicts itself.
Bytes x11File(const X11Header& h, const Bytes& colormap, const Bytes& pixels) {
    return concat({withHeaderPadding(x11HeaderBytes(h), h.header_size), colormap, pixels});
}

Bytes x10File(const X10Header& h, const Bytes& colormap, const Bytes& pixels) {
    return concat({withHeaderPadding(x10HeaderBytes(h), h.header_size), colormap, pixels});
}

// Twelve bytes: four for the pixel, two for each colour, then two single bytes.
Bytes x11Entry(uint32_t pixel, uint16_t r, uint16_t g, uint16_t b) {
    Bytes out;
    putBe32(out, pixel);
    putBe16(out, r);
    putBe16(out, g);
    putBe16(out, b);
    out.push_back(7);
    out.push_back(0);
    return out;
}

Bytes x10Entry(uint16_t pixel, uint16_t r, uint16_t g, uint16_t b) {
    Bytes out;
    putBe16(out, pixel);
    putBe16(out, r);
    putBe16(out, g);
    putBe16(out, b);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

int32_t loadBytes(const Bytes& bytes, host::Image* image, host::LoadLog* log, const host::LoadOptions& options) {
    // Every call reuses this one path, so calls must not overlap; concurrent tests need paths of
    // their own.
    std::string path = tempPath("load.xwd");
    writeFile(path, bytes);
    return host::load(filter(), path, image, log, options);
}

// The count is not checked against the row's length. Passing less than the full row leaves its
// padding out of a comparison.
Bytes rowBytes(const host::Image& image, int32_t y, size_t count) {
    const uint8_t* r = image.row(y);
    return Bytes(r, r + count);
}

}  // namespace xwdtest
