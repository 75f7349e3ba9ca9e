// The XWD format tools: header and colormap conversion, validation, palettes,
// the two load bodies, the row and plane readers, the two writers and the
// row loop they share. See xwdtools.h for the conventions.

#include "xwdtools.h"

#include <string.h>

static const char kSourceTag[] = ".\\Common\\xwdtools";

// ===========================================================================
// Small helpers
// ===========================================================================

static uint32_t xwdMax(uint32_t a, uint32_t b) { return a > b ? a : b; }

// Bytes in a row of `bits` bits padded to 32 bits, or UINT64 beyond 32 bits
// when it does not fit (the caller refuses those).
static uint64_t xwdPaddedRowBytes(uint64_t bits) { return ((bits + 31) / 32) * 4; }

static bool xwdFits32(uint64_t value) { return value <= 0xFFFFFFFFu; }

static void xwdPutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

static uint32_t xwdGetBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

static uint32_t xwdGetLe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

// The row flags of row `index` in an image of `height` rows.
static int32_t xwdRowFlags(uint32_t index, uint32_t height) {
    int32_t flags = FLT_ROW_FLAGS;
    if (index == 0) flags |= FLT_ROW_FIRST;
    if (index + 1 == height) flags |= FLT_ROW_LAST;
    return flags;
}

static int32_t xwdDeliverRow(FilterLoadRequest* request, uint8_t* row, uint32_t index,
                             uint32_t height) {
    return request->rowCallback(request->hostContext, request->bitmap, row,
                                xwdRowFlags(index, height), static_cast<int32_t>(index), 1,
                                request->userData);
}

// Rows handed to the host are never shorter than the host's own stride, so a
// host that copies bytesPerLine bytes stays inside the buffer.
static uint32_t xwdHostRowBytes(const FilterLoadRequest* request, uint32_t rowBytes) {
    const HostBitmap* bitmap = request->bitmap;
    if (bitmap && bitmap->bytesPerLine > 0) return xwdMax(rowBytes, static_cast<uint32_t>(bitmap->bytesPerLine));
    return rowBytes;
}

// Allocates a row buffer of `bytes` bytes, all zero.
static uint8_t* xwdAllocRow(uint32_t bytes) {
    uint8_t* row = static_cast<uint8_t*>(XWD_ALLOC(bytes, 1));
    if (row) kernelFill(row, 0, bytes);
    return row;
}

// Reads exactly `count` bytes; FLT_ERR_FILE_READ when the file gives fewer.
static int32_t xwdReadExactly(KernelFile file, void* buffer, uint32_t count) {
    return kernelRead(file, buffer, count) == static_cast<int32_t>(count) ? FLT_SUCCESS
                                                                          : FLT_ERR_FILE_READ;
}

static int32_t xwdWriteExactly(KernelFile file, const void* buffer, uint32_t count) {
    return kernelWrite(file, buffer, count) == static_cast<int32_t>(count) ? FLT_SUCCESS
                                                                           : FLT_ERR_FILE_WRITE;
}

// ===========================================================================
// Headers
// ===========================================================================

// Reverses the bytes of every 32-bit field in bytes [0, wideEnd) and of every
// 16-bit field in [wideEnd, total), working from a scratch copy.
static int32_t xwdSwapFields(uint8_t* fields, uint32_t wideEnd, uint32_t total) {
    uint8_t* copy = static_cast<uint8_t*>(XWD_ALLOC(total, 1));
    if (!copy) return FLT_ERR_NO_MEMORY;
    kernelCopy(copy, fields, total);
    for (uint32_t i = 0; i < wideEnd; i += 4) {
        fields[i] = copy[i + 3];
        fields[i + 1] = copy[i + 2];
        fields[i + 2] = copy[i + 1];
        fields[i + 3] = copy[i];
    }
    for (uint32_t i = wideEnd; i < total; i += 2) {
        fields[i] = copy[i + 1];
        fields[i + 1] = copy[i];
    }
    XWD_FREE(copy);
    return FLT_SUCCESS;
}

int32_t xwdSwapX11Header(uint8_t* header) {
    return xwdSwapFields(header, XWD_X11_HEADER_BYTES, XWD_X11_HEADER_BYTES);
}

int32_t xwdSwapX10Header(uint8_t* header) {
    return xwdSwapFields(header, 28, XWD_X10_HEADER_BYTES);
}

XwdVariant xwdDetectVariant(const uint8_t* first8Bytes) {
    uint32_t headerSize = xwdGetBe32(first8Bytes);
    uint32_t fileVersion = xwdGetBe32(first8Bytes + 4);
    if (fileVersion == 7 && headerSize >= XWD_X11_HEADER_BYTES) return XWD_X11;
    if (fileVersion == 6 && headerSize >= XWD_X10_HEADER_BYTES) return XWD_X10;
    return XWD_NOT_XWD;
}

static bool xwdX11HeaderIsValid(const X11Header* h) {
    return h->header_size >= XWD_X11_HEADER_BYTES && h->file_version == 7 &&
           h->bytes_per_line >= 1 && h->pixmap_width >= 1 && h->pixmap_height >= 1 &&
           h->ncolors <= 256 &&
           (h->bitmap_pad == 8 || h->bitmap_pad == 16 || h->bitmap_pad == 32) &&
           h->pixmap_format <= XWD_Z_PIXMAP;
}

static bool xwdX10HeaderIsValid(const X10Header* h) {
    return h->header_size >= XWD_X10_HEADER_BYTES && h->file_version == 6 &&
           h->display_planes <= 8 && h->pixmap_width >= 1 && h->pixmap_height >= 1 &&
           h->window_ncolors <= 256 &&
           (h->pixmap_format == XWD_X10_XY_FORMAT || h->pixmap_format == XWD_X10_Z_FORMAT);
}

int32_t xwdValidateHeader(XwdVariant variant, uint8_t* header) {
    if (variant == XWD_X11) {
        int32_t status = xwdSwapX11Header(header);
        if (status != FLT_SUCCESS) return status;
        X11Header h;
        memcpy(&h, header, sizeof h);
        return xwdX11HeaderIsValid(&h) ? FLT_SUCCESS : FLT_ERR_BAD_FORMAT;
    }
    if (variant == XWD_X10) {
        int32_t status = xwdSwapX10Header(header);
        if (status != FLT_SUCCESS) return status;
        X10Header h;
        memcpy(&h, header, sizeof h);
        return xwdX10HeaderIsValid(&h) ? FLT_SUCCESS : FLT_ERR_BAD_FORMAT;
    }
    return FLT_ERR_BAD_FORMAT;
}

// ===========================================================================
// Colormaps and palettes
// ===========================================================================

int32_t xwdSwapX11Entry(uint8_t* entry) {
    // 32-bit pixel, three 16-bit components; flags and pad stay.
    uint8_t* copy = static_cast<uint8_t*>(XWD_ALLOC(XWD_X11_ENTRY_BYTES, 1));
    if (!copy) return FLT_ERR_NO_MEMORY;
    kernelCopy(copy, entry, XWD_X11_ENTRY_BYTES);
    entry[0] = copy[3];
    entry[1] = copy[2];
    entry[2] = copy[1];
    entry[3] = copy[0];
    for (uint32_t i = 4; i < 10; i += 2) {
        entry[i] = copy[i + 1];
        entry[i + 1] = copy[i];
    }
    XWD_FREE(copy);
    return FLT_SUCCESS;
}

int32_t xwdSwapX10Entry(uint8_t* entry) {
    return xwdSwapFields(entry, 0, XWD_X10_ENTRY_BYTES);
}

// The stored pixel bytes of entries 0 and 1 that mark a little-endian file's
// colormap as big-endian after all.
static const uint8_t kBigEndianEntry0Pixel[4] = {0x00, 0x00, 0x00, 0x01};
static const uint8_t kBigEndianEntry1Pixel[4] = {0x02, 0x00, 0x00, 0x00};

// The first test for a colormap stored big-endian in an LSBFirst file: the
// pixel bytes of entries 0 and 1 as stored. Reads entry 1 only when entry 0
// matched. Sets *bigEndian; returns a read failure.
static int32_t xwdDetectEntryMarks(const X11Header* h, KernelFile file, bool* bigEndian) {
    uint8_t entry[XWD_X11_ENTRY_BYTES];
    *bigEndian = false;
    kernelSeek(file, h->header_size, 0);
    int32_t status = xwdReadExactly(file, entry, sizeof entry);
    if (status != FLT_SUCCESS) return status;
    if (memcmp(entry, kBigEndianEntry0Pixel, 4) != 0) return FLT_SUCCESS;
    status = xwdReadExactly(file, entry, sizeof entry);
    if (status != FLT_SUCCESS) return status;
    *bigEndian = memcmp(entry, kBigEndianEntry1Pixel, 4) == 0;
    return FLT_SUCCESS;
}

// Writers put colormap entries big-endian whatever byte_order says (it
// describes the pixels). So, for depths below 32, an LSBFirst colormap counts
// as big-endian when more of its pixel fields are valid pixel values read
// big-endian than read little-endian.
static bool xwdEntriesVoteBigEndian(const X11Header* h, const uint8_t* entries) {
    if (h->pixmap_depth >= 32) return false;
    uint32_t limit = 1u << h->pixmap_depth;
    uint32_t bigVotes = 0;
    uint32_t littleVotes = 0;
    for (uint32_t i = 0; i < h->ncolors; ++i) {
        const uint8_t* pixel = entries + i * XWD_X11_ENTRY_BYTES;
        if (xwdGetBe32(pixel) < limit) ++bigVotes;
        if (xwdGetLe32(pixel) < limit) ++littleVotes;
    }
    return bigVotes > littleVotes;
}

