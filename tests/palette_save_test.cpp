// Saves to 1, 4 and 8 bits of pictures with more or fewer colours than the
// depth holds, at the host's conversion (convertImage): colours that fit
// are kept exactly, grey pictures get grey palettes, a palette made for the
// picture reaches a quality floor, and dithering keeps the colour of areas
// where the nearest colour keeps each pixel's.
#include "host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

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

}  // namespace
