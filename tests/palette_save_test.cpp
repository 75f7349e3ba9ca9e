// Saves to 1, 4 and 8 bits of pictures with more or fewer colours than the
// depth holds, at the host's conversion (convertImage): colours that fit
// are kept exactly, grey pictures get grey palettes, a palette made for the
// picture reaches a quality floor, and dithering keeps the colour of areas
// where the nearest colour keeps each pixel's.
#include "host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using Pixels = std::function<uint32_t(int32_t x, int32_t y)>;

host::Image pictureOf(int32_t width, int32_t height, const Pixels& pixel) {
    host::Image image;
    image.allocate(width, height, 24);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) image.setPixel(x, y, pixel(x, y));
    return image;
}

int channel(uint32_t rgb, int c) { return static_cast<int>((rgb >> (16 - 8 * c)) & 0xFF); }

double psnr(const host::Image& a, const host::Image& b) {
    double squares = 0;
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) {
                double d = channel(a.rgb(x, y), c) - channel(b.rgb(x, y), c);
                squares += d * d;
            }
    double mse = squares / (3.0 * a.width * a.height);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

// How far the means of `a` and `b` over blocks of `side` x `side` are
// apart, on average over the blocks and channels: what the eye sees from a
// step back.
double blockMeanError(const host::Image& a, const host::Image& b, int32_t side) {
    double total = 0;
    int blocks = 0;
    for (int32_t by = 0; by + side <= a.height; by += side)
        for (int32_t bx = 0; bx + side <= a.width; bx += side)
            for (int c = 0; c < 3; ++c, ++blocks) {
                double sum = 0;
                for (int32_t y = by; y < by + side; ++y)
                    for (int32_t x = bx; x < bx + side; ++x) sum += channel(a.rgb(x, y), c) - channel(b.rgb(x, y), c);
                total += std::fabs(sum) / (side * side);
            }
    return total / blocks;
}

const host::Dither kBoth[] = {host::Dither::FloydSteinberg, host::Dither::None};

// A smooth picture of many colours, as a photograph's areas are.
uint32_t smooth(int32_t x, int32_t y) {
    uint32_t r = static_cast<uint32_t>(60 + x * 2), g = static_cast<uint32_t>(50 + y * 2);
    uint32_t b = static_cast<uint32_t>(128 + 60 * std::sin((x + y) / 9.0));
    return r << 16 | g << 8 | b;
}

TEST(PaletteSave, ColoursThatFitAreKeptExactly) {
    const struct {
        int32_t bits;
        uint32_t colours;
    } cases[] = {{1, 2}, {4, 16}, {8, 256}};
    std::mt19937 rng(3);
    for (const auto& c : cases) {
        std::vector<uint32_t> palette;
        for (uint32_t i = 0; i < c.colours; ++i) palette.push_back(rng() & 0xFFFFFF);
        host::Image source =
            pictureOf(40, 30, [&](int32_t x, int32_t y) { return palette[(x * 7 + y * 3) % c.colours]; });
        for (host::Dither dither : kBoth) {
            host::Image saved = host::convertImage(source, c.bits, dither);
            EXPECT_EQ(psnr(source, saved), INFINITY) << c.bits << " bits";
        }
    }
}

TEST(PaletteSave, GreyPicturesGetGreyPalettes) {
    host::Image ramp = pictureOf(256, 8, [](int32_t x, int32_t) { return static_cast<uint32_t>(x) * 0x010101u; });
    for (int32_t bits : {1, 4}) {
        for (host::Dither dither : kBoth) {
            host::Image saved = host::convertImage(ramp, bits, dither);
            int lightest = 0, darkest = 255;
            for (int32_t i = 0; i < (1 << bits); ++i) {
                const ColorQuad& q = saved.palette.colors[i];
                EXPECT_TRUE(q.red == q.green && q.green == q.blue) << bits << " bits, entry " << i;
                lightest = std::max<int>(lightest, q.red);
                darkest = std::min<int>(darkest, q.red);
            }
            // The levels span the ramp: black and white at 1 bit, near them at 4.
            EXPECT_LE(darkest, 16) << bits << " bits";
            EXPECT_GE(lightest, 239) << bits << " bits";
        }
    }
    // 256 levels fit 8 bits: the picture is kept exactly.
    EXPECT_EQ(psnr(ramp, host::convertImage(ramp, 8)), INFINITY);
}

