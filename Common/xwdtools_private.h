// xwdtools_private.h - what the files of the format tools share and nobody
// else needs: their allocation tag, byte helpers, the checked-size helper
// and the small file and row helpers.
#ifndef XWD_XWDTOOLS_PRIVATE_H
#define XWD_XWDTOOLS_PRIVATE_H

#include <string.h>

#include "xwdtools.h"

// The allocation tag of every block the format tools take: one unit, one
// tag, whichever of its files allocates.
inline constexpr char kSourceTag[] = ".\\Common\\xwdtools";

// ---- Bytes ----

static inline uint32_t xwdGetBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

static inline uint32_t xwdGetLe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

static inline void xwdPutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

static inline void xwdPutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// ---- Sizes ----

// Sizes are worked out in 64 bits and must then fit what the kernel takes:
// a length (allocation, read) is a signed 32-bit count, a file offset an
// unsigned 32-bit one.
static const uint64_t XWD_MAX_LENGTH = 0x7FFFFFFFu;
static const uint64_t XWD_MAX_OFFSET = 0xFFFFFFFFu;

// Stores value in *out when it is at most limit; false (and *out untouched)
// when it is larger.
static inline bool xwdCheckedSize(uint64_t value, uint64_t limit, uint32_t* out) {
    if (value > limit) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// Bytes in a row of `bits` bits padded to 32 bits.
static inline uint64_t xwdPaddedRowBytes(uint64_t bits) { return ((bits + 31) / 32) * 4; }

static inline uint32_t xwdMax(uint32_t a, uint32_t b) { return a > b ? a : b; }
static inline uint32_t xwdMin(uint32_t a, uint32_t b) { return a < b ? a : b; }
static inline uint64_t xwdMax64(uint64_t a, uint64_t b) { return a > b ? a : b; }

// ---- Colormaps ----

// The colormap entries a load reads at once: no palette has more indexes.
// Deep screens' dumps carry more (1,024 at depth 30): DirectColor channels
// wider than 8 bits read the rest in blocks of this many, any other load
// skips them.
static const uint32_t XWD_MAX_COLORMAP_ENTRIES = 256;

// DirectColor channels are looked up in up to this many entries (a 10-bit
// channel's values); they are read 256 at a time past the first 256.
static const uint32_t XWD_MAX_CHANNEL_ENTRIES = 1024;

static inline uint32_t xwdX11EntriesRead(const X11Header* h) {
    return h->ncolors < XWD_MAX_COLORMAP_ENTRIES ? h->ncolors : XWD_MAX_COLORMAP_ENTRIES;
}

// Where a channel mask starts and how many bits it spans (from its lowest
// set bit to its highest); 0 and 0 for an empty mask.
static inline uint32_t xwdMaskShift(uint32_t mask) {
    uint32_t shift = 0;
    while (mask != 0 && ((mask >> shift) & 1u) == 0) ++shift;
    return shift;
}

static inline uint32_t xwdMaskBits(uint32_t mask) {
    uint32_t shift = xwdMaskShift(mask), bits = 0;
    while (shift + bits < 32 && (mask >> (shift + bits)) != 0) ++bits;
    return bits;
}

// A channel value of `bits` bits widened or cut to 8 by bit replication, as
// X servers widen 5 and 6-bit channels in their colormaps.
static inline uint8_t xwdChannelTo8(uint32_t value, uint32_t bits) {
    if (bits == 0) return 0;
    if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
    uint32_t wide = 0, filled = 0;
    for (; filled < 8; filled += bits) wide = (wide << bits) | value;
    return static_cast<uint8_t>(wide >> (filled - 8));
}

// ---- Files and rows ----

// Reads exactly `count` bytes; FLT_ERR_FILE_READ when the file gives fewer.
static inline int32_t xwdReadExactly(KernelFile file, void* buffer, uint32_t count) {
    return kernelRead(file, buffer, count) == static_cast<int32_t>(count) ? FLT_SUCCESS : FLT_ERR_FILE_READ;
}

static inline int32_t xwdWriteExactly(KernelFile file, const void* buffer, uint32_t count) {
    return kernelWrite(file, buffer, count) == static_cast<int32_t>(count) ? FLT_SUCCESS : FLT_ERR_FILE_WRITE;
}

// ---- Pixels as the host takes them (xwdpixels.cpp) ----
//
// Whatever a file stores, the host receives: depth 1 as 1-bit pixels, 2-4
// as 4-bit and 5-8 as 8-bit indexes; 9-16 as 16-bit 5-6-5 pixels (5-5-5 at
// depth 15); 17-32 as blue, green, red bytes in 24- or 32-bit pixels (32 for
// depths above 24, and for depth 24 when the probe's rows hold 4 bytes a
// pixel). A row whose stored pixels already are those is delivered as read
// (after the byte and bit order fix); any other goes through a conversion.
// fltLoadDeep's 16-bit channels deliver depths above 8 as 48-bit pixels
// (blue, green, red, 16-bit little-endian each), always converted.

// The delivered bits of a pixel of 16-bit channels.
static const uint32_t XWD_DEEP_DELIVERED_BITS = 48;

typedef enum XwdPixelKind {
    XWD_PIXELS_AS_STORED = 0,  // deliver the fixed row itself
    XWD_PIXELS_INDEXES = 1,    // the low `depth` bits of each stored pixel, repacked
    XWD_PIXELS_CHANNELS = 2,   // channels cut out by mask and scaled to the delivered widths
} XwdPixelKind;

// One colour channel of a stored pixel, and how it becomes a delivered one.
typedef struct XwdChannel {
    uint32_t mask;
    uint32_t shift;        // of the mask's lowest bit
    uint32_t topShift;     // values from tableSize on: value >> topShift (a channel wider than delivered)
    uint32_t tableSize;    // values below it are looked up
    uint32_t place;        // bit position in a delivered 16-bit pixel, or sample (0 blue, 1 green, 2 red)
    uint8_t table[XWD_MAX_CHANNEL_ENTRIES];  // value -> delivered channel, by bit replication or through a colormap
    // 16-bit channels (fltLoadDeep) use these; 8-bit loads keep a byte table.
    uint32_t bits;         // of the mask, from its lowest set bit to its highest
    uint32_t width;        // of the delivered channel
    uint16_t deepTable[XWD_MAX_CHANNEL_ENTRIES];
} XwdChannel;

typedef struct XwdPixelFormat {
    XwdPixelKind kind;
    uint32_t storedBits;       // bits of one stored pixel as the fixed row holds it
    bool storedLittleEndian;   // 16-, 24-, 32-bit stored pixels little-endian; else a string of bits, MSB first
    uint32_t firstPixel;       // pixels skipped at the start of each row (xoffset)
    uint32_t width;
    uint32_t depth;
    uint32_t deliveredBits;    // 1, 4, 8, 16, 24, 32, or 48 (16-bit channels)
    XwdChannel channels[3];    // red, green, blue
} XwdPixelFormat;

// The bits a pixel of `depth` is delivered in; wideRows tells a depth-24
// image whose probe shows rows of at least 4 bytes a pixel.
uint32_t xwdDeliveredBits(uint32_t depth, bool wideRows);

// Sets the kind and the channels for a stored pixel of format->storedBits
// bits holding `depth` bits, under the header's masks (all zero: the
// standard layout); the rest of *format is the caller's. Indexes up to
// depth 8, channels above.
void xwdChoosePixelKind(XwdPixelFormat* format, uint32_t redMask, uint32_t greenMask, uint32_t blueMask);

// DirectColor: each channel value indexes the colormap (16-bit components,
// `count` entries, `stride` components apart, red first); values past it
// keep their scaled value. The pixels need converting only when the
// colormap changes a value.
void xwdLookChannelsUp(XwdPixelFormat* format, const uint16_t* components, uint32_t stride, uint32_t count);

// The same for colormap entries first .. first + count - 1 (components[0]
// is entry first's red), after entries 0 .. first - 1 were looked up.
void xwdLookChannelsUpFrom(XwdPixelFormat* format, const uint16_t* components, uint32_t stride, uint32_t first,
                           uint32_t count);

// ---- Colormaps (xwdheaders.cpp) ----

// Reads the first xwdX11EntriesRead(h) entries as xwdReadColormap does and
// says whether the file stores them big-endian.
int32_t xwdReadX11ColormapOrder(const X11Header* h, KernelFile file, uint8_t* entries, bool* bigEndian);

// Reads `count` entries from entry `first` on, in the order found.
int32_t xwdReadX11Entries(const X11Header* h, KernelFile file, uint32_t first, uint32_t count, bool bigEndian,
                          uint8_t* entries);

// Converts the stored pixels of one fixed row into delivered ones at out
// (room for format->width delivered pixels).
void xwdConvertPixels(const XwdPixelFormat* format, const uint8_t* row, uint8_t* out);

#endif  // XWD_XWDTOOLS_PRIVATE_H