static int32_t xwdSwapX11Entries(uint8_t* entries, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        int32_t status = xwdSwapX11Entry(entries + i * XWD_X11_ENTRY_BYTES);
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

static int32_t xwdReadX11Colormap(const X11Header* h, KernelFile file, uint8_t* entries) {
    bool bigEndian = h->byte_order == XWD_MSB_FIRST;
    if (h->byte_order == XWD_LSB_FIRST && h->ncolors >= 2) {
        int32_t status = xwdDetectEntryMarks(h, file, &bigEndian);
        if (status != FLT_SUCCESS) return status;
    }
    kernelSeek(file, h->header_size, 0);
    for (uint32_t i = 0; i < h->ncolors; ++i) {
        uint8_t* entry = entries + i * XWD_X11_ENTRY_BYTES;
        int32_t status = xwdReadExactly(file, entry, XWD_X11_ENTRY_BYTES);
        if (status == FLT_SUCCESS && bigEndian) status = xwdSwapX11Entry(entry);
        if (status != FLT_SUCCESS) return status;
    }
    if (!bigEndian && h->byte_order == XWD_LSB_FIRST && xwdEntriesVoteBigEndian(h, entries))
        return xwdSwapX11Entries(entries, h->ncolors);
    return FLT_SUCCESS;
}

static int32_t xwdReadX10Colormap(const X10Header* h, KernelFile file, uint8_t* entries) {
    kernelSeek(file, h->header_size, 0);
    for (int32_t i = 0; i < h->window_ncolors; ++i) {
        uint8_t* entry = entries + i * XWD_X10_ENTRY_BYTES;
        int32_t status = xwdReadExactly(file, entry, XWD_X10_ENTRY_BYTES);
        if (status == FLT_SUCCESS) status = xwdSwapX10Entry(entry);
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

int32_t xwdReadColormap(XwdVariant variant, const void* header, KernelFile file, uint8_t* entries) {
    if (variant == XWD_X11) return xwdReadX11Colormap(static_cast<const X11Header*>(header), file, entries);
    return xwdReadX10Colormap(static_cast<const X10Header*>(header), file, entries);
}

static int32_t xwdX11PaletteCount(uint32_t depth) {
    switch (depth) {
        case 1: return 2;
        case 4: return 16;
        case 8: return 256;
        default: return 0;
    }
}

// A palette from 16-bit components, keeping each high byte; indexes beyond
// the entries given are black.
static PaletteHandle xwdPaletteFromComponents(const uint16_t* components, uint32_t stride,
                                              uint32_t entryCount, int32_t paletteCount) {
    ColorQuad quads[256];
    memset(quads, 0, sizeof quads);
    for (uint32_t i = 0; i < entryCount && i < static_cast<uint32_t>(paletteCount); ++i) {
        const uint16_t* rgb = components + i * stride;
        quads[i].red = static_cast<uint8_t>(rgb[0] >> 8);
        quads[i].green = static_cast<uint8_t>(rgb[1] >> 8);
        quads[i].blue = static_cast<uint8_t>(rgb[2] >> 8);
    }
    return kernelPaletteFromQuads(quads, paletteCount);
}

XwdPalette xwdBuildX11Palette(const X11Header* h, const X11ColorEntry* entriesOrNull) {
    XwdPalette result = {FLT_SUCCESS, nullptr, xwdX11PaletteCount(h->pixmap_depth)};
    bool wanted = true;
    if (h->pixmap_format == XWD_XY_BITMAP) {
        result.palette = kernelGrayPalette(1);
    } else if (entriesOrNull) {
        result.palette = xwdPaletteFromComponents(&entriesOrNull[0].red,
                                                  sizeof(X11ColorEntry) / sizeof(uint16_t),
                                                  h->ncolors, result.count);
    } else if (h->visual_class == XWD_STATIC_GRAY || h->visual_class == XWD_GRAY_SCALE) {
        result.palette = kernelGrayPalette(static_cast<int32_t>(h->bits_per_pixel));
    } else if (h->visual_class == XWD_STATIC_COLOR || h->visual_class == XWD_PSEUDO_COLOR) {
        result.palette = kernelFixedPalette(static_cast<int32_t>(h->bits_per_pixel));
    } else {
        wanted = false;  // true and direct colour need no palette
    }
    if (wanted && !result.palette) result.status = FLT_ERR_BAD_FORMAT;
    return result;
}

XwdPalette xwdBuildX10Palette(const X10Header* h, const X10ColorEntry* entriesOrNull) {
    XwdPalette result = {FLT_SUCCESS, nullptr, h->window_ncolors};
    if (entriesOrNull) {
        result.palette = xwdPaletteFromComponents(&entriesOrNull[0].red,
                                                  sizeof(X10ColorEntry) / sizeof(uint16_t),
                                                  static_cast<uint32_t>(h->window_ncolors),
                                                  h->window_ncolors);
    } else if (h->display_type == 0 || h->display_type == 1) {
        result.palette = kernelGrayPalette(h->display_planes);
    } else if (h->display_type == 2 || h->display_type == 3) {
        result.palette = kernelFixedPalette(h->display_planes);
    }
    if (!result.palette) result.status = FLT_ERR_BAD_FORMAT;
    return result;
}

// ===========================================================================
// Row normalisation
// ===========================================================================

static const uint8_t kBitReversal[256] = {
#define XWD_R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define XWD_R4(n) XWD_R2(n), XWD_R2(n + 2 * 16), XWD_R2(n + 1 * 16), XWD_R2(n + 3 * 16)
#define XWD_R6(n) XWD_R4(n), XWD_R4(n + 2 * 4), XWD_R4(n + 1 * 4), XWD_R4(n + 3 * 4)
    XWD_R6(0), XWD_R6(2), XWD_R6(1), XWD_R6(3)
#undef XWD_R6
#undef XWD_R4
#undef XWD_R2
};

// The row loops below work on 8-byte words (memcpy keeps them clear of
// alignment and aliasing traps) and, on x86, on 16-byte vectors: SSE2 is
// there on every x86-64 build, and SSSE3's byte shuffle and AVX2's 32-byte
// vectors are chosen at run time when the processor has them. Each loop finishes its tail one byte or
// one unit at a time, the way whole rows used to go. Building with
// XWD_NO_SIMD defined keeps to the word loops (tests run both).
#if !defined(XWD_NO_SIMD) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define XWD_SSSE3_AT_RUN_TIME 1
#include <immintrin.h>
#else
#define XWD_SSSE3_AT_RUN_TIME 0
#endif
#if !defined(XWD_NO_SIMD) && defined(__SSE2__)
#define XWD_SSE2 1
#include <emmintrin.h>
#else
#define XWD_SSE2 0
#endif

static uint64_t xwdLoadWord(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

static void xwdStoreWord(uint8_t* p, uint64_t v) { memcpy(p, &v, sizeof v); }

static uint64_t xwdReverseBitsOfWord(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

static uint64_t xwdSwapNibblesOfWord(uint64_t x) {
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

#if XWD_SSSE3_AT_RUN_TIME
static bool xwdHasSsse3() { return __builtin_cpu_supports("ssse3"); }
static bool xwdHasAvx2() { return __builtin_cpu_supports("avx2"); }

#define XWD_AVX2 __attribute__((target("avx2")))

// The same 16 bytes in both 128-bit lanes, for lane-wise shuffles.
XWD_AVX2 static inline __m256i xwdBothLanes(const uint8_t* sixteen) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

// Bit-reversed nibbles: for the low nibble placed high, and for the high
// nibble placed low.
static const uint8_t kLowNibbleReversed[16] = {0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0,
                                               0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0};
static const uint8_t kHighNibbleReversed[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                                0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};

// Reverses the bits of each byte, 16 bytes at a time, by looking both
// nibbles up in a shuffle; returns the bytes done.
__attribute__((target("ssse3"))) static uint32_t xwdReverseBitsSsse3(uint8_t* bytes, uint32_t length) {
    const __m128i lowMask = _mm_set1_epi8(0x0F);
    const __m128i lowTable = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowNibbleReversed));
    const __m128i highTable = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHighNibbleReversed));
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        __m128i low = _mm_and_si128(v, lowMask);
        __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), lowMask);
        __m128i r = _mm_or_si128(_mm_shuffle_epi8(lowTable, low), _mm_shuffle_epi8(highTable, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), r);
    }
    return i;
}

// xwdReverseBitsSsse3 on 32 bytes at a time.
XWD_AVX2 static uint32_t xwdReverseBitsAvx2(uint8_t* bytes, uint32_t length) {
    const __m256i lowMask = _mm256_set1_epi8(0x0F);
    const __m256i lowTable = xwdBothLanes(kLowNibbleReversed);
    const __m256i highTable = xwdBothLanes(kHighNibbleReversed);
    uint32_t i = 0;
    for (; i + 32 <= length; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        __m256i low = _mm256_and_si256(v, lowMask);
        __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), lowMask);
        __m256i r = _mm256_or_si256(_mm256_shuffle_epi8(lowTable, low), _mm256_shuffle_epi8(highTable, high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + i), r);
    }
    return i;
}

// Byte orders that reverse 2- and 4-byte units inside 16 bytes.
static const uint8_t kUnitReversal[2][16] = {
    {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14},
    {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12},
};

