// format_codecs.h - what each format's file gives the table in formats.cpp:
// a test of an input's first bytes, a reader that opens an input as a
// picture source, and a writer that sends a source into an output file.
#ifndef XWDCONV_FORMAT_CODECS_H
#define XWDCONV_FORMAT_CODECS_H

#include "formats.h"
#include "input.h"
#include "raster.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace xwdconv {

// Whether `head` (the first `size` bytes of a file, up to kSniffBytes)
// starts a file of this format.
using SniffFn = bool (*)(const uint8_t* head, size_t size);

// Reads a picture from `input`, opened and sniffed, nothing taken from it
// yet; a reader stops where its picture ends. Null with the reason in
// *error. The source may read `input` while it lives.
using OpenFn = std::unique_ptr<PictureSource> (*)(const host::Filter& filter, Input& input, std::string* error);

struct WriteRequest {
    const host::Filter& filter;
    PictureSource& source;
    const std::string& output;  // an empty file
    const Format& format;
    const ConvertOptions& options;
};
using WriteFn = ConvertResult (*)(const WriteRequest& request);

// Turns the end of a send into the conversion's result.
ConvertResult resultOf(const SendResult& sent);

// png_format.cpp
bool sniffPng(const uint8_t* head, size_t size);
std::unique_ptr<PictureSource> openPng(const host::Filter& filter, Input& input, std::string* error);
ConvertResult writePng(const WriteRequest& request);

// pnm_format.cpp: one reader for P1-P7, one writer for every PNM name.
bool sniffPnm(const uint8_t* head, size_t size);
std::unique_ptr<PictureSource> openPnm(const host::Filter& filter, Input& input, std::string* error);
ConvertResult writePnm(const WriteRequest& request);

// xwd_format.cpp: XWD through the filter; the reader streams its rows.
bool sniffXwd(const uint8_t* head, size_t size);
std::unique_ptr<PictureSource> openXwd(const host::Filter& filter, Input& input, std::string* error);
// openXwd for --partial: a cut file is sent with the rows it holds.
std::unique_ptr<PictureSource> openXwdKeepingCut(const host::Filter& filter, Input& input, std::string* error);
ConvertResult writeXwd(const WriteRequest& request);


}  // namespace xwdconv

#endif  // XWDCONV_FORMAT_CODECS_H
