// The reference host: file names reach the disk as the bytes given, whether
// or not they are UTF-8, and a name that cannot be carried (a NUL inside) is
// refused rather than cut short; depth-24 rows are sized by what the file
// stores, not only by what the probe's sizes suggest.
#include "quantise.h"
#include "test_support.h"

#include <filesystem>
#include <random>
#include <set>

using namespace xwdtest;

namespace {

class HostNames : public KernelClean {};

TEST_F(HostNames, NameWithNulIsRefusedAndCreatesNothing) {
    namespace fs = std::filesystem;
    const std::string folder = tempPath("nul-names");
    fs::create_directories(folder);
    std::u16string wide = u"left over";
    const std::string name = folder + std::string("/cut\0off.xwd", 12);
    EXPECT_FALSE(host::utf16(name, &wide));
    EXPECT_TRUE(wide.empty());
    host::Image image;
    image.allocate(2, 2, 24);
    EXPECT_EQ(host::save(filter(), name, image, 24, FLT_FORMAT_X11), FLT_ERR_FILE_CREATE);
    FilterInfo info = {};
    EXPECT_EQ(host::probe(filter(), name, &info), FLT_ERR_FILE_OPEN);
    EXPECT_TRUE(fs::is_empty(folder));
}

#if !defined(_WIN32)
TEST_F(HostNames, ByteNamesAreSavedProbedAndLoadedUnchanged) {
    namespace fs = std::filesystem;
    const std::string folder = tempPath("host-byte-names");
    fs::create_directories(folder);
    const std::string names[] = {folder + "/caf\xE9.xwd", folder + "/\xFF\xC3(-\xF0\x9F\x98.xwd"};
    host::Image image;
    image.allocate(4, 2, 24);
    image.setPixel(1, 1, 0x123456);
    for (const std::string& name : names) {
        ASSERT_EQ(host::save(filter(), name, image, 24, FLT_FORMAT_X11), FLT_SUCCESS) << name;
        FilterInfo info = {};
        EXPECT_EQ(host::probe(filter(), name, &info), FLT_SUCCESS);
        host::Image loaded;
        ASSERT_EQ(host::load(filter(), name, &loaded), FLT_SUCCESS);
        EXPECT_EQ(loaded.rgb(1, 1), 0x123456u);
    }
    std::set<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) found.insert(entry.path().string());
    EXPECT_EQ(found, std::set<std::string>(std::begin(names), std::end(names)));
    fs::remove_all(folder);
}
#endif

// Rows of one to three 24-bit pixels padded to 32 bits hold 4 bytes a pixel,
// as 32-bit rows do: the host sizes both as 32-bit rows, and the filter
// delivers both so.
TEST_F(HostNames, DepthTwentyFourRowsOfEveryWidthLoadTheirColours) {
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456};
    for (uint32_t bits : {24u, 32u})
        for (uint32_t width = 1; width <= 4; ++width) {
            X11Header h = x11Header(width, 1, 24, bits);
            Bytes pixels(h.bytes_per_line, 0);
            for (uint32_t x = 0; x < width; ++x)  // MSBFirst: the value's bytes from the top
                for (uint32_t b = 0; b < bits / 8; ++b)
                    pixels[x * (bits / 8) + b] = static_cast<uint8_t>(colours[x] >> (8 * (bits / 8 - 1 - b)));
            std::string path = tempPath("rows24.xwd");
            writeFile(path, x11File(h, Bytes(), pixels));
            host::Image image;
            ASSERT_EQ(host::load(filter(), path, &image), FLT_SUCCESS);
            for (uint32_t x = 0; x < width; ++x)
                EXPECT_EQ(image.rgb(static_cast<int32_t>(x), 0), colours[x]) << bits << " bits, width " << width;
        }
}

// 16-bit pixels are decoded by the depth the probe gives: 5-6-5 at depth
// 16, 5-5-5 at depth 15, in host::Image as in the row decoder xwdconv uses.
TEST_F(HostNames, SixteenBitPixelsFollowTheirDepth) {
    struct Case {
        uint32_t depth, red, green, blue;
    } cases[] = {{16, 0xF800, 0x07E0, 0x001F}, {15, 0x7C00, 0x03E0, 0x001F}};
    for (const Case& c : cases) {
        X11Header h = x11Header(3, 1, c.depth, 16);
        h.red_mask = c.red;
        h.green_mask = c.green;
        h.blue_mask = c.blue;
        Bytes pixels(h.bytes_per_line, 0);
        const uint32_t stored[] = {c.red, c.green, c.blue};
        for (int x = 0; x < 3; ++x) {  // MSBFirst
            pixels[2 * x] = static_cast<uint8_t>(stored[x] >> 8);
            pixels[2 * x + 1] = static_cast<uint8_t>(stored[x]);
        }
        std::string path = tempPath("depth16.xwd");
        writeFile(path, x11File(h, Bytes(), pixels));
        host::Image image;
        ASSERT_EQ(host::load(filter(), path, &image), FLT_SUCCESS);
        host::RowDecoder decoder(image.bitsPerPixel, static_cast<int32_t>(c.depth), image.palette);
        uint32_t decoded[3];
        decoder.decode(image.row(0), 3, decoded);
        const uint32_t want[] = {0xFF0000, 0x00FF00, 0x0000FF};
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(image.rgb(x, 0), want[x]) << "depth " << c.depth << ", pixel " << x;
            EXPECT_EQ(decoded[x], want[x]) << "depth " << c.depth << ", pixel " << x;
        }
    }
}