// Shuffles 16 bytes at a time by `order`; returns the bytes done.
__attribute__((target("ssse3"))) static uint32_t xwdShuffleSsse3(uint8_t* bytes, uint32_t length,
                                                                const uint8_t* order) {
    const __m128i pattern = _mm_loadu_si128(reinterpret_cast<const __m128i*>(order));
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_shuffle_epi8(v, pattern));
    }
    return i;
}

// 3-byte units straddle vectors, so they go 48 bytes (16 units) at a time:
// each output vector takes its bytes from the input vectors it overlaps,
// one shuffle per input, 0x80 marking a byte another input supplies.
static const uint8_t kTripleReversal[7][16] = {
    {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 0x80},  // output 0 from input 0
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 1},  // 0 from 1
    {0x80, 15, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},  // 1 from 0
    {0, 0x80, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, 0x80, 15},  // 1 from 1
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 0x80},  // 1 from 2
    {14, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},  // 2 from 1
    {0x80, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13},  // 2 from 2
};

__attribute__((target("ssse3"))) static uint32_t xwdReverseTriplesSsse3(uint8_t* bytes, uint32_t length) {
    __m128i order[7];
    for (int k = 0; k < 7; ++k) order[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTripleReversal[k]));
    uint32_t i = 0;
    for (; i + 48 <= length; i += 48) {
        __m128i* p = reinterpret_cast<__m128i*>(bytes + i);
        __m128i in0 = _mm_loadu_si128(p);
        __m128i in1 = _mm_loadu_si128(p + 1);
        __m128i in2 = _mm_loadu_si128(p + 2);
        __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(in0, order[0]), _mm_shuffle_epi8(in1, order[1]));
        __m128i out1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in0, order[2]), _mm_shuffle_epi8(in1, order[3])),
                                    _mm_shuffle_epi8(in2, order[4]));
        __m128i out2 = _mm_or_si128(_mm_shuffle_epi8(in1, order[5]), _mm_shuffle_epi8(in2, order[6]));
        _mm_storeu_si128(p, out0);
        _mm_storeu_si128(p + 1, out1);
        _mm_storeu_si128(p + 2, out2);
    }
    return i;
}

// xwdReverseTriplesSsse3 on 96 bytes (two 48-byte blocks) at a time: lane
// permutes put block 0 in the low lanes and block 1 in the high lanes of
// three vectors, the shuffles work lane by lane, and the permutes undo.
XWD_AVX2 static uint32_t xwdReverseTriplesAvx2(uint8_t* bytes, uint32_t length) {
    __m256i order[7];
    for (int k = 0; k < 7; ++k) order[k] = xwdBothLanes(kTripleReversal[k]);
    uint32_t i = 0;
    for (; i + 96 <= length; i += 96) {
        __m256i* p = reinterpret_cast<__m256i*>(bytes + i);
        __m256i a = _mm256_loadu_si256(p);
        __m256i b = _mm256_loadu_si256(p + 1);
        __m256i c = _mm256_loadu_si256(p + 2);
        __m256i in0 = _mm256_permute2x128_si256(a, b, 0x30);
        __m256i in1 = _mm256_permute2x128_si256(a, c, 0x21);
        __m256i in2 = _mm256_permute2x128_si256(b, c, 0x30);
        __m256i out0 = _mm256_or_si256(_mm256_shuffle_epi8(in0, order[0]), _mm256_shuffle_epi8(in1, order[1]));
        __m256i out1 = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(in0, order[2]), _mm256_shuffle_epi8(in1, order[3])),
            _mm256_shuffle_epi8(in2, order[4]));
        __m256i out2 = _mm256_or_si256(_mm256_shuffle_epi8(in1, order[5]), _mm256_shuffle_epi8(in2, order[6]));
        _mm256_storeu_si256(p, _mm256_permute2x128_si256(out0, out1, 0x20));
        _mm256_storeu_si256(p + 1, _mm256_permute2x128_si256(out2, out0, 0x30));
        _mm256_storeu_si256(p + 2, _mm256_permute2x128_si256(out1, out2, 0x31));
    }
    return i;
}
#endif

#if XWD_SSE2
static uint32_t xwdSwapNibblesSse2(uint8_t* bytes, uint32_t length) {
    const __m128i lowMask = _mm_set1_epi8(0x0F);
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), lowMask);
        __m128i low = _mm_slli_epi16(_mm_and_si128(v, lowMask), 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_or_si128(high, low));
    }
    return i;
}
#endif

void xwdReverseBits(uint8_t* bytes, uint32_t length) {
    uint32_t i = 0;
#if XWD_SSSE3_AT_RUN_TIME
    if (xwdHasAvx2()) i = xwdReverseBitsAvx2(bytes, length);
    if (xwdHasSsse3()) i += xwdReverseBitsSsse3(bytes + i, length - i);
#endif
    for (; i + 8 <= length; i += 8) xwdStoreWord(bytes + i, xwdReverseBitsOfWord(xwdLoadWord(bytes + i)));
    for (; i < length; ++i) bytes[i] = kBitReversal[bytes[i]];
}

void xwdSwapNibbles(uint8_t* bytes, uint32_t length) {
    uint32_t i = 0;
#if XWD_SSE2
    i = xwdSwapNibblesSse2(bytes, length);
#endif
    for (; i + 8 <= length; i += 8) xwdStoreWord(bytes + i, xwdSwapNibblesOfWord(xwdLoadWord(bytes + i)));
    for (; i < length; ++i) bytes[i] = static_cast<uint8_t>((bytes[i] << 4) | (bytes[i] >> 4));
}

static void xwdReverseRun(uint8_t* p, uint32_t n) {
    for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) {
        uint8_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

// Reverses 2-, 3- and 4-byte units of bytes[0, whole) in bulk; returns how
// many bytes it did (a whole number of units), leaving the rest to the
// caller.
static uint32_t xwdReverseUnitsInBulk(uint8_t* bytes, uint32_t whole, uint32_t unitBytes) {
    uint32_t i = 0;
#if XWD_SSSE3_AT_RUN_TIME
    if (unitBytes == 3 && xwdHasAvx2()) i = xwdReverseTriplesAvx2(bytes, whole);
    if (unitBytes == 3 && xwdHasSsse3()) i += xwdReverseTriplesSsse3(bytes + i, whole - i);
    if ((unitBytes == 2 || unitBytes == 4) && xwdHasSsse3())
        i = xwdShuffleSsse3(bytes, whole, kUnitReversal[unitBytes / 4]);
#endif
    if (unitBytes == 2) {
        for (; i + 8 <= whole; i += 8) {
            uint64_t x = xwdLoadWord(bytes + i);
            xwdStoreWord(bytes + i, ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8));
        }
    } else if (unitBytes == 4) {
        for (; i + 8 <= whole; i += 8) {
            uint64_t x = __builtin_bswap64(xwdLoadWord(bytes + i));
            xwdStoreWord(bytes + i, (x >> 32) | (x << 32));
        }
    }
    return i;
}

// Reverses the bytes of every whole unit, then those of a trailing partial
// unit among themselves.
void xwdReverseUnits(uint8_t* bytes, uint32_t length, uint32_t unitBytes) {
    uint32_t whole = length - length % unitBytes;
    uint32_t i = xwdReverseUnitsInBulk(bytes, whole, unitBytes);
    for (; i < whole; i += unitBytes) xwdReverseRun(bytes + i, unitBytes);
    if (whole < length) xwdReverseRun(bytes + whole, length - whole);
}

void xwdReversePixels(uint8_t* bytes, uint32_t length, uint32_t pixelBytes) {
    xwdReverseUnits(bytes, length - length % pixelBytes, pixelBytes);
}

static bool xwdIsBitmapUnit(uint32_t unit) { return unit == 8 || unit == 16 || unit == 32; }

// A row of 1-bit pixels stored in bitmap_unit units: byte_order orders the
// bytes inside a unit, bitmap_bit_order the bits. Afterwards the leftmost
// pixel is bit 7 of byte 0.
int32_t xwdFixBitRow(uint8_t* row, uint32_t length, const X11Header* h) {
    if (h->byte_order != h->bitmap_bit_order && (h->bitmap_unit == 16 || h->bitmap_unit == 32))
        xwdReverseUnits(row, length, h->bitmap_unit / 8);
    if (h->bitmap_bit_order == XWD_LSB_FIRST) xwdReverseBits(row, length);
    return FLT_SUCCESS;
}

int32_t xwdFixX11Row(uint8_t* row, uint32_t length, const X11Header* h) {
    if (h->pixmap_format == XWD_XY_BITMAP) {
        if (!xwdIsBitmapUnit(h->bitmap_unit)) return FLT_ERR_BAD_FORMAT;
        return xwdFixBitRow(row, length, h);
    }
    if (h->pixmap_format != XWD_Z_PIXMAP) return FLT_ERR_BAD_FORMAT;
    switch (h->bits_per_pixel) {
        case 1:
            return xwdFixBitRow(row, length, h);
        case 4:
            if (h->byte_order == XWD_LSB_FIRST) xwdSwapNibbles(row, length);
            return FLT_SUCCESS;
        case 16:
        case 24:
        case 32:
            if (h->byte_order == XWD_MSB_FIRST) xwdReversePixels(row, length, h->bits_per_pixel / 8);
            return FLT_SUCCESS;
        default:
            return FLT_SUCCESS;  // 8-bit and other pixels go out as stored
    }
}

