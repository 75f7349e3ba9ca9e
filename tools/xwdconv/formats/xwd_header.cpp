// Reading and printing a stored XWD header. See xwd_header.h.

#include "xwd_header.h"

#include <cinttypes>
#include <cstdio>

namespace xwdconv {

namespace {

const size_t kX11HeaderBytes = 100;
const size_t kX10HeaderBytes = 40;
const size_t kX10ColourBytes = 8;
// A window name longer than this is shown cut, with a note.
const size_t kWindowNameShown = 256;

const char* const kX11Names[] = {
    "header_size", "file_version", "pixmap_format", "pixmap_depth", "pixmap_width",
    "pixmap_height", "xoffset", "byte_order", "bitmap_unit", "bitmap_bit_order",
    "bitmap_pad", "bits_per_pixel", "bytes_per_line", "visual_class", "red_mask",
    "green_mask", "blue_mask", "bits_per_rgb", "colormap_entries", "ncolors",
    "window_width", "window_height", "window_x", "window_y", "window_bdrwidth",
};

// A 32-bit field in the byte order file_version shows.
uint32_t field32(const uint8_t* p, bool big) {
    if (big) return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

int16_t field16(const uint8_t* p, bool big) {
    return static_cast<int16_t>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}

const char* x11Meaning(size_t field, uint32_t v) {
    static const char* const formats[] = {"XYBitmap", "XYPixmap", "ZPixmap"};
    static const char* const orders[] = {"LSBFirst", "MSBFirst"};
    static const char* const visuals[] = {"StaticGray", "GrayScale", "StaticColor",
                                          "PseudoColor", "TrueColor", "DirectColor"};
    switch (field) {
        case 2: return v < 3 ? formats[v] : nullptr;
        case 7: case 9: return v < 2 ? orders[v] : nullptr;
        case 13: return v < 6 ? visuals[v] : nullptr;
        default: return nullptr;
    }
}

const size_t kX11ColourBytes = 12;

void readX11(const uint8_t* bytes, size_t size, bool big, StoredHeader* header) {
    header->x11 = true;
    uint32_t v[25];
    for (size_t i = 0; i < 25; ++i) {
        v[i] = field32(bytes + 4 * i, big);
        header->fields.push_back({kX11Names[i], v[i], x11Meaning(i, v[i])});
    }
    header->xyBitmap = v[2] == 0;
    // The stored image: one plane of bytes_per_line rows per bit of depth
    // for XYPixmap, a single plane for XYBitmap and ZPixmap.
    uint64_t planes = v[2] == 1 ? v[3] : 1;
    uint64_t plane = uint64_t(v[12]) * v[5];  // below 2^64: both factors are below 2^32
    bool huge = planes > 1 && plane > (UINT64_MAX >> 1) / planes;
    header->imageBytes = huge || plane * planes > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(plane * planes);
    header->fileBytes = huge ? UINT64_MAX : v[0] + uint64_t(v[19]) * kX11ColourBytes + plane * planes;
    for (size_t i = kX11HeaderBytes; i < v[0] && i < size && header->windowName.size() <= kWindowNameShown; ++i) {
        if (bytes[i] == 0) break;
        header->windowName += static_cast<char>(bytes[i]);
    }
}

void readX10(const uint8_t* bytes, bool big, StoredHeader* header) {
    static const char* const names32[] = {"header_size", "file_version", "display_type", "display_planes",
                                          "pixmap_format", "pixmap_width", "pixmap_height"};
    static const char* const names16[] = {"window_width", "window_height", "window_x",
                                          "window_y", "window_bdrwidth", "window_ncolors"};
    for (size_t i = 0; i < 7; ++i) {
        uint32_t u = field32(bytes + 4 * i, big);
        // display_planes and the pixmap size are signed in the X10 header.
        bool isSigned = i == 3 || i == 5 || i == 6;
        int64_t value = isSigned ? static_cast<int64_t>(static_cast<int32_t>(u)) : static_cast<int64_t>(u);
        const char* meaning = i == 4 ? (u == 0 ? "XYFormat" : u == 1 ? "ZFormat" : nullptr) : nullptr;
        header->fields.push_back({names32[i], value, meaning});
    }
    for (size_t i = 0; i < 6; ++i)
        header->fields.push_back({names16[i], field16(bytes + 28 + 2 * i, big), nullptr});
    // The stored image, as the filter reads it: ZFormat rows of
    // display_planes-bit pixels padded to 32 bits; XYFormat one plane of
    // 1-bit rows padded to 32 bits per plane. Sizes with a count that is
    // not positive (or colormap entries below 0) are unknown.
    int64_t planes = header->fields[3].value, format = header->fields[4].value;
    int64_t width = header->fields[5].value, height = header->fields[6].value;
    int64_t colours = header->fields[12].value;
    if (planes < 1 || width < 1 || height < 1 || colours < 0 || format < 0 || format > 1) return;
    auto padded = [](uint64_t bits) { return (bits + 31) / 32 * 4; };
    // Below 2^63: width and height below 2^31, planes below 2^31.
    uint64_t image = format == 1 ? padded(uint64_t(width) * uint64_t(planes)) * uint64_t(height)
                                 : padded(uint64_t(width)) * uint64_t(height) * uint64_t(planes);
    header->imageBytes = int64_t(image);
    header->fileBytes = uint64_t(header->fields[0].value) + uint64_t(colours) * kX10ColourBytes + image;
}

}  // namespace

bool readStoredHeader(const uint8_t* bytes, size_t size, StoredHeader* header) {
    *header = StoredHeader();
    if (size < 8) return false;
    for (bool big : {true, false}) {
        uint32_t headerSize = field32(bytes, big), version = field32(bytes + 4, big);
        if (version == 7 && headerSize >= kX11HeaderBytes && size >= kX11HeaderBytes) {
            readX11(bytes, size, big, header);
            return true;
        }
        if (version == 6 && headerSize >= kX10HeaderBytes && size >= kX10HeaderBytes) {
            readX10(bytes, big, header);
            return true;
        }
    }
    return false;
}

void printStoredHeader(const StoredHeader& header, std::FILE* out) {
    for (const HeaderField& field : header.fields) {
        std::fprintf(out, "  %-17s %" PRId64, (std::string(field.name) + ":").c_str(), field.value);
        // Masks are bit patterns: shown in hex as well.
        if (std::string(field.name).find("_mask") != std::string::npos)
            std::fprintf(out, " (0x%" PRIx64 ")", field.value);
        if (field.meaning) std::fprintf(out, " (%s)", field.meaning);
        std::fputc('\n', out);
    }
    if (header.x11) {
        std::string shown;
        for (char c : header.windowName.substr(0, kWindowNameShown))
            shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
        std::fprintf(out, "  %-17s \"%s\"%s\n", "window_name:", shown.c_str(),
                     header.windowName.size() > kWindowNameShown ? " (cut)" : "");
    }
}

}  // namespace xwdconv
