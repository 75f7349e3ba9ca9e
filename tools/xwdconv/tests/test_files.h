// test_files.h - what xwdconv's unit tests share: a scratch folder of their
// own, small files written and read back whole, one conversion as xwdconv
// makes it, and xwdconv run in-process on an argv with its exit status and
// what it printed captured. Builds on Linux and Windows alike (the 32-bit
// builds run these too).
#ifndef XWDCONV_TEST_FILES_H
#define XWDCONV_TEST_FILES_H

#include "formats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xwdtest {

// A folder of this test run's own, made at the first call.
const std::string& scratchFolder();
// `name` in the scratch folder.
std::string scratchPath(const std::string& name);

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
void removeFile(const std::string& path);
// A folder at `path` (its parent must exist); one already there is kept.
void makeFolder(const std::string& path);

// A P6 file of `width` x `height` pixels given as 0xRRGGBB.
std::string ppm(int width, int height, const std::vector<uint32_t>& pixels);

// An X11 XWD file: the 25 header fields by their names (the others 0,
// header_size 100, file_version 7), big-endian, then `body` (colormap and
// pixels as stored).
struct Field {
    const char* name;
    uint32_t value;
};
std::string x11File(const std::vector<Field>& fields, const std::string& body);
// A 12-byte X11 colormap entry: pixel, 16-bit red, green, blue, flags 7.
std::string x11Entry(uint32_t pixel, uint16_t red, uint16_t green, uint16_t blue);

// Converts `input` into a fresh file named `output`, as the converter does.
xwdconv::ConvertResult convert(const std::string& input, const std::string& output, const char* format,
                               const xwdconv::ConvertOptions& options = xwdconv::ConvertOptions());

struct Outcome {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};
// Runs xwdconv on `arguments` (without the program name) in this process,
// with standard input read from `input` (a file name; empty: left as it is).
Outcome runXwdconv(const std::vector<std::string>& arguments, const std::string& input = std::string());

}  // namespace xwdtest

#endif  // XWDCONV_TEST_FILES_H