// ===========================================================================
// Row-format readers
// ===========================================================================

int32_t xwdReadX11Rows(const X11Header* h, KernelFile file, FilterLoadRequest* request,
                       uint8_t* rowBuffer) {
    if (h->pixmap_format == XWD_XY_BITMAP && !xwdIsBitmapUnit(h->bitmap_unit)) return FLT_ERR_BAD_FORMAT;
    for (uint32_t row = 0; row < h->pixmap_height; ++row) {
        int32_t status = xwdReadExactly(file, rowBuffer, h->bytes_per_line);
        if (status == FLT_SUCCESS) status = xwdFixX11Row(rowBuffer, h->bytes_per_line, h);
        if (status == FLT_SUCCESS) status = xwdDeliverRow(request, rowBuffer, row, h->pixmap_height);
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

int32_t xwdReadX10Rows(const X10Header* h, KernelFile file, FilterLoadRequest* request,
                       uint8_t* rowBuffer, uint32_t rowLength) {
    uint32_t height = static_cast<uint32_t>(h->pixmap_height);
    for (uint32_t row = 0; row < height; ++row) {
        int32_t status = xwdReadExactly(file, rowBuffer, rowLength);
        if (status == FLT_SUCCESS) status = xwdDeliverRow(request, rowBuffer, row, height);
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

// ===========================================================================
// Plane combiner and plane readers
// ===========================================================================

// Byte s of every plane row holds pixels 8s..8s+7, and those 8 pixels of
// planeCount bits fill exactly planeCount packed bytes from byte
// s * planeCount on. So the combiner goes one column (byte s of every
// plane) at a time. Within a column, a group of 8 planes is an 8x8 bit
// matrix whose transposition gives one byte per pixel; when planeCount is
// a multiple of 8 those bytes are the packed bytes themselves, otherwise a
// bit packer strings each pixel's bits together.

// Bit 7 - j of each byte of x, gathered into one byte with byte p's bit at
// bit p: the multiplier moves bit 8p to bit 56 + p, with no two terms
// meeting.
static uint8_t xwdGatherPixelBits(uint64_t x, int j) {
    return static_cast<uint8_t>((((x >> (7 - j)) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// Byte s of planes first..first+7 as one word, plane `first` lowest; planes
// from planeCount on count as zero.
static uint64_t xwdColumnWord(uint8_t** planeRows, uint32_t planeCount, uint32_t first, uint32_t s) {
    uint64_t x = 0;
    uint32_t end = first + 8 < planeCount ? first + 8 : planeCount;
    for (uint32_t p = first; p < end; ++p) x |= static_cast<uint64_t>(planeRows[p][s]) << (8 * (p - first));
    return x;
}

// Packs one column's 8 pixels into its planeCount bytes at out, from
// pixelBits(j, g): pixel j's bits of planes 8g..8g+7 (planeCount >= 1).
template <typename PixelBits>
static inline void xwdPackColumn(uint8_t* out, uint32_t planeCount, PixelBits pixelBits) {
    uint32_t groups = (planeCount + 7) / 8;
    if (planeCount % 8 == 0) {
        // Each pixel is `groups` whole bytes, the most significant group first.
        for (int j = 0; j < 8; ++j)
            for (uint32_t g = 0; g < groups; ++g) out[j * groups + (groups - 1 - g)] = pixelBits(j, g);
        return;
    }
    if (planeCount < 8) {
        // All 8 pixels fit one word: pixel 0 highest, then its bytes out.
        uint64_t bits = 0;
        for (int j = 0; j < 8; ++j) bits = (bits << planeCount) | pixelBits(j, 0u);
        for (uint32_t i = planeCount; i-- > 0;) *out++ = static_cast<uint8_t>(bits >> (8 * i));
        return;
    }
    uint32_t topWidth = planeCount - 8 * (groups - 1);
    uint32_t pending = 0;  // bits not yet written, in the low end
    uint32_t pendingCount = 0;
    for (int j = 0; j < 8; ++j) {
        for (uint32_t g = groups; g-- > 0;) {
            uint32_t width = g == groups - 1 ? topWidth : 8;
            pending = (pending << width) | pixelBits(j, g);
            pendingCount += width;
            if (pendingCount >= 8) {
                pendingCount -= 8;
                *out++ = static_cast<uint8_t>(pending >> pendingCount);
            }
        }
    }
}

// Packs column s into its planeCount bytes at out (planeCount >= 1).
static void xwdCombineColumn(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t s) {
    uint32_t groups = (planeCount + 7) / 8;
    uint8_t pixelBits[8][32];  // [pixel j][group g]: bits of planes 8g..8g+7
    for (uint32_t g = 0; g < groups; ++g) {
        uint64_t x = xwdColumnWord(planeRows, planeCount, 8 * g, s);
        for (int j = 0; j < 8; ++j) pixelBits[j][g] = xwdGatherPixelBits(x, j);
    }
    xwdPackColumn(out, planeCount, [&pixelBits](int j, uint32_t g) { return pixelBits[j][g]; });
}

#if XWD_SSE2
// The helpers below sit in the vector loops, the 24-plane one built for
// SSSE3 among them, so they are always inlined.
#define XWD_INLINE inline __attribute__((always_inline))

// Swaps bits between the bytes of x and y, as one delta swap of an 8x8 bit
// transposition: the bits of x under (mask << shift) trade places with
// those of y under mask.
static XWD_INLINE void xwdSwapBits(__m128i& x, __m128i& y, int shift, __m128i mask) {
    __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(x, shift), y), mask);
    y = _mm_xor_si128(y, t);
    x = _mm_xor_si128(x, _mm_slli_epi16(t, shift));
}

// Planes first..first+7, columns s..s+15: pairs[m] gets columns s+2m (low
// lane) and s+2m+1 (high lane), where lane byte b holds pixel 7-b of the
// column: plane first+p's bit in bit p. The bits are transposed first,
// across the eight plane vectors (byte c of vector k then holds pixel 7-k
// of column c), then three rounds of unpacking bring each column's 8 bytes
// side by side.
static XWD_INLINE void xwdTransposeLoaded(__m128i a[8], __m128i pairs[8]) {
    const __m128i nibbles = _mm_set1_epi8(0x0F);
    const __m128i pairsOfBits = _mm_set1_epi8(0x33);
    const __m128i singleBits = _mm_set1_epi8(0x55);
    for (int p = 0; p < 4; ++p) xwdSwapBits(a[p], a[p + 4], 4, nibbles);
    for (int p = 0; p < 8; p += p % 2 ? 3 : 1) xwdSwapBits(a[p], a[p + 2], 2, pairsOfBits);  // 0, 1, 4, 5
    for (int p = 0; p < 8; p += 2) xwdSwapBits(a[p], a[p + 1], 1, singleBits);
    __m128i b[8];  // vectors 2p, 2p+1: columns 0-7, then 8-15
    for (int p = 0; p < 4; ++p) {
        b[2 * p] = _mm_unpacklo_epi8(a[2 * p], a[2 * p + 1]);
        b[2 * p + 1] = _mm_unpackhi_epi8(a[2 * p], a[2 * p + 1]);
    }
    __m128i c[8];  // c[k]: columns 4k..4k+3 of vectors 0-3; c[k+4]: of vectors 4-7
    c[0] = _mm_unpacklo_epi16(b[0], b[2]);
    c[1] = _mm_unpackhi_epi16(b[0], b[2]);
    c[2] = _mm_unpacklo_epi16(b[1], b[3]);
    c[3] = _mm_unpackhi_epi16(b[1], b[3]);
    c[4] = _mm_unpacklo_epi16(b[4], b[6]);
    c[5] = _mm_unpackhi_epi16(b[4], b[6]);
    c[6] = _mm_unpacklo_epi16(b[5], b[7]);
    c[7] = _mm_unpackhi_epi16(b[5], b[7]);
    for (int k = 0; k < 4; ++k) {
        pairs[2 * k] = _mm_unpacklo_epi32(c[k], c[k + 4]);
        pairs[2 * k + 1] = _mm_unpackhi_epi32(c[k], c[k + 4]);
    }
}

static XWD_INLINE void xwdTransposeGroup(uint8_t** planeRows, uint32_t first, uint32_t s, __m128i pairs[8]) {
    __m128i a[8];
    for (int p = 0; p < 8; ++p) a[p] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planeRows[first + p] + s));
    xwdTransposeLoaded(a, pairs);
}

// Columns s..s+15 for a plane count that is not a multiple of 8: the
// vector transposition gathers each pixel's bits (planes past the count
// read as zero), and xwdPackColumn strings them together.
static void xwdCombine16ColumnsAnyDepth(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t s) {
    uint32_t groups = (planeCount + 7) / 8;
    uint8_t lanes[32][16][8];  // [group][column][7 - pixel]
    for (uint32_t g = 0; g < groups; ++g) {
        uint32_t present = planeCount - 8 * g < 8 ? planeCount - 8 * g : 8;
        __m128i a[8];
        __m128i pairs[8];
        for (uint32_t p = 0; p < 8; ++p)
            a[p] = p < present ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(planeRows[8 * g + p] + s))
                               : _mm_setzero_si128();
        xwdTransposeLoaded(a, pairs);
        for (int m = 0; m < 8; ++m) _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[g][2 * m]), pairs[m]);
    }
    for (uint32_t c = 0; c < 16; ++c)
        xwdPackColumn(out + c * planeCount, planeCount, [&lanes, c](int j, uint32_t g) { return lanes[g][c][7 - j]; });
}

// Reverses the bytes of each 64-bit lane, putting pixel 0 first.
static XWD_INLINE __m128i xwdReverseLaneBytes(__m128i x) {
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1B), 0x1B);
    return _mm_or_si128(_mm_srli_epi16(x, 8), _mm_slli_epi16(x, 8));
}

