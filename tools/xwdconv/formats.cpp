// The table of formats and the conversion of one file. See formats.h.

#include "formats.h"

#include "image_files.h"
#include "xwd_images.h"

#include <cctype>

namespace xwdconv {

namespace {

struct FormatRow {
    Format format;
    OutputKind kind;
};

const std::vector<FormatRow>& rows() {
    static const std::vector<FormatRow> table = {
        {{"png", ".png", "PNG: palette, grey or RGB, whichever holds the picture", false}, OutputKind::Png},
        {{"ppm", ".ppm", "PPM (P6): RGB", false}, OutputKind::Ppm},
        {{"pgm", ".pgm", "PGM (P5): grey, colours become their luma", false}, OutputKind::Pgm},
        {{"pbm", ".pbm", "PBM (P4): black and white, black below half luma", false}, OutputKind::Pbm},
        {{"pam", ".pam", "PAM (P7): black and white, grey or RGB, whichever holds the picture", false},
         OutputKind::Pam},
        {{"pnm", ".pnm", "PNM: P4, P5 or P6, whichever holds the picture", false}, OutputKind::Pnm},
        {{"xwd", ".xwd", "XWD through the filter: X11, or X10 with --x10", true}, OutputKind::Xwd},
    };
    return table;
}

const FormatRow* rowOf(const Format& format) {
    for (const FormatRow& row : rows())
        if (std::string(row.format.name) == format.name) return &row;
    return nullptr;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string statusMessage(int32_t status) {
    return std::string(host::statusText(status)) + " (status " + std::to_string(status) + ")";
}

ConvertResult failure(bool inputFault, const std::string& message) {
    ConvertResult result;
    result.inputFault = inputFault;
    result.message = message;
    return result;
}

}  // namespace

const std::vector<Format>& formats() {
    static const std::vector<Format> list = [] {
        std::vector<Format> out;
        for (const FormatRow& row : rows()) out.push_back(row.format);
        return out;
    }();
    return list;
}

const Format* formatNamed(const std::string& name) {
    for (const Format& format : formats())
        if (name == format.name) return &format;
    return nullptr;
}

const Format* formatForPath(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    std::string extension = lowered(path.substr(dot));
    if (extension == ".dmp") return formatNamed("xwd");
    for (const Format& format : formats())
        if (extension == format.extension) return &format;
    return nullptr;
}

ConvertResult convertFile(const host::Filter& filter, const std::string& input, const std::string& output,
                          const Format& format, const ConvertOptions& options) {
    const FormatRow* row = rowOf(format);
    if (!row) return failure(false, std::string("unknown output format ") + format.name);
    Raster raster;
    std::string error;
    switch (sniffInput(input)) {
        case InputKind::Png:
            if (!readPng(input, &raster, &error)) return failure(true, error);
            break;
        case InputKind::Pnm:
            if (!readPnm(input, &raster, &error)) return failure(true, error);
            break;
        case InputKind::Xwd: {
            int32_t status = loadXwd(filter, input, &raster);
            if (status != FLT_SUCCESS) return failure(true, statusMessage(status));
            break;
        }
    }
    bool written = false;
    if (row->kind == OutputKind::Xwd) {
        int32_t depth = options.depth ? options.depth : defaultDepth(classify(raster), options.x10);
        int32_t status = saveXwd(filter, output, raster, depth, options.x10);
        if (status != FLT_SUCCESS) return failure(false, statusMessage(status));
        written = true;
    } else if (row->kind == OutputKind::Png) {
        written = writePng(output, raster, &error);
    } else {
        written = writePnm(output, raster, row->kind, &error);
    }
    if (!written) return failure(false, error);
    ConvertResult result;
    result.ok = true;
    return result;
}

}  // namespace xwdconv
