// image_files.h - PNG (through libpng) and PNM (P1-P7) files to and from a
// Raster. Readers and writers return false with the reason in *error; they
// never leave a half-made Raster behind as a success.
#ifndef XWDCONV_IMAGE_FILES_H
#define XWDCONV_IMAGE_FILES_H

#include "raster.h"

#include <string>

namespace xwdconv {

// What a file holds, judged by its first bytes. Anything that is neither PNG
// nor PNM is taken to be XWD, for the filter to accept or refuse.
enum class InputKind { Png, Pnm, Xwd };
InputKind sniffInput(const std::string& path);

// The picture file to write, by the output name's extension.
enum class OutputKind {
    Unknown,
    Png,
    Ppm,  // P6
    Pgm,  // P5; colours become their luma
    Pbm,  // P4; black where the luma is below one half
    Pam,  // P7, tuple type BLACKANDWHITE, GRAYSCALE or RGB as fits
    Pnm,  // P4, P5 or P6 as fits
    Xwd,
};
OutputKind outputKindFor(const std::string& path);

bool readPng(const std::string& path, Raster* raster, std::string* error);
bool writePng(const std::string& path, const Raster& raster, std::string* error);

bool readPnm(const std::string& path, Raster* raster, std::string* error);
bool writePnm(const std::string& path, const Raster& raster, OutputKind kind, std::string* error);

}  // namespace xwdconv

#endif  // XWDCONV_IMAGE_FILES_H