// Columns s..s+15 for a plane count that is a multiple of 8, written from
// out (where column s's bytes start). With one group each lane is a
// column's 8 packed bytes; with more, the groups' bytes interleave, the
// most significant group first.
static void xwdCombine16Columns(uint8_t* out, uint32_t planeCount, uint8_t** planeRows, uint32_t s) {
    uint32_t groups = planeCount / 8;
    __m128i pairs[8];
    if (groups == 1) {
        xwdTransposeGroup(planeRows, 0, s, pairs);
        for (int m = 0; m < 8; ++m)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * m), xwdReverseLaneBytes(pairs[m]));
        return;
    }
    if (groups == 2 || groups == 4) {
        // Unpacking interleaves the groups' bytes: 16 and 32 planes.
        __m128i lanes[4][8];
        for (uint32_t g = 0; g < groups; ++g) {
            xwdTransposeGroup(planeRows, 8 * g, s, pairs);
            for (int m = 0; m < 8; ++m) lanes[groups - 1 - g][m] = xwdReverseLaneBytes(pairs[m]);
        }
        for (int m = 0; m < 8; ++m) {
            __m128i* column = reinterpret_cast<__m128i*>(out + 2 * m * planeCount);
            __m128i top[2] = {_mm_unpacklo_epi8(lanes[0][m], lanes[1][m]), _mm_unpackhi_epi8(lanes[0][m], lanes[1][m])};
            if (groups == 2) {
                _mm_storeu_si128(column, top[0]);
                _mm_storeu_si128(column + 1, top[1]);
                continue;
            }
            __m128i low[2] = {_mm_unpacklo_epi8(lanes[2][m], lanes[3][m]), _mm_unpackhi_epi8(lanes[2][m], lanes[3][m])};
            for (int h = 0; h < 2; ++h) {
                _mm_storeu_si128(column + 2 * h, _mm_unpacklo_epi16(top[h], low[h]));
                _mm_storeu_si128(column + 2 * h + 1, _mm_unpackhi_epi16(top[h], low[h]));
            }
        }
        return;
    }
    uint8_t pixels[32][128];  // [group][8 * column + pixel]
    for (uint32_t g = 0; g < groups; ++g) {
        xwdTransposeGroup(planeRows, 8 * g, s, pairs);
        for (int m = 0; m < 8; ++m)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels[g] + 16 * m), xwdReverseLaneBytes(pairs[m]));
    }
    for (uint32_t k = 0; k < 128; ++k)
        for (uint32_t g = groups; g-- > 0;) *out++ = pixels[g][k];
}

#if XWD_SSSE3_AT_RUN_TIME
// Where the 24 bytes of a 24-plane column come from: pixel j is the bytes
// of groups 2, 1 and 0 for it, taken from the interleaved groups 2 and 1
// and from group 0 (lane byte 7 - j holds pixel j).
static const uint8_t kTriplePlaneOrder[6][16] = {
    {14, 15, 0x80, 12, 13, 0x80, 10, 11, 0x80, 8, 9, 0x80, 6, 7, 0x80, 4},  // bytes 0-15 from groups 2 and 1
    {0x80, 0x80, 7, 0x80, 0x80, 6, 0x80, 0x80, 5, 0x80, 0x80, 4, 0x80, 0x80, 3, 0x80},  // from group 0, low lane
    {0x80, 0x80, 15, 0x80, 0x80, 14, 0x80, 0x80, 13, 0x80, 0x80, 12, 0x80, 0x80, 11, 0x80},  // group 0, high lane
    {5, 0x80, 2, 3, 0x80, 0, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},  // bytes 16-23 from groups 2 and 1
    {0x80, 2, 0x80, 0x80, 1, 0x80, 0x80, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},  // from group 0, low lane
    {0x80, 10, 0x80, 0x80, 9, 0x80, 0x80, 8, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},  // group 0, high lane
};

// xwdCombine16Columns for 24 planes, the depth of true-colour screens,
// interleaving the three groups by shuffles.
__attribute__((target("ssse3"))) static void xwdCombine16Columns24(uint8_t* out, uint8_t** planeRows, uint32_t s) {
    __m128i order[6];
    for (int k = 0; k < 6; ++k) order[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTriplePlaneOrder[k]));
    __m128i group[3][8];
    for (uint32_t g = 0; g < 3; ++g) xwdTransposeGroup(planeRows, 8 * g, s, group[g]);
    for (int m = 0; m < 8; ++m) {
        __m128i high[2] = {_mm_unpacklo_epi8(group[2][m], group[1][m]), _mm_unpackhi_epi8(group[2][m], group[1][m])};
        for (int h = 0; h < 2; ++h) {
            uint8_t* column = out + (2 * m + h) * 24;
            __m128i first = _mm_or_si128(_mm_shuffle_epi8(high[h], order[0]), _mm_shuffle_epi8(group[0][m], order[1 + h]));
            __m128i last = _mm_or_si128(_mm_shuffle_epi8(high[h], order[3]), _mm_shuffle_epi8(group[0][m], order[4 + h]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(column), first);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(column + 16), last);
        }
    }
}

// ---- The same on 32 columns with AVX2 ----
//
// AVX2's unpacks and shuffles work inside each 128-bit lane, so the steps
// above run unchanged on two sets of 16 columns at once: columns s..s+15 in
// the low lanes, s+16..s+31 in the high lanes. Each result lane is stored
// where the 16-column code stores it, the high one 16 columns further on.
#define XWD_AVX2_INLINE inline __attribute__((always_inline, target("avx2")))
// The loops below are short and fixed; unrolled, their arrays stay in registers.
#define XWD_UNROLL _Pragma("GCC unroll 8")

// xwdSwapBits on 32 bytes.
static XWD_AVX2_INLINE void xwdSwapBits256(__m256i& x, __m256i& y, int shift, __m256i mask) {
    __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(x, shift), y), mask);
    y = _mm256_xor_si256(y, t);
    x = _mm256_xor_si256(x, _mm256_slli_epi16(t, shift));
}

// xwdTransposeGroup on 32 columns.
static XWD_AVX2_INLINE void xwdTransposeGroup256(uint8_t** planeRows, uint32_t first, uint32_t s, __m256i pairs[8]) {
    __m256i a[8];
    XWD_UNROLL
    for (int p = 0; p < 8; ++p) a[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planeRows[first + p] + s));
    const __m256i nibbles = _mm256_set1_epi8(0x0F);
    const __m256i pairsOfBits = _mm256_set1_epi8(0x33);
    const __m256i singleBits = _mm256_set1_epi8(0x55);
    XWD_UNROLL
    for (int p = 0; p < 4; ++p) xwdSwapBits256(a[p], a[p + 4], 4, nibbles);
    XWD_UNROLL
    for (int p = 0; p < 8; p += p % 2 ? 3 : 1) xwdSwapBits256(a[p], a[p + 2], 2, pairsOfBits);  // 0, 1, 4, 5
    XWD_UNROLL
    for (int p = 0; p < 8; p += 2) xwdSwapBits256(a[p], a[p + 1], 1, singleBits);
    __m256i b[8];
    XWD_UNROLL
    for (int p = 0; p < 4; ++p) {
        b[2 * p] = _mm256_unpacklo_epi8(a[2 * p], a[2 * p + 1]);
        b[2 * p + 1] = _mm256_unpackhi_epi8(a[2 * p], a[2 * p + 1]);
    }
    __m256i c[8];
    c[0] = _mm256_unpacklo_epi16(b[0], b[2]);
    c[1] = _mm256_unpackhi_epi16(b[0], b[2]);
    c[2] = _mm256_unpacklo_epi16(b[1], b[3]);
    c[3] = _mm256_unpackhi_epi16(b[1], b[3]);
    c[4] = _mm256_unpacklo_epi16(b[4], b[6]);
    c[5] = _mm256_unpackhi_epi16(b[4], b[6]);
    c[6] = _mm256_unpacklo_epi16(b[5], b[7]);
    c[7] = _mm256_unpackhi_epi16(b[5], b[7]);
    XWD_UNROLL
    for (int k = 0; k < 4; ++k) {
        pairs[2 * k] = _mm256_unpacklo_epi32(c[k], c[k + 4]);
        pairs[2 * k + 1] = _mm256_unpackhi_epi32(c[k], c[k + 4]);
    }
}

static const uint8_t kLaneByteReversal[16] = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};

