// The table of formats and the conversion of one file. See formats.h.

#include "formats.h"

#include "file_io.h"
#include "format_codecs.h"

#include <cctype>
#include <cstring>

namespace xwdconv {

namespace {

// One format: its names, how an input of it is recognised (null: by no
// bytes of its own), its reader (null: output only) and its writer. An input
// that no row recognises goes to the row with a reader and no test: XWD,
// which the filter accepts or refuses.
struct FormatRow {
    Format format;
    SniffFn sniff;
    OpenFn open;
    WriteFn write;
};

const std::vector<FormatRow>& rows() {
    static const std::vector<FormatRow> table = {
        {{"png", ".png", "PNG: grey, palette or RGB, the smallest that holds the picture", false},
         sniffPng, openPng, writePng},
        {{"ppm", ".ppm", "PPM (P6): RGB", false}, nullptr, nullptr, writePnm},
        {{"pgm", ".pgm", "PGM (P5): grey; colours become their luma", false}, nullptr, nullptr, writePnm},
        {{"pbm", ".pbm", "PBM (P4): black where the luma is below one half", false}, nullptr, nullptr, writePnm},
        {{"pam", ".pam", "PAM (P7): black and white, grey or RGB, the smallest that holds the picture", false},
         nullptr, nullptr, writePnm},
        {{"pnm", ".pnm", "PNM: P4, P5 or P6, the smallest that holds the picture", false}, sniffPnm, openPnm,
         writePnm},
        {{"xwd", ".xwd", "XWD: X11, or X10 with --x10", true}, nullptr, openXwd, writeXwd},
    };
    return table;
}

const FormatRow* rowOf(const Format& format) {
    for (const FormatRow& row : rows())
        if (std::string(row.format.name) == format.name) return &row;
    return nullptr;
}

// Formats people convert from that xwdconv does not read, by their
// signatures, so a refusal can name them.
const char* foreignKind(const uint8_t* head, size_t size) {
    struct Signature {
        const char* kind;
        const char* bytes;
        size_t length;
    };
    static const Signature signatures[] = {
        {"GIF", "GIF8", 4},          {"JPEG", "\xFF\xD8\xFF", 3}, {"BMP", "BM", 2},
        {"TIFF", "II*\0", 4},        {"TIFF", "MM\0*", 4},
    };
    for (const Signature& s : signatures)
        if (size >= s.length && std::memcmp(head, s.bytes, s.length) == 0) return s.kind;
    if (size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) return "WebP";
    return nullptr;
}

// The reader for `path`, by its first bytes.
OpenFn readerFor(const std::string& path) {
    uint8_t head[8] = {0};
    size_t size = 0;
    if (File file = openFile(path, "rb")) size = std::fread(head, 1, sizeof head, file.get());
    OpenFn fallback = nullptr;
    for (const FormatRow& row : rows()) {
        if (row.sniff && row.sniff(head, size)) return row.open;
        if (!row.sniff && row.open) fallback = row.open;
    }
    return fallback;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

const char* otherPictureKind(const std::string& path) {
    uint8_t head[12] = {0};
    size_t size = 0;
    if (File file = openFile(path, "rb")) size = std::fread(head, 1, sizeof head, file.get());
    if (sniffPng(head, size)) return "PNG";
    if (sniffPnm(head, size)) return "PNM";
    return foreignKind(head, size);
}

bool mayBePicture(const uint8_t* head, size_t size) {
    for (const FormatRow& row : rows())
        if (row.sniff && row.sniff(head, size)) return true;
    if (size < 8) return false;
    // XWD: file_version 6 (X10) or 7 (X11), in either byte order.
    uint32_t big = (uint32_t(head[4]) << 24) | (uint32_t(head[5]) << 16) | (uint32_t(head[6]) << 8) | head[7];
    uint32_t little = (uint32_t(head[7]) << 24) | (uint32_t(head[6]) << 16) | (uint32_t(head[5]) << 8) | head[4];
    return big == 6 || big == 7 || little == 6 || little == 7;
}

ConvertResult resultOf(const SendResult& sent) { return ConvertResult{sent.ok, sent.inputFault, sent.message}; }

const std::vector<Format>& formats() {
    static const std::vector<Format> list = [] {
        std::vector<Format> out;
        for (const FormatRow& row : rows()) out.push_back(row.format);
        return out;
    }();
    return list;
}

const Format* formatNamed(const std::string& name) {
    std::string wanted = lowered(name);
    for (const Format& format : formats())
        if (wanted == format.name) return &format;
    return nullptr;
}

const Format* formatForPath(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    std::string extension = lowered(path.substr(dot));
    if (extension == ".dmp") return formatNamed("xwd");  // the other name XWD files go by
    for (const Format& format : formats())
        if (extension == format.extension) return &format;
    return nullptr;
}

ConvertResult convertFile(const host::Filter& filter, const std::string& input, const std::string& output,
                          const Format& format, const ConvertOptions& options) {
    const FormatRow* row = rowOf(format);
    if (!row) return ConvertResult{false, false, std::string("unknown output format ") + format.name};
    std::string error;
    std::unique_ptr<PictureSource> source = readerFor(input)(filter, input, &error);
    if (!source) {
        // What the filter refused may be a picture of a kind xwdconv does not read.
        const char* kind = otherPictureKind(input);
        if (kind && std::strcmp(kind, "PNG") != 0 && std::strcmp(kind, "PNM") != 0)
            error = std::string("a ") + kind + " file; xwdconv reads PNG, PNM and XWD files";
        return ConvertResult{false, true, error};
    }
    return row->write(WriteRequest{filter, *source, output, format, options});
}

}  // namespace xwdconv
