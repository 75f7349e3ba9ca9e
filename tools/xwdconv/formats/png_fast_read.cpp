// The common PNG read whole. See png_fast_read.h.

#include "png_fast_read.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xwdconv {

namespace {

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Appends `count` bytes of the input to *bytes; false when it has fewer.
// Memory grows with the bytes that come, 1 MiB at a time, not with what a
// chunk's length claims.
bool take(Input& input, std::vector<uint8_t>* bytes, size_t count) {
    const size_t kStep = size_t(1) << 20;
    while (count) {
        size_t step = count < kStep ? count : kStep, at = bytes->size();
        bytes->resize(at + step);
        size_t got = input.read(bytes->data() + at, step);
        bytes->resize(at + got);
        if (got != step) return false;
        count -= step;
    }
    return true;
}

// Ancillary chunks are skipped, but kept for libpng should it read the
// file after all; one larger than this sends the file to libpng at once.
const uint32_t kLongestSkipped = 1 << 20;

struct Header {
    uint32_t width = 0, height = 0;
    int colourType = 0;
    uint32_t channels = 0;
};

// The IHDR this reader takes: 8-bit samples, the standard compression and
// filter method, no interlace.
bool readableHeader(const uint8_t* data, Header* h) {
    h->width = be32(data);
    h->height = be32(data + 4);
    h->colourType = data[9];
    static const uint32_t channels[7] = {1, 0, 3, 1, 2, 0, 4};
    if (data[8] != 8 || h->colourType > 6 || channels[h->colourType] == 0) return false;
    if (data[10] != 0 || data[11] != 0 || data[12] != 0) return false;
    if (h->width == 0 || h->height == 0 || uint64_t(h->width) * h->height > uint64_t(kMaxPixels)) return false;
    h->channels = channels[h->colourType];
    return true;
}

uint8_t paeth(int a, int b, int c) {
    int pa = b - c, pb = a - c, pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    return static_cast<uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// Undoes one row's filter: `in` filtered, `above` the row before unfiltered
// (zeros for the first), into `out`. False for a filter type PNG does not
// have.
template <size_t kBpp>
bool unfilterRow(uint8_t type, const uint8_t* __restrict in, const uint8_t* __restrict above, uint8_t* __restrict out,
                 size_t bytes) {
    switch (type) {
        case 0:
            std::memcpy(out, in, bytes);
            return true;
        case 1:
            for (size_t i = 0; i < kBpp && i < bytes; ++i) out[i] = in[i];
            for (size_t i = kBpp; i < bytes; ++i) out[i] = static_cast<uint8_t>(in[i] + out[i - kBpp]);
            return true;
        case 2:
            for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(in[i] + above[i]);
            return true;
        case 3:
            for (size_t i = 0; i < kBpp && i < bytes; ++i) out[i] = static_cast<uint8_t>(in[i] + (above[i] >> 1));
            for (size_t i = kBpp; i < bytes; ++i)
                out[i] = static_cast<uint8_t>(in[i] + ((out[i - kBpp] + above[i]) >> 1));
            return true;
        case 4:
            for (size_t i = 0; i < kBpp && i < bytes; ++i) out[i] = static_cast<uint8_t>(in[i] + above[i]);
            for (size_t i = kBpp; i < bytes; ++i)
                out[i] = static_cast<uint8_t>(in[i] + paeth(out[i - kBpp], above[i], above[i - kBpp]));
            return true;
        default:
            return false;
    }
}

#if defined(__SSE2__)
// Sub, average and Paeth for 3 or 4 bytes a pixel, one pixel at a time with
// its channels side by side in 16-bit lanes: each pixel depends on the one
// before it, but not its channels on each other. `out` has 4 bytes of room
// past the row, `in` and `above` 1 readable byte.
template <size_t kBpp, uint8_t kType>
void unfilterPixels(const uint8_t* __restrict in, const uint8_t* __restrict above, uint8_t* __restrict out,
                    size_t bytes) {
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(-1), low = _mm_set1_epi16(0xFF);
    // Four bytes a pixel are loaded whatever kBpp: a 3-byte pixel's fourth
    // lane carries the next pixel's first byte, which no other lane sees
    // and the next store overwrites.
    auto load = [&](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero);
    };
    auto absolute = [](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); };
    __m128i a = zero, c = zero;  // left and upper left: none for the first pixel
    for (size_t i = 0; i + kBpp <= bytes; i += kBpp) {
        __m128i predicted;
        if (kType == 1) {
            predicted = a;
        } else if (kType == 3) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, load(above + i)), 1);
        } else {
            __m128i b = load(above + i);
            __m128i pa = absolute(_mm_sub_epi16(b, c)), pb = absolute(_mm_sub_epi16(a, c));
            __m128i pc = absolute(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
            // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
            __m128i useA = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), ones);
            __m128i useB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), ones);
            __m128i bc = _mm_or_si128(_mm_and_si128(useB, b), _mm_andnot_si128(useB, c));
            predicted = _mm_or_si128(_mm_and_si128(useA, a), _mm_andnot_si128(useA, bc));
            c = b;
        }
        __m128i x = _mm_and_si128(_mm_add_epi16(load(in + i), predicted), low);
        uint32_t pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(x, zero)));
        std::memcpy(out + i, &pixel, 4);  // the fourth byte is the next pixel's, written next
        a = x;
    }
}