// The low lane of v at low, the high lane at high (16 bytes each).
static XWD_AVX2_INLINE void xwdStoreLanes(uint8_t* low, uint8_t* high, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

// The first 8 bytes of each lane.
static XWD_AVX2_INLINE void xwdStoreLaneHalves(uint8_t* low, uint8_t* high, __m256i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

static XWD_AVX2_INLINE void xwdCombine32Columns24(uint8_t* out, uint8_t** planeRows, uint32_t s) {
    __m256i order[6];
    XWD_UNROLL
    for (int k = 0; k < 6; ++k) order[k] = xwdBothLanes(kTriplePlaneOrder[k]);
    __m256i group[3][8];
    XWD_UNROLL
    for (uint32_t g = 0; g < 3; ++g) xwdTransposeGroup256(planeRows, 8 * g, s, group[g]);
    XWD_UNROLL
    for (int m = 0; m < 8; ++m) {
        __m256i high[2] = {_mm256_unpacklo_epi8(group[2][m], group[1][m]),
                           _mm256_unpackhi_epi8(group[2][m], group[1][m])};
        XWD_UNROLL
        for (int h = 0; h < 2; ++h) {
            uint8_t* column = out + (2 * m + h) * 24;
            __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(high[h], order[0]),
                                            _mm256_shuffle_epi8(group[0][m], order[1 + h]));
            __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(high[h], order[3]),
                                           _mm256_shuffle_epi8(group[0][m], order[4 + h]));
            xwdStoreLanes(column, column + 16 * 24, first);
            xwdStoreLaneHalves(column + 16, column + 16 * 24 + 16, last);
        }
    }
}

// 8, 16 and 32 planes (1, 2 or 4 groups), as xwdCombine16Columns does them.
template <uint32_t groups>
static XWD_AVX2_INLINE void xwdCombine32ColumnsWhole(uint8_t* out, uint8_t** planeRows, uint32_t s) {
    const __m256i reverse = xwdBothLanes(kLaneByteReversal);
    const uint32_t planeCount = 8 * groups;
    uint32_t laneStride = 16 * planeCount;  // bytes of 16 packed columns
    __m256i pairs[8];
    if (groups == 1) {
        xwdTransposeGroup256(planeRows, 0, s, pairs);
        XWD_UNROLL
        for (int m = 0; m < 8; ++m)
            xwdStoreLanes(out + 16 * m, out + laneStride + 16 * m, _mm256_shuffle_epi8(pairs[m], reverse));
        return;
    }
    __m256i lanes[4][8];
    XWD_UNROLL
    for (uint32_t g = 0; g < groups; ++g) {
        xwdTransposeGroup256(planeRows, 8 * g, s, pairs);
        XWD_UNROLL
        for (int m = 0; m < 8; ++m) lanes[groups - 1 - g][m] = _mm256_shuffle_epi8(pairs[m], reverse);
    }
    XWD_UNROLL
    for (int m = 0; m < 8; ++m) {
        uint8_t* column = out + 2 * m * planeCount;
        __m256i top[2] = {_mm256_unpacklo_epi8(lanes[0][m], lanes[1][m]),
                          _mm256_unpackhi_epi8(lanes[0][m], lanes[1][m])};
        if (groups == 2) {
            xwdStoreLanes(column, column + laneStride, top[0]);
            xwdStoreLanes(column + 16, column + laneStride + 16, top[1]);
            continue;
        }
        __m256i low[2] = {_mm256_unpacklo_epi8(lanes[2][m], lanes[3][m]),
                          _mm256_unpackhi_epi8(lanes[2][m], lanes[3][m])};
        XWD_UNROLL
        for (int h = 0; h < 2; ++h) {
            xwdStoreLanes(column + 32 * h, column + laneStride + 32 * h, _mm256_unpacklo_epi16(top[h], low[h]));
            xwdStoreLanes(column + 32 * h + 16, column + laneStride + 32 * h + 16,
                          _mm256_unpackhi_epi16(top[h], low[h]));
        }
    }
}

// Combines columns from s on, 32 at a time, for 8, 16, 24 or 32 planes;
// returns the first column not done.
XWD_AVX2 static uint32_t xwdCombineColumnsAvx2(uint8_t* packedRow, uint32_t planes, uint8_t** planeRows,
                                               uint32_t s, uint32_t wholeColumns) {
    for (; s + 32 <= wholeColumns; s += 32) {
        uint8_t* out = packedRow + s * planes;
        switch (planes) {
            case 8: xwdCombine32ColumnsWhole<1>(out, planeRows, s); break;
            case 16: xwdCombine32ColumnsWhole<2>(out, planeRows, s); break;
            case 24: xwdCombine32Columns24(out, planeRows, s); break;
            default: xwdCombine32ColumnsWhole<4>(out, planeRows, s); break;
        }
    }
    return s;
}
#endif
#endif

int32_t xwdCombinePlanes(uint8_t* packedRow, uint8_t planeCount, int32_t packedLength,
                         uint8_t** planeRows, int32_t planeRowLength) {
    if (!packedRow || !planeRows) return FLT_ERR_NULL_BUFFER;
    if (packedLength <= 0) return FLT_SUCCESS;
    uint32_t length = static_cast<uint32_t>(packedLength);
    uint32_t planes = planeCount;
    uint32_t columns = planes > 0 && planeRowLength > 0 ? static_cast<uint32_t>(planeRowLength) : 0;
    // Columns whose bytes fit the packed row whole; one more may be cut short.
    uint32_t wholeColumns = planes > 0 && columns > length / planes ? length / planes : columns;
    uint32_t s = 0;
    if (planes == 1) {
        kernelCopy(packedRow, planeRows[0], wholeColumns);
        s = wholeColumns;
    }
#if XWD_SSE2
    bool triple = false;
#if XWD_SSSE3_AT_RUN_TIME
    triple = planes == 24 && xwdHasSsse3();
    if (planes % 8 == 0 && planes <= 32 && xwdHasAvx2())
        s = xwdCombineColumnsAvx2(packedRow, planes, planeRows, s, wholeColumns);
#endif
    for (; planes > 1 && planes % 8 != 0 && s + 16 <= wholeColumns; s += 16)
        xwdCombine16ColumnsAnyDepth(packedRow + s * planes, planes, planeRows, s);
    for (; planes % 8 == 0 && s + 16 <= wholeColumns; s += 16) {
#if XWD_SSSE3_AT_RUN_TIME
        if (triple) {
            xwdCombine16Columns24(packedRow + s * planes, planeRows, s);
            continue;
        }
#endif
        xwdCombine16Columns(packedRow + s * planes, planes, planeRows, s);
    }
#endif
    for (; s < wholeColumns; ++s) xwdCombineColumn(packedRow + s * planes, planes, planeRows, s);
    uint32_t done = wholeColumns * planes;
    if (wholeColumns < columns && done < length) {
        uint8_t lastColumn[255];
        xwdCombineColumn(lastColumn, planes, planeRows, wholeColumns);
        kernelCopy(packedRow + done, lastColumn, length - done);
        done = length;
    }
    if (done < length) kernelFill(packedRow + done, 0, length - done);
    return FLT_SUCCESS;
}

// Everything the plane reader needs, derived once from either header.
typedef struct XwdPlaneLayout {
    uint32_t depth;            // planes
    uint32_t width;
    uint32_t height;
    uint32_t dataStart;
    uint32_t planeRowLength;   // bytes of one row of one plane
    uint32_t planeSize;        // bytes of one whole plane
    uint32_t packedLength;     // bytes of one packed row of depth-bit pixels
    bool fileMostSignificantFirst;  // X11 stores the most significant plane first
    const X11Header* x11;      // for X11's per-row order fix, else null
} XwdPlaneLayout;

// Fills the layout; FLT_ERR_BAD_FORMAT for a depth or size no plane count,
// allocation or seek may come from.
static int32_t xwdPlaneLayoutFor(XwdVariant variant, const void* header, XwdPlaneLayout* layout) {
    uint64_t planeRowLength;
    uint64_t dataStart;
    memset(layout, 0, sizeof *layout);
    if (variant == XWD_X11) {
        const X11Header* h = static_cast<const X11Header*>(header);
        if (h->pixmap_depth == 0 || h->pixmap_depth > 255) return FLT_ERR_BAD_FORMAT;
        if (!xwdIsBitmapUnit(h->bitmap_unit)) return FLT_ERR_BAD_FORMAT;
        if (h->bytes_per_line < (static_cast<uint64_t>(h->pixmap_width) + 7) / 8) return FLT_ERR_BAD_FORMAT;
        layout->depth = h->pixmap_depth;
        layout->width = h->pixmap_width;
        layout->height = h->pixmap_height;
        planeRowLength = h->bytes_per_line;
        dataStart = static_cast<uint64_t>(h->header_size) + static_cast<uint64_t>(h->ncolors) * XWD_X11_ENTRY_BYTES;
        layout->fileMostSignificantFirst = true;
        layout->x11 = h;
    } else {
        const X10Header* h = static_cast<const X10Header*>(header);
        if (h->display_planes <= 0 || h->window_ncolors < 0) return FLT_ERR_BAD_FORMAT;
        layout->depth = static_cast<uint32_t>(h->display_planes);
        layout->width = static_cast<uint32_t>(h->pixmap_width);
        layout->height = static_cast<uint32_t>(h->pixmap_height);
        planeRowLength = xwdPaddedRowBytes(layout->width);
        dataStart = static_cast<uint64_t>(h->header_size) + static_cast<uint64_t>(h->window_ncolors) * XWD_X10_ENTRY_BYTES;
    }
    uint64_t planeSize = planeRowLength * layout->height;
    uint64_t packedLength = xwdPaddedRowBytes(static_cast<uint64_t>(layout->width) * layout->depth);
    uint64_t dataEnd = dataStart + planeSize * layout->depth;
    if (!xwdFits32(dataEnd) || packedLength > 0x7FFFFFFF || planeRowLength > 0x7FFFFFFF) return FLT_ERR_BAD_FORMAT;
    layout->dataStart = static_cast<uint32_t>(dataStart);
    layout->planeRowLength = static_cast<uint32_t>(planeRowLength);
    layout->planeSize = static_cast<uint32_t>(planeSize);
    layout->packedLength = static_cast<uint32_t>(packedLength);
    return FLT_SUCCESS;
}

