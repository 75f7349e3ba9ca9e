// The stored XWD header. See stored_header.h.

#include "stored_header.h"

namespace host {

namespace {

// X11 colormap entries of this size, ncolors of them, lie between the header and the image, so
// they count towards the file's size.
const size_t kX11ColourBytes = 12;
const size_t kX10ColourBytes = 8;
// A window name longer than this is kept cut (the shower says so).
const size_t kWindowNameKept = 256;

// Builds the value byte by byte, so neither the machine's own byte order nor the alignment of `p`
// matters. The bytes 00 00 00 64 give 100 when `big` is true and 0x64000000 when it is false.
uint32_t stored32(const uint8_t* p, bool big) {
    if (big) return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

uint32_t stored16(const uint8_t* p, bool big) { return big ? (uint32_t(p[0]) << 8) | p[1] : (uint32_t(p[1]) << 8) | p[0]; }

// Each X11 field is an unsigned 32-bit word, so a row needs just its word index. The last, index
// 24, starts at byte 96 and ends at byte 99, which is exactly kX11HeaderBytes.
#define X11_FIELD(name, index, show, member) {name, 4 * (index), 4, false, FieldShow::show, &X11Fields::member}

const std::vector<FieldSpec<X11Fields>> kX11Table = {
    X11_FIELD("header_size", 0, Number, headerSize),
    X11_FIELD("file_version", 1, Number, fileVersion),
    X11_FIELD("pixmap_format", 2, PixmapFormat, pixmapFormat),
    X11_FIELD("pixmap_depth", 3, Number, pixmapDepth),
    X11_FIELD("pixmap_width", 4, Number, pixmapWidth),
    X11_FIELD("pixmap_height", 5, Number, pixmapHeight),
    X11_FIELD("xoffset", 6, Number, xoffset),
    X11_FIELD("byte_order", 7, ByteOrder, byteOrder),
    X11_FIELD("bitmap_unit", 8, Number, bitmapUnit),
    X11_FIELD("bitmap_bit_order", 9, ByteOrder, bitmapBitOrder),
    X11_FIELD("bitmap_pad", 10, Number, bitmapPad),
    X11_FIELD("bits_per_pixel", 11, Number, bitsPerPixel),
    X11_FIELD("bytes_per_line", 12, Number, bytesPerLine),
    X11_FIELD("visual_class", 13, VisualClass, visualClass),
    X11_FIELD("red_mask", 14, Mask, redMask),
    X11_FIELD("green_mask", 15, Mask, greenMask),
    X11_FIELD("blue_mask", 16, Mask, blueMask),
    X11_FIELD("bits_per_rgb", 17, Number, bitsPerRgb),
    X11_FIELD("colormap_entries", 18, Number, colormapEntries),
    X11_FIELD("ncolors", 19, Number, ncolors),
    X11_FIELD("window_width", 20, Number, windowWidth),
    X11_FIELD("window_height", 21, Number, windowHeight),
    X11_FIELD("window_x", 22, Number, windowX),
    X11_FIELD("window_y", 23, Number, windowY),
    X11_FIELD("window_bdrwidth", 24, Number, windowBorderWidth),
};

#undef X11_FIELD

// display_planes and the pixmap size are signed in the X10 header, and so
// are its 16-bit window fields.
const std::vector<FieldSpec<X10Fields>> kX10Table = {
    {"header_size", 0, 4, false, FieldShow::Number, &X10Fields::headerSize},
    {"file_version", 4, 4, false, FieldShow::Number, &X10Fields::fileVersion},
    {"display_type", 8, 4, false, FieldShow::Number, &X10Fields::displayType},
    {"display_planes", 12, 4, true, FieldShow::Number, &X10Fields::displayPlanes},
    {"pixmap_format", 16, 4, false, FieldShow::X10Format, &X10Fields::pixmapFormat},
    {"pixmap_width", 20, 4, true, FieldShow::Number, &X10Fields::pixmapWidth},
    {"pixmap_height", 24, 4, true, FieldShow::Number, &X10Fields::pixmapHeight},
    {"window_width", 28, 2, true, FieldShow::Number, &X10Fields::windowWidth},
    {"window_height", 30, 2, true, FieldShow::Number, &X10Fields::windowHeight},
    {"window_x", 32, 2, true, FieldShow::Number, &X10Fields::windowX},
    {"window_y", 34, 2, true, FieldShow::Number, &X10Fields::windowY},
    {"window_bdrwidth", 36, 2, true, FieldShow::Number, &X10Fields::windowBorderWidth},
    {"window_ncolors", 38, 2, true, FieldShow::Number, &X10Fields::windowNcolors},
};

// Does no bounds check: the caller must have made sure that `bytes` reaches the end of the table's
// last field, as readStoredHeader does with the variant's header size.
template <class Fields>
void readFields(const std::vector<FieldSpec<Fields>>& table, const uint8_t* bytes, bool big, Fields* fields) {
    for (const FieldSpec<Fields>& field : table) {
        const uint8_t* at = bytes + field.offset;
        int64_t value;
        // A signed field passes through the narrow signed type first so that its sign survives the
        // widening: FF FF FF FF becomes -1 if signed, 4294967295 if not.
        if (field.bytes == 4) value = field.isSigned ? int64_t(int32_t(stored32(at, big))) : int64_t(stored32(at, big));
        else value = field.isSigned ? int64_t(int16_t(stored16(at, big))) : int64_t(stored16(at, big));
        fields->*field.member = value;
    }
}

// Runs after readFields, since it works from the fields already in header->x11. `bytes` is needed
// only for the window name.
void sizeX11(const uint8_t* bytes, size_t size, StoredHeader* header) {
    const X11Fields& f = header->x11;
    // The stored image: one plane of bytes_per_line rows per bit of depth
    // for XYPixmap, a single plane for XYBitmap and ZPixmap.
    uint64_t planes = f.pixmapFormat == 1 ? uint64_t(f.pixmapDepth) : 1;
    uint64_t plane = uint64_t(f.bytesPerLine) * uint64_t(f.pixmapHeight);  // below 2^64: both below 2^32
    // Tests by division so that the product itself cannot wrap: with several planes, plane *
    // planes is used only when it is at most 2^63 - 1. Testing planes > 1 first also keeps a
    // stored depth of 0 from dividing by zero.
    bool huge = planes > 1 && plane > (UINT64_MAX >> 1) / planes;
    // imageBytes is signed and uses -1 for unknown, so a size too large for it is held at
    // INT64_MAX instead of turning negative.
    header->imageBytes = huge || plane * planes > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(plane * planes);
    // For example, a header of 107 bytes, 256 colours and 480 lines of 640 bytes in one plane give
    // 107 + 3072 + 307200 = 310379.
    header->fileBytes =
        huge ? UINT64_MAX : uint64_t(f.headerSize) + uint64_t(f.ncolors) * kX11ColourBytes + plane * planes;
    // The name stops at whichever comes first: the stored header size, the bytes at hand or the
    // length limit. Because the test is <=, up to 257 characters are kept, and the one beyond 256
    // is what tells a cut name from one of exactly 256.
    for (size_t i = kX11HeaderBytes; i < uint64_t(f.headerSize) && i < size && header->windowName.size() <= kWindowNameKept;
         ++i) {
        if (bytes[i] == 0) break;
        header->windowName += static_cast<char>(bytes[i]);
    }
}

// On the early return imageBytes stays -1 and fileBytes stays 0, the values that mean unknown, so
// the header must come in freshly reset.
void sizeX10(StoredHeader* header) {
    const X10Fields& f = header->x10;
    // The stored image, as the filter reads it: ZFormat rows of
    // display_planes-bit pixels padded to 32 bits; XYFormat one plane of
    // 1-bit rows padded to 32 bits per plane. Sizes with a count that is
    // not positive (or colormap entries below 0) are unknown.
    if (f.displayPlanes < 1 || f.pixmapWidth < 1 || f.pixmapHeight < 1 || f.windowNcolors < 0 || f.pixmapFormat > 1)
        return;
    // Rounds bits up to whole 32-bit words, in bytes. A row 100 pixels wide with 8 planes takes
    // padded(800) = 100 bytes in ZFormat, but 8 x padded(100) = 8 x 16 = 128 bytes in XYFormat.
    auto padded = [](uint64_t bits) { return (bits + 31) / 32 * 4; };
    uint64_t width = uint64_t(f.pixmapWidth), height = uint64_t(f.pixmapHeight), planes = uint64_t(f.displayPlanes);
    // Below 2^63: width and height below 2^31, planes below 2^31.
    uint64_t image = f.pixmapFormat == 1 ? padded(width * planes) * height : padded(width) * height * planes;
    header->imageBytes = int64_t(image);
    header->fileBytes = uint64_t(f.headerSize) + uint64_t(f.windowNcolors) * kX10ColourBytes + image;
}

// The words are string literals, so the returned pointer stays valid for the life of the program
// and nobody frees it.
const char* meaningOf(FieldShow show, int64_t v) {
    static const char* const formats[] = {"XYBitmap", "XYPixmap", "ZPixmap"};
    static const char* const orders[] = {"LSBFirst", "MSBFirst"};
    static const char* const visuals[] = {"StaticGray", "GrayScale", "StaticColor",
                                          "PseudoColor", "TrueColor", "DirectColor"};
    static const char* const x10Formats[] = {"XYFormat", "ZFormat"};
    switch (show) {
        // `v` comes from the file and can be any 32-bit value, so both bounds are checked before
        // it indexes the array; an unknown code gives null and is shown as its number alone.
        case FieldShow::PixmapFormat: return v >= 0 && v < 3 ? formats[v] : nullptr;
        case FieldShow::ByteOrder: return v >= 0 && v < 2 ? orders[v] : nullptr;
        case FieldShow::VisualClass: return v >= 0 && v < 6 ? visuals[v] : nullptr;
        case FieldShow::X10Format: return v >= 0 && v < 2 ? x10Formats[v] : nullptr;
        case FieldShow::Number:
        case FieldShow::Mask: break;
    }
    return nullptr;
}

// Appends in table order. The names and meanings point to literals, so the list may outlive the
// header it was made from.
template <class Fields>
void showFields(const std::vector<FieldSpec<Fields>>& table, const Fields& fields, std::vector<ShownField>* out) {
    for (const FieldSpec<Fields>& field : table) {
        int64_t v = fields.*field.member;
        out->push_back({field.name, v, field.show == FieldShow::Mask, meaningOf(field.show, v)});
    }
}

}  // namespace

const std::vector<FieldSpec<X11Fields>>& x11FieldTable() { return kX11Table; }
const std::vector<FieldSpec<X10Fields>>& x10FieldTable() { return kX10Table; }

XwdSignature xwdSignature(const uint8_t* bytes, size_t size) {
    XwdSignature signature;
    if (size < 8) return signature;
    // At most one order can match: a version of 6 or 7 has its nonzero byte last when big-endian
    // and first when little-endian.
    for (bool big : {true, false}) {
        uint32_t headerSize = stored32(bytes, big), version = stored32(bytes + 4, big);
        XwdVariant variant = version == 7 && headerSize >= kX11HeaderBytes   ? XwdVariant::X11
                             : version == 6 && headerSize >= kX10HeaderBytes ? XwdVariant::X10
                                                                             : XwdVariant::None;
        if (variant != XwdVariant::None) return XwdSignature{variant, big, headerSize};
    }
    return signature;
}

// The signature needs 8 bytes but the fields need the whole fixed header, hence the second size
// test. `*header` is reset first and its signature stored only once both tests pass, so after a
// false return its variant is None.
bool readStoredHeader(const uint8_t* bytes, size_t size, StoredHeader* header) {
    *header = StoredHeader();
    XwdSignature signature = xwdSignature(bytes, size);
    if (signature.variant == XwdVariant::X11 && size >= kX11HeaderBytes) {
        header->signature = signature;
        readFields(kX11Table, bytes, signature.bigEndian, &header->x11);
        sizeX11(bytes, size, header);
        return true;
    }
    if (signature.variant == XwdVariant::X10 && size >= kX10HeaderBytes) {
        header->signature = signature;
        readFields(kX10Table, bytes, signature.bigEndian, &header->x10);
        sizeX10(header);
        return true;
    }
    return false;
}

// A header that was never read has variant None and gives an empty list.
std::vector<ShownField> shownFields(const StoredHeader& header) {
    std::vector<ShownField> out;
    if (header.signature.variant == XwdVariant::X11) showFields(kX11Table, header.x11, &out);
    else if (header.signature.variant == XwdVariant::X10) showFields(kX10Table, header.x10, &out);
    return out;
}

}  // namespace host