template <size_t kBpp>
bool unfilterPixelsOf(uint8_t type, const uint8_t* in, const uint8_t* above, uint8_t* out, size_t bytes) {
    if (type == 1) unfilterPixels<kBpp, 1>(in, above, out, bytes);
    else if (type == 3) unfilterPixels<kBpp, 3>(in, above, out, bytes);
    else if (type == 4) unfilterPixels<kBpp, 4>(in, above, out, bytes);
    else return false;
    return true;
}
#endif

bool unfilter(uint8_t type, const uint8_t* in, const uint8_t* above, uint8_t* out, size_t bytes, uint32_t bpp) {
#if defined(__SSE2__)
    if (bpp == 3 && unfilterPixelsOf<3>(type, in, above, out, bytes)) return true;
    if (bpp == 4 && unfilterPixelsOf<4>(type, in, above, out, bytes)) return true;
#endif
    switch (bpp) {
        case 1: return unfilterRow<1>(type, in, above, out, bytes);
        case 2: return unfilterRow<2>(type, in, above, out, bytes);
        case 3: return unfilterRow<3>(type, in, above, out, bytes);
        default: return unfilterRow<4>(type, in, above, out, bytes);
    }
}

// One unfiltered row to 0xRRGGBB; alpha composed onto black, as the libpng
// reader does. False for a palette index past the palette.
bool rowToRgb(const Header& h, const uint8_t* in, const std::vector<uint32_t>& palette, uint32_t* out) {
    uint32_t w = h.width;
    switch (h.colourType) {
        case 0:
            for (uint32_t x = 0; x < w; ++x) out[x] = greyRgb(in[x]);
            return true;
        case 2:
            for (uint32_t x = 0; x < w; ++x)
                out[x] = (uint32_t(in[3 * x]) << 16) | (uint32_t(in[3 * x + 1]) << 8) | in[3 * x + 2];
            return true;
        case 3:
            for (uint32_t x = 0; x < w; ++x) {
                if (in[x] >= palette.size()) return false;
                out[x] = palette[in[x]];
            }
            return true;
        case 4:
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t a = in[2 * x + 1], c = a == 255 ? in[2 * x] : (in[2 * x] * a + 127) / 255;
                out[x] = greyRgb(c);
            }
            return true;
        default:
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = in + 4 * x;
                uint32_t a = p[3], v[3];
                for (int k = 0; k < 3; ++k) v[k] = a == 255 ? p[k] : (p[k] * a + 127) / 255;
                out[x] = (v[0] << 16) | (v[1] << 8) | v[2];
            }
            return true;
    }
}

// The chunks up to IEND, checked; false when libpng is to read the file.
struct Chunks {
    Header header;
    std::vector<uint32_t> palette;
    std::vector<std::pair<size_t, size_t>> idat;  // offset and length of each IDAT's data in `bytes`
    size_t idatBytes = 0;
};