// Reads row `row` of every plane. planeRows[p] gets the plane of significance
// p, whichever order the file keeps them in.
static int32_t xwdReadPlaneRow(const XwdPlaneLayout* layout, KernelFile file, uint32_t row,
                               uint8_t** planeRows) {
    for (uint32_t i = 0; i < layout->depth; ++i) {
        uint8_t* target = planeRows[layout->fileMostSignificantFirst ? layout->depth - 1 - i : i];
        kernelSeek(file, layout->dataStart + i * layout->planeSize + row * layout->planeRowLength, 0);
        int32_t status = xwdReadExactly(file, target, layout->planeRowLength);
        if (status != FLT_SUCCESS) return status;
        if (layout->x11) xwdFixBitRow(target, layout->planeRowLength, layout->x11);
    }
    return FLT_SUCCESS;
}

// X11 packs 16-, 24- and 32-bit plane pixels most significant byte first;
// the host takes them little-endian, as from a ZPixmap.
static void xwdFixPackedRow(const XwdPlaneLayout* layout, uint8_t* packedRow) {
    if (!layout->x11) return;
    if (layout->depth == 16 || layout->depth == 24 || layout->depth == 32) {
        uint32_t pixelBytes = layout->depth / 8;
        xwdReversePixels(packedRow, layout->packedLength, pixelBytes);
    }
}

int32_t xwdReadPlaneRows(XwdVariant variant, const void* header, KernelFile file,
                         FilterLoadRequest* request) {
    XwdPlaneLayout layout;
    uint8_t* packedRow = nullptr;
    uint8_t** planeRows = nullptr;
    uint32_t allocatedPlanes = 0;
    int32_t status = xwdPlaneLayoutFor(variant, header, &layout);
    if (status != FLT_SUCCESS) return status;

    packedRow = xwdAllocRow(xwdHostRowBytes(request, layout.packedLength));
    planeRows = static_cast<uint8_t**>(XWD_ALLOC(layout.depth, sizeof(uint8_t*)));
    if (!packedRow || !planeRows) {
        status = FLT_ERR_NO_MEMORY;
        goto done;
    }
    for (; allocatedPlanes < layout.depth; ++allocatedPlanes) {
        planeRows[allocatedPlanes] = static_cast<uint8_t*>(XWD_ALLOC(layout.planeRowLength, 1));
        if (!planeRows[allocatedPlanes]) {
            status = FLT_ERR_NO_MEMORY;
            goto done;
        }
    }
    for (uint32_t row = 0; row < layout.height && status == FLT_SUCCESS; ++row) {
        status = xwdReadPlaneRow(&layout, file, row, planeRows);
        if (status == FLT_SUCCESS)
            status = xwdCombinePlanes(packedRow, static_cast<uint8_t>(layout.depth),
                                      static_cast<int32_t>(layout.packedLength), planeRows,
                                      static_cast<int32_t>(layout.planeRowLength));
        if (status == FLT_SUCCESS) {
            xwdFixPackedRow(&layout, packedRow);
            status = xwdDeliverRow(request, packedRow, row, layout.height);
        }
    }

done:
    if (packedRow) XWD_FREE(packedRow);
    for (uint32_t i = 0; i < allocatedPlanes; ++i) XWD_FREE(planeRows[i]);
    if (planeRows) XWD_FREE(planeRows);
    return status;
}

// ===========================================================================
// Load bodies
// ===========================================================================

int32_t xwdLoadX11(KernelFile file, const X11Header* h, FilterLoadRequest* request) {
    uint8_t* entries = nullptr;
    uint8_t* rowBuffer = nullptr;
    XwdPalette built = {FLT_SUCCESS, nullptr, 0};
    int32_t status = FLT_SUCCESS;
    uint64_t dataStart = static_cast<uint64_t>(h->header_size) + static_cast<uint64_t>(h->ncolors) * XWD_X11_ENTRY_BYTES;
    if (!xwdFits32(dataStart)) return FLT_ERR_BAD_FORMAT;

    if (h->ncolors != 0) {
        entries = static_cast<uint8_t*>(XWD_ALLOC(h->ncolors, XWD_X11_ENTRY_BYTES));
        if (!entries) return FLT_ERR_NO_MEMORY;
        status = xwdReadColormap(XWD_X11, h, file, entries);
        if (status != FLT_SUCCESS) goto done;
    }
    built = xwdBuildX11Palette(h, reinterpret_cast<const X11ColorEntry*>(entries));
    status = built.status;
    if (status != FLT_SUCCESS) goto done;
    kernelAttachPalette(request->bitmap, built.palette, built.count);
    kernelSeek(file, static_cast<uint32_t>(dataStart), 0);

    if (h->pixmap_format == XWD_XY_PIXMAP) {
        status = xwdReadPlaneRows(XWD_X11, h, file, request);
    } else {
        rowBuffer = xwdAllocRow(xwdHostRowBytes(request, h->bytes_per_line));
        status = rowBuffer ? xwdReadX11Rows(h, file, request, rowBuffer) : FLT_ERR_NO_MEMORY;
    }

done:
    if (entries) XWD_FREE(entries);
    if (rowBuffer) XWD_FREE(rowBuffer);
    if (built.palette) XWD_FREE_PALETTE(built.palette);
    return status;
}

int32_t xwdLoadX10(KernelFile file, const X10Header* h, FilterLoadRequest* request) {
    uint8_t* entries = nullptr;
    uint8_t* rowBuffer = nullptr;
    XwdPalette built = {FLT_SUCCESS, nullptr, 0};
    int32_t status = FLT_SUCCESS;
    // Negative counts pass validation; nothing may be sized from them.
    if (h->display_planes <= 0 || h->window_ncolors < 0) return FLT_ERR_BAD_FORMAT;
    uint64_t rowLength = xwdPaddedRowBytes(static_cast<uint64_t>(h->pixmap_width) * static_cast<uint64_t>(h->display_planes));
    uint64_t dataStart = static_cast<uint64_t>(h->header_size) + static_cast<uint64_t>(h->window_ncolors) * XWD_X10_ENTRY_BYTES;
    if (!xwdFits32(dataStart) || rowLength > 0x7FFFFFFF) return FLT_ERR_BAD_FORMAT;

    if (h->window_ncolors != 0) {
        entries = static_cast<uint8_t*>(XWD_ALLOC(static_cast<uint32_t>(h->window_ncolors), XWD_X10_ENTRY_BYTES));
        if (!entries) return FLT_ERR_NO_MEMORY;
        status = xwdReadColormap(XWD_X10, h, file, entries);
        if (status != FLT_SUCCESS) goto done;
    }
    built = xwdBuildX10Palette(h, reinterpret_cast<const X10ColorEntry*>(entries));
    status = built.status;
    if (status != FLT_SUCCESS) goto done;
    kernelAttachPalette(request->bitmap, built.palette, h->window_ncolors);
    kernelSeek(file, static_cast<uint32_t>(dataStart), 0);

    if (h->pixmap_format == XWD_X10_Z_FORMAT) {
        rowBuffer = xwdAllocRow(xwdHostRowBytes(request, static_cast<uint32_t>(rowLength)));
        status = rowBuffer ? xwdReadX10Rows(h, file, request, rowBuffer, static_cast<uint32_t>(rowLength))
                           : FLT_ERR_NO_MEMORY;
    } else {
        status = xwdReadPlaneRows(XWD_X10, h, file, request);
    }

done:
    if (entries) XWD_FREE(entries);
    if (rowBuffer) XWD_FREE(rowBuffer);
    // The kernel copied the colours on attach, so the palette is ours to release.
    if (built.palette) XWD_FREE_PALETTE(built.palette);
    return status;
}

// ===========================================================================
// Saving
// ===========================================================================

int32_t xwdWriteRows(FilterSaveRequest* request, KernelFile file, uint32_t dataOffset,
                     HostBitmap* converted, uint8_t* rowBuffer, HostPalette* palette,
                     uint32_t rowLength) {
    request->flags |= FLT_SAVE_FLAG;
    kernelSeek(file, dataOffset, 0);
    int32_t height = request->bitmap->height;
    bool bottomUp = request->bitmap->rowOrder == FLT_ROW_ORDER_BOTTOM_UP;
    for (int32_t n = 0; n < height; ++n) {
        int32_t index = bottomUp ? height - 1 - n : n;
        int32_t status = request->fetchRowCallback(request->bitmap, converted, rowBuffer, index, 1,
                                                   request->flags, request->convertParam1,
                                                   request->convertParam2, palette);
        if (status != FLT_SUCCESS) return status;
        status = xwdWriteExactly(file, rowBuffer, rowLength);
        if (status != FLT_SUCCESS) return status;
    }
    return FLT_SUCCESS;
}

// Palette colour i, black when the host gave no palette.
static ColorQuad xwdPaletteColor(const HostPalette* palette, uint32_t i) {
    ColorQuad black = {0, 0, 0, 0};
    return palette ? palette->colors[i] : black;
}

// Rows of 8-bit or smaller pixels are padded as far as the width allows;
// rows of 32-bit pixels are always whole 32-bit units, and readers that
// assemble pixels from bitmap_pad-sized items need to be told so.
static uint32_t xwdX11BitmapPad(uint32_t width, uint32_t depth) {
    if (depth == 32) return 32;
    switch (width % 4) {
        case 0: return 32;
        case 2: return 16;
        default: return 8;
    }
}