// Without dithering each pixel takes its nearest colour, so the picture is
// closest pixel by pixel; with it the areas keep their colour on average.
TEST(PaletteSave, DitheringKeepsAreasWhereTheNearestColourKeepsPixels) {
    host::Image source = pictureOf(64, 64, [](int32_t x, int32_t y) { return smooth(x, y); });
    const struct {
        int32_t bits;
        double nearestFloor;  // PSNR without dithering, dB
        double blockMeanCeiling;  // dithered: blockMeanError over 8 x 8, levels
    } cases[] = {{8, 35, 1}, {4, 24, 5.5}};
    for (const auto& c : cases) {
        host::Image nearest = host::convertImage(source, c.bits, host::Dither::None);
        host::Image dithered = host::convertImage(source, c.bits, host::Dither::FloydSteinberg);
        EXPECT_GE(psnr(source, nearest), c.nearestFloor) << c.bits << " bits";
        EXPECT_GT(psnr(source, nearest), psnr(source, dithered)) << c.bits << " bits";
        EXPECT_LT(blockMeanError(source, dithered, 8), blockMeanError(source, nearest, 8)) << c.bits << " bits";
        EXPECT_LE(blockMeanError(source, dithered, 8), c.blockMeanCeiling) << c.bits << " bits";
    }
}

// One bit of a colour picture is black and white by luminance: a mid-grey
// field dithers to about half white, a dark red one to few white pixels.
TEST(PaletteSave, OneBitIsBlackAndWhiteFromTheLuminance) {
    const struct {
        uint32_t colour;
        double whiteShare;  // the luminance / 255
    } cases[] = {{0x808080, 128 / 255.0}, {0x800000, 38 / 255.0}, {0x00C0FF, 142 / 255.0}};
    for (const auto& c : cases) {
        // Two other colours in a corner, so the picture does not fit 1 bit as is.
        host::Image source = pictureOf(64, 64, [&](int32_t x, int32_t y) {
            return x + y == 0 ? 0x00FF00u : x + y == 1 ? 0x0000FFu : c.colour;
        });
        host::Image saved = host::convertImage(source, 1, host::Dither::FloydSteinberg);
        int white = 0;
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                uint32_t rgb = saved.rgb(x, y);
                ASSERT_TRUE(rgb == 0 || rgb == 0xFFFFFF) << std::hex << rgb;
                white += rgb == 0xFFFFFF;
            }
        EXPECT_NEAR(white / 4096.0, c.whiteShare, 0.03) << std::hex << c.colour;
    }
}

