// formats.h - the picture formats xwdconv reads and writes, and the one call
// that converts a file. Each format is a row of one table (formats.cpp) with
// its reader and writer in a file of its own; the usage text, --to NAME and
// the output's extension all come from that table.
#ifndef XWDCONV_FORMATS_H
#define XWDCONV_FORMATS_H

#include "host.h"
#include "input.h"
#include "xwd_header.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xwdconv {

struct Format {
    const char* name;         // "png", "ppm", "pgm", "pbm", "pam", "pnm", "xwd": for --to NAME
    const char* extension;    // ".png", ...
    const char* description;  // one line for the usage text
    bool xwdOptions;          // --depth and --x10 apply to this output
};

// Every output format, in the order the usage text lists them.
const std::vector<Format>& formats();
// The format called `name` (in any case: --to png, --to PNG), null when none.
const Format* formatNamed(const std::string& name);
// The format for an output name, by its extension (any case), null when none.
const Format* formatForPath(const std::string& path);

// How many first bytes the sniff looks at.
const size_t kSniffBytes = 12;
// The kind of picture a file starting with these bytes holds: "PNG", "PNM"
// or "XWD" (a file_version of 6 or 7 in either byte order), which xwdconv
// reads, or one it does not ("GIF", "JPEG", "BMP", "TIFF", "WebP"); null
// when the bytes start none of them.
const char* sniffKind(const uint8_t* head, size_t size);
// Whether sniffKind names a kind xwdconv reads as something other than XWD.
bool readableOtherThanXwd(const char* kind);

struct ConvertOptions {
    int32_t depth = 0;  // bits per pixel of a written XWD file; 0 = by the picture's colours
    bool x10 = false;   // write X10 (version 6) instead of X11
    bool partial = false;  // a cut XWD file: write the rows it holds, the rest black
    int32_t pngLevel = 0;  // PNG compression, 1 (fastest) to 9 (smallest); 0 = the default
    // How an XWD file at 1, 4 or 8 bits reaches a palette too small for
    // the picture's colours; ditherGiven: --dither was on the command line.
    host::Dither dither = host::Dither::FloydSteinberg;
    bool ditherGiven = false;
};

struct ConvertResult {
    bool ok = false;
    bool inputFault = false;  // the failure concerns the input (else the output)
    std::string message;      // the cause in words, e.g. "not an XWD file (status -9)"
    bool partial = false;     // ok, but the input was cut: message says how (exit 1)
};

// Reads `input` (opened, nothing read from it yet; its kind judged by its
// first bytes: PNG signature, P1-P7, anything else goes to the filter) and
// writes the picture into `output` (an empty file the caller created) as
// `format`. May throw std::bad_alloc.
ConvertResult convertInput(const host::Filter& filter, Input& input, const std::string& output, const Format& format,
                           const ConvertOptions& options);
// The same for the file at `input`.
ConvertResult convertFile(const host::Filter& filter, const std::string& input, const std::string& output,
                          const Format& format, const ConvertOptions& options);

// The filter's status in words, with its number: "file ends early (status -7)".
using host::statusMessage;

// An XWD input as the filter sees it: the name it opens (input.h) and the
// header as stored, when the first bytes hold one.
struct XwdInput {
    std::string name;
    bool haveHeader = false;
    StoredHeader header;
    int64_t fileBytes = -1;  // what the filter finds under `name`, when known
};
// A cut file told from its sizes: "file ends early: its header, colormap
// and image need N bytes, the file has M"; empty when the file is whole or
// its header cannot say.
std::string cutFileWords(const XwdInput& xwd);
// Peeks at the stored header and makes the name, spooling a stream up to
// where its X11 file ends; false with the reason in *error.
bool openXwdInput(Input& input, XwdInput* xwd, std::string* error);
// The plan of a load of the input the probe described (host/row_stream.h).
host::LoadPlan planOf(const XwdInput& xwd, const FilterInfo& info);

}  // namespace xwdconv

#endif  // XWDCONV_FORMATS_H
