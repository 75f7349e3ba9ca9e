// formats.h - the picture formats xwdconv reads and writes, and the one call
// that converts a file. Each format is a row of one table (formats.cpp) with
// its reader and writer in a file of its own; the usage text, --to NAME and
// the output's extension all come from that table.
#ifndef XWDCONV_FORMATS_H
#define XWDCONV_FORMATS_H

#include "host.h"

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

// How many first bytes a stream keeps when they start no picture: enough
// for mayBePicture and for naming the kind (otherPictureKind).
const size_t kPictureHeadBytes = 12;
// Whether a file starting with these bytes may be a picture xwdconv reads:
// a PNG signature, P1-P7, or an XWD file_version. A stream that is not one
// need not be read to its end to be refused.
bool mayBePicture(const uint8_t* head, size_t size);

// The kind of a picture file that is not XWD, by its first bytes ("PNG",
// "PNM", or one xwdconv does not read: "GIF", "JPEG", "BMP", "TIFF",
// "WebP"), else null: for saying why an XWD reader refuses it.
const char* otherPictureKind(const std::string& path);

struct ConvertOptions {
    int32_t depth = 0;  // bits per pixel of a written XWD file; 0 = by the picture's colours
    bool x10 = false;   // write X10 (version 6) instead of X11
};

struct ConvertResult {
    bool ok = false;
    bool inputFault = false;  // the failure concerns the input (else the output)
    std::string message;      // the cause in words, e.g. "file ends early (status -7)"
};

// Reads `input` (a regular seekable file; its kind judged by its first
// bytes: PNG signature, P1-P7, anything else goes to the filter) and writes
// the picture into `output` (an empty file the caller created) as `format`.
// May throw std::bad_alloc.
ConvertResult convertFile(const host::Filter& filter, const std::string& input, const std::string& output,
                          const Format& format, const ConvertOptions& options);

}  // namespace xwdconv

#endif  // XWDCONV_FORMATS_H
