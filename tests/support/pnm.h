// Reading the PNM images that reference decoders write (ImageMagick's
// convert, netpbm's xwdtopnm, the corpus generator): binary PBM, PGM and
// PPM, any maxval, as 0xRRGGBB pixels of 8 bits a component (see toByte).
#ifndef XWD_TEST_PNM_H
#define XWD_TEST_PNM_H

#include <cstdint>
#include <string>
#include <vector>

namespace xwdtest {

struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, rows top first
    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

namespace pnmdetail {

inline bool skipSpaceAndComments(const std::string& s, size_t* pos) {
    while (*pos < s.size()) {
        char c = s[*pos];
        if (c == '#') {
            while (*pos < s.size() && s[*pos] != '\n') ++*pos;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++*pos;
        } else {
            return true;
        }
    }
    return false;
}

inline bool readNumber(const std::string& s, size_t* pos, uint32_t* value) {
    if (!skipSpaceAndComments(s, pos) || s[*pos] < '0' || s[*pos] > '9') return false;
    *value = 0;
    while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9') *value = *value * 10 + static_cast<uint32_t>(s[(*pos)++] - '0');
    return true;
}

// A sample of maxval `maxval` scaled to 8 bits. 16-bit samples keep their
// high byte, as the filter keeps the high byte of 16-bit colormap colours;
// other maxvals round to nearest.
inline uint32_t toByte(uint32_t sample, uint32_t maxval) {
    if (maxval == 65535) return sample >> 8;
    return (sample * 255 + maxval / 2) / maxval;
}

}  // namespace pnmdetail

// Parses P4, P5 or P6 bytes; false (and *error) when they are none of those
// or end early.
inline bool parsePnm(const std::string& s, RgbImage* image, std::string* error) {
    using namespace pnmdetail;
    size_t pos = 2;
    uint32_t w = 0, h = 0, maxval = 1;
    char kind = s.size() >= 2 && s[0] == 'P' ? s[1] : 0;
    if (kind != '4' && kind != '5' && kind != '6') return *error = "not a binary PNM", false;
    if (!readNumber(s, &pos, &w) || !readNumber(s, &pos, &h) || (kind != '4' && !readNumber(s, &pos, &maxval)) ||
        maxval == 0 || maxval > 65535)
        return *error = "bad PNM header", false;
    ++pos;  // the single white-space character before the samples
    uint32_t channels = kind == '6' ? 3 : 1;
    uint32_t sampleBytes = maxval > 255 ? 2 : 1;
    size_t rowBytes = kind == '4' ? (w + 7) / 8 : static_cast<size_t>(w) * channels * sampleBytes;
    if (s.size() < pos + rowBytes * h) return *error = "PNM samples end early", false;
    image->width = static_cast<int32_t>(w);
    image->height = static_cast<int32_t>(h);
    image->pixels.assign(static_cast<size_t>(w) * h, 0);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + pos;
    for (uint32_t y = 0; y < h; ++y, p += rowBytes) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t rgb[3];
            if (kind == '4') {
                uint32_t black = (p[x / 8] >> (7 - x % 8)) & 1;  // PBM: 1 is black
                rgb[0] = rgb[1] = rgb[2] = black ? 0 : 255;
            } else {
                for (uint32_t c = 0; c < channels; ++c) {
                    const uint8_t* q = p + (static_cast<size_t>(x) * channels + c) * sampleBytes;
                    uint32_t sample = sampleBytes == 2 ? (q[0] << 8) | q[1] : q[0];
                    rgb[c] = toByte(sample, maxval);
                }
                if (channels == 1) rgb[1] = rgb[2] = rgb[0];
            }
            image->pixels[static_cast<size_t>(y) * w + x] = (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
        }
    }
    return true;
}

}  // namespace xwdtest

#endif  // XWD_TEST_PNM_H
