// make_bench_file - writes the large XWD files the benchmarks load.
//
//   make_bench_file KIND WIDTH HEIGHT OUT
//
// KIND is one of
//   z8       ZPixmap, 8-bit PseudoColor, 256 colormap entries
//   z24in32  ZPixmap, depth 24 in 32-bit LSBFirst pixels, TrueColor
//   z24msb   ZPixmap, depth 24 in 24-bit MSBFirst pixels, DirectColor
//   z16      ZPixmap, depth 16 in MSBFirst 5-6-5 pixels, TrueColor
//   bit1     ZPixmap, 1-bit, LSBFirst bytes and bits, bitmap_unit 32
//   xy24     XYPixmap of 24 planes as a window dump with -xy writes it:
//            bits_per_pixel 1, LSBFirst bytes and bits, bitmap_unit 32
//
// Pixels come from a fixed pseudo-random sequence, so every run writes the
// same bytes and no layout is easier to decode than real data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Layout {
    uint32_t format, depth, byteOrder, unit, bitOrder, bitsPerPixel, visualClass, ncolors;
    uint32_t red, green, blue;  // the masks of TrueColor and DirectColor pixels
};

bool layoutFor(const std::string& kind, Layout* out) {
    // format depth byteOrder unit bitOrder bpp visual ncolors
    const uint32_t r8 = 0xFF0000, g8 = 0xFF00, b8 = 0xFF;
    if (kind == "z8") *out = {2, 8, 1, 8, 1, 8, 3, 256, 0, 0, 0};
    else if (kind == "z24in32") *out = {2, 24, 0, 32, 0, 32, 4, 256, r8, g8, b8};
    else if (kind == "z24msb") *out = {2, 24, 1, 32, 1, 24, 5, 256, r8, g8, b8};
    else if (kind == "z16") *out = {2, 16, 1, 32, 1, 16, 4, 0, 0xF800, 0x7E0, 0x1F};
    else if (kind == "bit1") *out = {2, 1, 0, 32, 0, 1, 0, 2, 0, 0, 0};
    else if (kind == "xy24") *out = {1, 24, 0, 32, 0, 1, 4, 256, r8, g8, b8};
    else return false;
    return true;
}

void putBe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<uint8_t>(x >> shift));
}

void putBe16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

uint64_t nextRandom(uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

void fillRandom(std::vector<uint8_t>& row, uint64_t& state) {
    size_t i = 0;
    for (; i + 8 <= row.size(); i += 8) {
        uint64_t r = nextRandom(state);
        std::memcpy(row.data() + i, &r, 8);
    }
    for (; i < row.size(); ++i) row[i] = static_cast<uint8_t>(nextRandom(state));
}

uint32_t paddedBytes(uint64_t bits) { return static_cast<uint32_t>(((bits + 31) / 32) * 4); }

std::vector<uint8_t> headerAndColormap(const Layout& l, uint32_t width, uint32_t height, uint32_t bytesPerLine) {
    static const char kName[] = "xwdbench";  // written with its NUL, as dumps carry the window name
    std::vector<uint8_t> h;
    bool direct = l.visualClass >= 4;
    putBe32(h, 100 + sizeof kName);
    putBe32(h, 7);
    putBe32(h, l.format);
    putBe32(h, l.depth);
    putBe32(h, width);
    putBe32(h, height);
    putBe32(h, 0);  // xoffset
    putBe32(h, l.byteOrder);
    putBe32(h, l.unit);
    putBe32(h, l.bitOrder);
    putBe32(h, 32);  // bitmap_pad
    putBe32(h, l.bitsPerPixel);
    putBe32(h, bytesPerLine);
    putBe32(h, l.visualClass);
    putBe32(h, l.red);
    putBe32(h, l.green);
    putBe32(h, l.blue);
    putBe32(h, 8);  // bits_per_rgb
    putBe32(h, l.ncolors);
    putBe32(h, l.ncolors);
    putBe32(h, width);
    putBe32(h, height);
    putBe32(h, 0);
    putBe32(h, 0);
    putBe32(h, 0);
    h.insert(h.end(), kName, kName + sizeof kName);
    for (uint32_t i = 0; i < l.ncolors; ++i) {
        uint32_t level = l.ncolors == 2 ? i * 0xFFFF : i * 0x0101;
        putBe32(h, i);
        putBe16(h, level);
        putBe16(h, direct ? level : (level * 7) & 0xFFFF);
        putBe16(h, direct ? level : (level * 13) & 0xFFFF);
        h.push_back(7);
        h.push_back(0);
    }
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    Layout layout;
    if (argc != 5 || !layoutFor(argv[1], &layout)) {
        std::fprintf(stderr, "usage: make_bench_file z8|z24in32|z24msb|z16|bit1|xy24 WIDTH HEIGHT OUT\n");
        return 2;
    }
    uint32_t width = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    uint32_t height = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    if (width == 0 || height == 0) {
        std::fprintf(stderr, "make_bench_file: width and height must be positive\n");
        return 2;
    }
    uint32_t bytesPerLine = paddedBytes(static_cast<uint64_t>(width) * layout.bitsPerPixel);
    uint32_t planes = layout.format == 1 ? layout.depth : 1;
    std::FILE* out = std::fopen(argv[4], "wb");
    if (!out) {
        std::perror(argv[4]);
        return 1;
    }
    std::vector<uint8_t> header = headerAndColormap(layout, width, height, bytesPerLine);
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::vector<uint8_t> row(bytesPerLine);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (uint64_t r = 0; ok && r < static_cast<uint64_t>(height) * planes; ++r) {
        fillRandom(row, state);
        ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    if (std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "make_bench_file: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