// Deep saves carry no colormap, so their pixels are true colour: a
// DirectColor file would send readers to a colormap that is not there.
static uint32_t xwdX11VisualClass(uint32_t depth) {
    if (depth == 1) return XWD_GRAY_SCALE;
    if (depth <= 8) return XWD_PSEUDO_COLOR;
    return XWD_TRUE_COLOR;
}

// xwud refuses a file without a window name, so every save carries an empty
// one: a single NUL after the 100-byte header.
static const uint32_t kX11SaveNameBytes = 1;

// The channel masks of the host's deep pixels: 5-6-5 at 16 bits, 8-8-8 in
// the low three bytes at 24 and 32; 0 for palette depths.
static void xwdSetX11SaveMasks(X11Header* h, uint32_t depth) {
    if (depth == 16) {
        // Readers find the 5-6-5 channels only through the masks.
        h->red_mask = 0xF800;
        h->green_mask = 0x7E0;
        h->blue_mask = 0x1F;
        // xwdtopnm takes its maxval from bits_per_rgb (0 would divide by
        // zero); X servers write 8 for 5-6-5 visuals too.
        h->bits_per_rgb = 8;
    } else if (depth == 24 || depth == 32) {
        h->red_mask = 0xFF0000;
        h->green_mask = 0xFF00;
        h->blue_mask = 0xFF;
        h->bits_per_rgb = 8;
    }
}

static void xwdFillX11SaveHeader(X11Header* h, uint32_t depth, const HostBitmap* converted) {
    uint32_t w = static_cast<uint32_t>(converted->width);
    uint32_t ncolors = depth <= 8 ? (1u << depth) : 0;
    memset(h, 0, sizeof *h);
    h->header_size = XWD_X11_HEADER_BYTES + kX11SaveNameBytes;
    h->file_version = 7;
    h->pixmap_format = XWD_Z_PIXMAP;
    // 32-bit pixels hold 24 bits of colour, as X servers write them; a
    // pixmap_depth of 32 makes readers take the zero fourth byte as alpha.
    h->pixmap_depth = depth == 32 ? 24 : depth;
    h->pixmap_width = w;
    h->pixmap_height = static_cast<uint32_t>(converted->height);
    // The host's deep pixels are little-endian; palette indexes are bytes
    // or smaller, for which MSBFirst means leftmost pixel highest.
    h->byte_order = depth >= 16 ? XWD_LSB_FIRST : XWD_MSB_FIRST;
    // xwdtopnm reads 16-bit pixels in bitmap_unit items, and puts them in
    // the right order only as X servers lay them out on little-endian
    // machines: 32-bit units, bits LSBFirst like the bytes.
    h->bitmap_unit = depth == 16 ? 32 : 8;
    h->bitmap_bit_order = depth == 16 ? XWD_LSB_FIRST : XWD_MSB_FIRST;
    h->bitmap_pad = xwdX11BitmapPad(w, depth);
    h->bits_per_pixel = depth;
    h->bytes_per_line = depth == 32 ? w * 4 : static_cast<uint32_t>(converted->bytesPerLine);
    h->visual_class = xwdX11VisualClass(depth);
    xwdSetX11SaveMasks(h, depth);
    h->colormap_entries = ncolors;
    h->ncolors = ncolors;
    h->window_width = w;
    h->window_height = h->pixmap_height;
}

// Opens the file to save into; -1 when it cannot be created.
static KernelFile xwdCreateFile(const FilterSaveRequest* request) {
    KernelFile file = kernelOpen(request->fileName, KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE);
    if (file != -1) kernelSeek(file, 0, 0);
    return file;
}

// Converts a header in place and writes it at offset 0.
static int32_t xwdWriteHeader(KernelFile file, uint8_t* header, uint32_t bytes) {
    int32_t status = bytes == XWD_X11_HEADER_BYTES ? xwdSwapX11Header(header) : xwdSwapX10Header(header);
    if (status != FLT_SUCCESS) return status;
    kernelSeek(file, 0, 0);
    return xwdWriteExactly(file, header, bytes);
}

static void xwdPutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Readers scale 16-bit components by 65535, so colour byte c is stored as
// c * 257 (bytes c, c); our own reader keeps the high byte, c again.
static void xwdPutX11Component(uint8_t* p, uint8_t c) {
    p[0] = c;
    p[1] = c;
}

// The window name's NUL, then 2^t colormap entries.
static void xwdFillX11Colormap(uint8_t* trailer, uint32_t count, const HostPalette* palette) {
    trailer[0] = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = trailer + kX11SaveNameBytes + i * XWD_X11_ENTRY_BYTES;
        ColorQuad c = xwdPaletteColor(palette, i);
        // The pixel field is the entry's index, big-endian as byte_order
        // (MSBFirst at these depths) announces; readers check it.
        xwdPutBe32(e, i);
        xwdPutX11Component(e + 4, c.red);
        xwdPutX11Component(e + 6, c.green);
        xwdPutX11Component(e + 8, c.blue);
        e[10] = 7;  // DoRed | DoGreen | DoBlue
        e[11] = 0;
    }
}

static void xwdFillX10Colormap(uint8_t* entries, uint32_t count, const HostPalette* palette) {
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = entries + i * XWD_X10_ENTRY_BYTES;
        ColorQuad c = xwdPaletteColor(palette, i);
        xwdPutLe16(e, i + 1);
        xwdPutLe16(e + 2, c.red);
        xwdPutLe16(e + 4, c.green);
        xwdPutLe16(e + 6, c.blue);
    }
}

// Writes the header, what follows it before the rows (when colormapBytes is
// not 0: the colormap, on X11 after the window name) and the rows; the
// caller has opened the file and closes it.
static int32_t xwdWriteBody(FilterSaveRequest* request, KernelFile file, uint8_t* header,
                            uint32_t headerBytes, uint8_t* colormap, uint32_t colormapBytes,
                            HostBitmap* converted, uint8_t* rowBuffer, HostPalette* palette,
                            uint32_t rowLength) {
    int32_t status = xwdWriteHeader(file, header, headerBytes);
    if (status != FLT_SUCCESS) return status;
    if (colormapBytes) {
        kernelSeek(file, headerBytes, 0);
        status = xwdWriteExactly(file, colormap, colormapBytes);
        if (status != FLT_SUCCESS) return status;
    }
    status = xwdWriteRows(request, file, headerBytes + colormapBytes, converted, rowBuffer, palette, rowLength);
    // A fetch result above 1 ended the rows early; the save still succeeds.
    return status < FLT_SUCCESS ? status : FLT_SUCCESS;
}

int32_t xwdWriteX11(FilterSaveRequest* request, HostBitmap* converted, uint8_t* rowBuffer,
                    HostPalette* palette, uint32_t rowLength) {
    uint32_t depth = static_cast<uint32_t>(request->bitsPerPixel);
    uint32_t colors = depth <= 8 ? (1u << depth) : 0;
    X11Header header;
    uint8_t trailer[kX11SaveNameBytes + 256 * XWD_X11_ENTRY_BYTES];
    KernelFile file = xwdCreateFile(request);
    if (file == -1) return FLT_ERR_FILE_CREATE;
    xwdFillX11SaveHeader(&header, depth, converted);
    xwdFillX11Colormap(trailer, colors, palette);
    // The window name and the colormap go out as one block after the header.
    int32_t status = xwdWriteBody(request, file, reinterpret_cast<uint8_t*>(&header), XWD_X11_HEADER_BYTES,
                                  trailer, kX11SaveNameBytes + colors * XWD_X11_ENTRY_BYTES, converted,
                                  rowBuffer, palette, rowLength);
    kernelClose(file);
    return status;
}

static void xwdFillX10SaveHeader(X10Header* h, uint32_t depth, const HostBitmap* converted) {
    memset(h, 0, sizeof *h);
    h->header_size = XWD_X10_HEADER_BYTES;
    h->file_version = 6;
    h->display_type = depth == 1 ? 1 : 3;
    h->display_planes = static_cast<int32_t>(depth);
    h->pixmap_format = XWD_X10_Z_FORMAT;
    h->pixmap_width = converted->width;
    h->pixmap_height = converted->height;
    h->window_width = static_cast<int16_t>(converted->width & 0xFFFF);
    h->window_height = static_cast<int16_t>(converted->height & 0xFFFF);
    h->window_ncolors = static_cast<int16_t>(1 << depth);
}

int32_t xwdWriteX10(FilterSaveRequest* request, HostBitmap* converted, uint8_t* rowBuffer,
                    HostPalette* palette, uint32_t rowLength) {
    uint32_t depth = static_cast<uint32_t>(request->bitsPerPixel);
    uint32_t colors = 1u << depth;
    X10Header header;
    uint8_t colormap[256 * XWD_X10_ENTRY_BYTES];
    KernelFile file = xwdCreateFile(request);
    if (file == -1) return FLT_ERR_FILE_CREATE;
    xwdFillX10SaveHeader(&header, depth, converted);
    xwdFillX10Colormap(colormap, colors, palette);
    int32_t status = xwdWriteBody(request, file, reinterpret_cast<uint8_t*>(&header), XWD_X10_HEADER_BYTES,
                                  colormap, colors * XWD_X10_ENTRY_BYTES, converted, rowBuffer, palette,
                                  rowLength);
    kernelClose(file);
    return status;
}
