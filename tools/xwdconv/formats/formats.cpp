// The table of formats and the conversion of one file. See formats.h.

#include "formats.h"

#include "format_codecs.h"

#include <cctype>
#include <cstring>

namespace xwdconv {

namespace {

// One format: its names, how an input of it is recognised (null: output
// only), its reader (null: output only) and its writer. An input that no
// row recognises goes to the XWD reader, which the filter accepts or
// refuses.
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
        {{"xwd", ".xwd", "XWD: X11, or X10 with --x10", true}, sniffXwd, openXwd, writeXwd},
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

const FormatRow* readerRow(const uint8_t* head, size_t size) {
    for (const FormatRow& row : rows())
        if (row.sniff && row.sniff(head, size)) return &row;
    return nullptr;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

const char* sniffKind(const uint8_t* head, size_t size) {
    static const char* const kinds[] = {"PNG", "PNM", "XWD"};
    if (const FormatRow* row = readerRow(head, size))
        for (const char* kind : kinds)
            if (lowered(kind) == row->format.name) return kind;
    return foreignKind(head, size);
}

bool readableOtherThanXwd(const char* kind) {
    return kind && (std::strcmp(kind, "PNG") == 0 || std::strcmp(kind, "PNM") == 0);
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

namespace {

// The first bytes the sniff looks at. A PNM file may be shorter than
// kSniffBytes (a 1 x 1 PBM takes 8), so its three-byte start is looked at
// first: a stream that stays open after such a file is not waited on for
// bytes that never come.
size_t peekSniff(Input& input) {
    size_t size = input.peek(3);
    return sniffPnm(input.peeked(), size) ? size : input.peek(kSniffBytes);
}

}  // namespace

ConvertResult convertInput(const host::Filter& filter, Input& input, const std::string& output, const Format& format,
                           const ConvertOptions& options) {
    const FormatRow* row = rowOf(format);
    if (!row) return ConvertResult{false, false, std::string("unknown output format ") + format.name};
    size_t size = peekSniff(input);
    const FormatRow* reader = readerRow(input.peeked(), size);
    OpenFn open = reader ? reader->open : openXwd;
    if (options.partial && open == openXwd) open = openXwdKeepingCut;
    std::string error;
    std::unique_ptr<PictureSource> source = open(filter, input, &error);
    if (!source) {
        // What the filter refused may be a picture of a kind xwdconv does not read.
        const char* kind = sniffKind(input.peeked(), size);
        if (kind && !reader) error = std::string("a ") + kind + " file; xwdconv reads PNG, PNM and XWD files";
        return ConvertResult{false, true, error};
    }
    ConvertResult result = row->write(WriteRequest{filter, *source, output, format, options});
    std::string shortfall = source->shortfall();
    if (result.ok && !shortfall.empty()) {
        result.partial = true;
        result.inputFault = true;
        result.message = shortfall;
    }
    return result;
}

ConvertResult convertFile(const host::Filter& filter, const std::string& input, const std::string& output,
                          const Format& format, const ConvertOptions& options) {
    Input opened;
    std::string error;
    if (!opened.openFile(input, &error)) return ConvertResult{false, true, error};
    return convertInput(filter, opened, output, format, options);
}

}  // namespace xwdconv