// A palette image that came without a palette shows its indexes as an even
// grey ramp; indexes past a palette are black.
TEST(RowDecoder, PaletteImagesWithoutAPaletteAreAGreyRamp) {
    KernelPaletteStore none = {};
    host::RowDecoder ramp(4, 4, none);
    const uint8_t row[] = {0x0F, 0x80};
    uint32_t out[4];
    ramp.decode(row, 4, out);
    EXPECT_EQ(out[0], 0x000000u);
    EXPECT_EQ(out[1], 0xFFFFFFu);
    EXPECT_EQ(out[2], 0x888888u);
    EXPECT_EQ(out[3], 0x000000u);
    KernelPaletteStore two = {};
    two.size = 2;
    two.colors[1] = ColorQuad{0x30, 0x20, 0x10, 0};
    host::RowDecoder palette(8, 8, two);
    const uint8_t indexes[] = {1, 2};
    palette.decode(indexes, 2, out);
    EXPECT_EQ(out[0], 0x102030u);
    EXPECT_EQ(out[1], 0x000000u);
}

// A palette image's indexes one byte each, at every index width.
TEST(RowDecoder, IndexesComeOutOneAByte) {
    KernelPaletteStore none = {};
    const uint8_t row[] = {0xA5, 0x3C};
    struct Case {
        int32_t bits;
        std::vector<uint8_t> want;
    } cases[] = {
        {1, {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1}},
        {4, {0xA, 0x5, 0x3}},
        {8, {0xA5, 0x3C}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.want.size(), 0xEE);
        host::RowDecoder(c.bits, c.bits, none).decodeIndexes(row, static_cast<int32_t>(c.want.size()), out.data());
        EXPECT_EQ(out, c.want) << c.bits << " bits";
    }
}

// The nearest-colour look-up against a search of every entry, lowest index
// among equals, for the kernel's fixed palettes and a palette with repeated
// and clustered entries, on random colours and the edges of the cube.
TEST(Quantise, NearestColourIsWhatASearchOfEveryEntryGives) {
    auto search = [](const ColorQuad* palette, int32_t count, uint32_t rgb) {
        uint32_t best = 0, bestDistance = UINT32_MAX;
        for (int32_t i = 0; i < count; ++i) {
            int dr = static_cast<int>((rgb >> 16) & 0xFF) - palette[i].red;
            int dg = static_cast<int>((rgb >> 8) & 0xFF) - palette[i].green;
            int db = static_cast<int>(rgb & 0xFF) - palette[i].blue;
            uint32_t d = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
            if (d < bestDistance) { bestDistance = d; best = static_cast<uint32_t>(i); }
        }
        return best;
    };
    std::vector<std::vector<ColorQuad>> palettes;
    for (int32_t bits = 1; bits <= 8; ++bits) {
        PaletteHandle fixed = kernelFixedPalette(bits);
        ASSERT_NE(fixed, nullptr);
        palettes.emplace_back(kernelPaletteColors(fixed), kernelPaletteColors(fixed) + kernelPaletteSize(fixed));
        kernelFreePalette(fixed, __LINE__, "test");
    }
    std::mt19937 rng(5);
    std::vector<ColorQuad> clustered;
    for (int i = 0; i < 200; ++i) {
        uint8_t v = static_cast<uint8_t>(rng() % 24 + 100);
        clustered.push_back(ColorQuad{v, static_cast<uint8_t>(rng() % 256), v, 0});
    }
    clustered.push_back(clustered[3]);  // an equal pair: the lower index wins
    palettes.push_back(clustered);
    std::vector<uint32_t> colours;
    for (int i = 0; i < 20000; ++i) colours.push_back(rng() & 0xFFFFFF);
    for (uint32_t r : {0u, 7u, 8u, 127u, 128u, 255u})
        for (uint32_t g : {0u, 36u, 255u})
            for (uint32_t b : {0u, 85u, 170u, 255u}) colours.push_back(r << 16 | g << 8 | b);
    for (const std::vector<ColorQuad>& palette : palettes) {
        host::NearestColour nearest(palette.data(), static_cast<int32_t>(palette.size()));
        for (uint32_t c : colours)
            ASSERT_EQ(nearest.nearest(c), search(palette.data(), static_cast<int32_t>(palette.size()), c))
                << palette.size() << " entries, colour " << std::hex << c;
    }
}

TEST(Quantise, ColourIndexKeepsFirstSeenOrderUpToItsLimit) {
    host::ColourIndex index(3);
    const uint32_t seen[] = {0xFFFFFF, 0, 0xFFFFFF, 0x123456};
    const int32_t expected[] = {0, 1, 0, 2};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(index.insert(seen[k]), expected[k]);
    EXPECT_EQ(index.insert(0x654321), -1);
    EXPECT_EQ(index.insert(0), 1);
    EXPECT_EQ(index.find(0x123456), 2);
    EXPECT_EQ(index.find(0x654321), -1);
    EXPECT_EQ(index.colours(), (std::vector<uint32_t>{0xFFFFFF, 0, 0x123456}));
}

}  // namespace