// The conversion works a row at a time; what it makes is what converting
// pixel by pixel makes: indexes copied where they fit, colours packed at 16,
// 24 and 32 bits, and (where a palette is chosen) the same rows again from
// the chosen indexes, so bits past the last pixel are zero. Sources are
// random bytes, the rows' padding included, at odd widths.
TEST(PaletteSave, RowsMatchAPixelByPixelConversion) {
    const struct {
        int32_t bits, depth;
    } sources[] = {{1, 0}, {4, 0}, {8, 0}, {16, 0}, {16, 15}, {24, 0}, {32, 0}};
    std::mt19937 rng(11);
    for (const auto& s : sources)
        for (int32_t width : {3, 13})
            for (int32_t target : {1, 4, 8, 16, 24, 32}) {
                SCOPED_TRACE(std::to_string(s.bits) + "/" + std::to_string(s.depth) + " bits, " +
                             std::to_string(width) + " wide, to " + std::to_string(target));
                host::Image source;
                source.allocate(width, 4, s.bits);
                source.depth = s.depth;
                for (uint8_t& b : source.pixels) b = static_cast<uint8_t>(rng());
                if (s.bits <= 8) {
                    source.palette.attached = 1;
                    source.palette.count = source.palette.size = 1 << (s.bits < 8 ? s.bits : 5);
                    for (int32_t i = 0; i < source.palette.size; ++i)
                        source.palette.colors[i] = ColorQuad{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                                             static_cast<uint8_t>(rng()), 0};
                }
                host::Image converted = host::convertImage(source, target);
                host::Image expected;
                expected.allocate(width, 4, target);
                bool fits = s.bits <= 8 && target <= 8;
                for (int32_t y = 0; y < 4; ++y)
                    for (int32_t x = 0; x < width; ++x) fits = fits && source.pixel(x, y) < (1u << target);
                for (int32_t y = 0; y < 4; ++y)
                    for (int32_t x = 0; x < width; ++x) {
                        uint32_t c = source.rgb(x, y);
                        uint32_t rgb565 = ((c >> 19) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F);
                        uint32_t v = target > 8 ? (target == 16 ? rgb565 : c)
                                     : fits ? source.pixel(x, y) : converted.pixel(x, y);
                        expected.setPixel(x, y, v);
                    }
                EXPECT_EQ(converted.pixels, expected.pixels);
                if (fits) {
                    EXPECT_EQ(std::memcmp(converted.palette.colors, source.palette.colors, sizeof source.palette.colors), 0);
                }
            }
}

// What a save hands the filter row by row (host.cpp's fetch converts each
// row as it is asked for) is convertImage's rows: from a picture's own
// 0xRRGGBB words read as a 32-bit image (savePicture) as from its 24-bit
// image, padding zeroed, dithered or not; rows asked for bottom-up, or one
// asked for twice, come from the whole converted copy instead, the same.
TEST(PaletteSave, RowsFetchedOneAtATimeAreTheConvertedImagesRows) {
    const int32_t width = 37, height = 9;
    host::Image picture = pictureOf(width, height, smooth);
    std::vector<uint32_t> words(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) words[static_cast<size_t>(y) * width + x] = smooth(x, y);
    host::Image view = host::viewOf(width, height, 32, width * 4, reinterpret_cast<const uint8_t*>(words.data()));
    const struct {
        const char* name;
        int32_t rowOrder;  // 0: top down
        std::vector<int32_t> asked;  // row indexes in the order the filter asks
    } orders[] = {
        {"top down", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"bottom up", FLT_ROW_ORDER_BOTTOM_UP, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"one row twice", 0, {0, 1, 2, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (int32_t bits : {1, 4, 8, 16, 24, 32})
        for (host::Dither dither : kBoth)
            for (const auto& order : orders) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + order.name +
                             (dither == host::Dither::None ? ", no dither" : ", dithered"));
                host::Image expected = host::convertImage(picture, bits, dither);
                host::SaveCopy copy;
                copy.source = &view;
                copy.dither = dither;
                host::startRowConversion(&copy, bits);
                ASSERT_EQ(copy.image.bytesPerLine, expected.bytesPerLine);
                EXPECT_EQ(std::memcmp(copy.image.palette.colors, expected.palette.colors, sizeof expected.palette.colors),
                          0);
                std::vector<uint8_t> row(static_cast<size_t>(expected.bytesPerLine));
                for (int32_t index : order.asked) {
                    std::fill(row.begin(), row.end(), 0xAA);
                    host::fetchConvertedRow(&copy, order.rowOrder, index, row.data());
                    int32_t y = order.rowOrder == FLT_ROW_ORDER_BOTTOM_UP ? height - 1 - index : index;
                    ASSERT_EQ(std::memcmp(row.data(), expected.row(y), row.size()), 0) << "row " << y;
                }
            }
}

}  // namespace