bool readChunks(Input& input, std::vector<uint8_t>* bytes, Chunks* c) {
    if (!take(input, bytes, 8 + 8 + 13 + 4)) return false;
    const uint8_t* ihdr = bytes->data() + 8;
    if (be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return false;
    if (libdeflate_crc32(0, ihdr + 4, 17) != be32(ihdr + 21) || !readableHeader(ihdr + 8, &c->header)) return false;
    const Header& h = c->header;
    uint64_t filtered = uint64_t(h.height) * (1 + uint64_t(h.width) * h.channels);
    // Deflate's stored blocks add 5 bytes to every 65,535: more IDAT data
    // than that holds something else, which libpng may word.
    uint64_t mostIdat = filtered + filtered / 8192 + 1024;
    for (;;) {
        size_t at = bytes->size();
        if (!take(input, bytes, 8)) return false;
        uint32_t length = be32(bytes->data() + at);
        char type[4];
        std::memcpy(type, bytes->data() + at + 4, 4);
        bool critical = !(type[0] & 0x20);
        bool idat = std::memcmp(type, "IDAT", 4) == 0, plte = std::memcmp(type, "PLTE", 4) == 0;
        bool iend = std::memcmp(type, "IEND", 4) == 0;
        if (length > 0x7FFFFFFFu || std::memcmp(type, "tRNS", 4) == 0) return false;
        if (critical && !idat && !plte && !iend) return false;  // IHDR again, or one libpng would refuse
        if (!critical && length > kLongestSkipped) return false;
        if (idat && c->idatBytes + length > mostIdat) return false;
        if ((plte && length > 768) || (iend && length != 0)) return false;
        if (!take(input, bytes, size_t(length) + 4)) return false;
        const uint8_t* data = bytes->data() + at + 8;
        if (critical && libdeflate_crc32(0, data - 4, size_t(length) + 4) != be32(data + length)) return false;
        if (idat) {
            if (length) c->idat.emplace_back(at + 8, length);
            c->idatBytes += length;
        } else if (plte) {
            if (length % 3 || !c->idat.empty() || !c->palette.empty()) return false;
            for (uint32_t i = 0; i < length; i += 3)
                c->palette.push_back((uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2]);
        } else if (iend) {
            return !c->idat.empty() && (h.colourType != 3 || !c->palette.empty());
        }
    }
}

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};

}  // namespace

bool readPngFast(Input& input, std::vector<uint8_t>* taken, Raster* raster) {
    Chunks c;
    if (!readChunks(input, taken, &c)) return false;
    const Header& h = c.header;
    // The IDAT data in one piece: the one chunk's in place, or joined.
    std::vector<uint8_t> joined;
    const uint8_t* zlib = taken->data() + c.idat.front().first;
    if (c.idat.size() > 1) {
        joined.reserve(c.idatBytes);
        for (const auto& span : c.idat)
            joined.insert(joined.end(), taken->data() + span.first, taken->data() + span.first + span.second);
        zlib = joined.data();
    }
    size_t rowBytes = size_t(h.width) * h.channels;
    // Deflate makes at most 1032 bytes of each of its own: data too short
    // for the rows is no picture, and sizes no buffer.
    if (uint64_t(c.idatBytes) * 1032 < uint64_t(rowBytes + 1) * h.height) return false;
    const size_t filteredBytes = (rowBytes + 1) * h.height;
    const size_t pixelCount = size_t(h.width) * h.height;
    Raster picture;
    picture.width = static_cast<int32_t>(h.width);
    picture.height = static_cast<int32_t>(h.height);
    // The rows are inflated into the picture's own words when they fit
    // there (up to 3 channels), at the end, and unfiltered to the front:
    // picture row y ends at 4 x width x (y + 1) bytes, before filtered row
    // y + 1 begins, so no row is overwritten before it is read. RGBA rows
    // need a buffer of their own. (4 bytes more after the filtered rows:
    // the pixel loops read whole words.)
    const bool inPlace = filteredBytes + 4 <= pixelCount * 4;
    std::unique_ptr<uint8_t[]> own;
    uint8_t* filtered;
    if (inPlace) {
        picture.pixels.resize(pixelCount + 1);
        filtered = reinterpret_cast<uint8_t*>(picture.pixels.data()) + (pixelCount + 1) * 4 - 4 - filteredBytes;
    } else {
        own.reset(new uint8_t[filteredBytes + 4]);
        filtered = own.get();
    }
    std::memset(filtered + filteredBytes, 0, 4);
    Decompressor inflater;
    if (!inflater.d) throw std::bad_alloc();
    if (libdeflate_zlib_decompress(inflater.d, zlib, c.idatBytes, filtered, filteredBytes, nullptr) !=
        LIBDEFLATE_SUCCESS)
        return false;
    std::vector<uint8_t>().swap(joined);
    // Two rows unfiltered, this one and the one above, with room for the
    // 4-byte stores of the last pixel.
    std::vector<uint8_t> current(rowBytes + 4, 0), above(rowBytes + 4, 0);
    if (!inPlace) picture.pixels.resize(pixelCount);
    for (uint32_t y = 0; y < h.height; ++y) {
        const uint8_t* row = filtered + (rowBytes + 1) * y;
        if (!unfilter(row[0], row + 1, above.data(), current.data(), rowBytes, h.channels)) return false;
        if (!rowToRgb(h, current.data(), c.palette, picture.pixels.data() + size_t(h.width) * y)) return false;
        current.swap(above);
    }
    picture.pixels.resize(pixelCount);  // the spare word of an in-place inflate
    *raster = std::move(picture);
    return true;
}

}  // namespace xwdconv
