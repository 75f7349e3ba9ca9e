// xwdconv: the command-line converter. It hosts the XWD filter the way an
// imaging host does (the library loaded at run time, every file through the
// filter's three exports) and converts between XWD and PNG or PNM.
//
//   xwdconv info FILE...                      what the probe says of each file
//   xwdconv convert INPUT OUTPUT [--depth N] [--x10]
//
// Exit status: 0 done, 1 a file failed, 2 the command line is wrong.
#include "host.h"
#include "formats.h"
#include "native_names.h"
#include "pending_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef XWDCONV_VERSION
#define XWDCONV_VERSION "unknown"
#endif
// Where an installed filter library lies relative to an installed xwdconv.
#ifndef XWDCONV_BIN_TO_LIB
#define XWDCONV_BIN_TO_LIB "../lib"
#endif

namespace {

using namespace xwdconv;

const char kUsage[] =
    "usage: xwdconv [--filter PATH] info FILE...\n"
    "       xwdconv [--filter PATH] convert INPUT OUTPUT [--depth N] [--x10]\n"
    "\n"
    "  info      print variant, size, depth, image size and compression of XWD files\n"
    "  convert   XWD to PNG or PNM (by OUTPUT's extension: .png .ppm .pgm .pbm .pam .pnm),\n"
    "            or PNG/PNM/XWD to XWD (OUTPUT ending in .xwd)\n"
    "\n"
    "  --depth N      bits per pixel of a written XWD file: 1, 4, 8, 16, 24 or 32\n"
    "                 (default: 1 for black and white, 8 for grey or up to 256\n"
    "                 colours, 24 for more)\n"
    "  --x10          write X10 (version 6) instead of X11; depths 1, 4 and 8 only\n"
    "  --filter PATH  the filter library (default: $XWD_FILTER_LIBRARY, else the\n"
    "                 library beside this program)\n"
    "  --help, --version\n";

const int kExitFailed = 1;
const int kExitUsage = 2;

struct Options {
    std::string command;
    std::vector<std::string> files;
    std::string filterPath;
    int32_t depth = 0;  // 0 = by the picture's colours
    bool x10 = false;
    bool help = false;
    bool version = false;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "xwdconv: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Failure of the filter on `file`: its words and its status number.
void reportStatus(const std::string& file, int32_t status) {
    std::fprintf(stderr, "xwdconv: %s: %s (status %d)\n", file.c_str(), host::statusText(status), status);
}

void reportError(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "xwdconv: %s: %s\n", file.c_str(), message.c_str());
}

bool parseDepth(const char* text, int32_t* depth) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 1 || value > 64) return false;
    *depth = static_cast<int32_t>(value);
    return true;
}

// Parses the command line; returns 0 or the exit status of a usage error.
int parseArguments(const std::vector<std::string>& argv, Options* options) {
    int argc = static_cast<int>(argv.size());
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--version") {
            options->version = true;
        } else if (arg == "--x10") {
            options->x10 = true;
        } else if (arg == "--filter") {
            if (!hasValue) return usageError("--filter needs a path");
            options->filterPath = argv[++i];
        } else if (arg == "--depth") {
            if (!hasValue || !parseDepth(argv[i + 1].c_str(), &options->depth))
                return usageError("--depth needs a number of bits per pixel");
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else if (options->command.empty()) {
            options->command = arg;
        } else {
            options->files.push_back(arg);
        }
    }
    if (options->help || options->version) return 0;
    if (options->command == "info") {
        if (options->files.empty()) return usageError("info needs at least one file");
    } else if (options->command == "convert") {
        if (options->files.size() != 2) return usageError("convert needs an INPUT and an OUTPUT");
    } else if (options->command.empty()) {
        return usageError("no command");
    } else {
        return usageError("unknown command " + options->command);
    }
    return 0;
}

std::string utf8(const uint16_t* text, size_t max) {
    std::string out;
    for (size_t i = 0; i < max && text[i]; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

bool fileExists(const std::string& path) {
    std::FILE* f = openNative(path, "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

// --filter, else XWD_FILTER_LIBRARY, else the library beside the program
// (a build tree), else the one in the installed library folder.
std::string filterPath(const Options& options) {
    if (!options.filterPath.empty()) return options.filterPath;
    std::string beside = host::defaultFilterPath();
    const char* configured = std::getenv("XWD_FILTER_LIBRARY");
    if ((configured && *configured) || fileExists(beside)) return beside;
    std::string installed = host::programFolder() + "/" XWDCONV_BIN_TO_LIB "/" + host::filterFileName();
    return fileExists(installed) ? installed : beside;
}

int runInfo(const host::Filter& filter, const std::vector<std::string>& files) {
    int failures = 0;
    for (const std::string& path : files) {
        FilterInfo info = {};
        int32_t status = host::probe(filter, path, &info);
        if (status != FLT_SUCCESS) {
            reportStatus(path, status);
            ++failures;
            continue;
        }
        std::printf("%s: %s, %d x %d, %d bits per pixel, %d bytes of image, compression %s\n", path.c_str(),
                    info.format == FLT_FORMAT_X11 ? "X11" : "X10", info.width, info.height, info.bitsPerPixel,
                    info.imageSize, utf8(info.compression, 20).c_str());
    }
    return failures ? kExitFailed : 0;
}

int runConvert(const host::Filter& filter, const Options& options) {
    const std::string& output = options.files[1];
    const Format* format = formatForPath(output);
    if (!format) {
        reportError(output, "unknown output type; name it .png, .ppm, .pgm, .pbm, .pam, .pnm or .xwd");
        return kExitUsage;
    }
    PendingOutput pending;
    std::string error;
    if (!pending.create(output, &error)) {
        reportError(output, error);
        return kExitFailed;
    }
    ConvertOptions convert;
    convert.depth = options.depth;
    convert.x10 = options.x10;
    ConvertResult result = convertFile(filter, options.files[0], pending.path(), *format, convert);
    if (!result.ok) {
        reportError(result.inputFault ? options.files[0] : output, result.message);
        return kExitFailed;
    }
    if (pending.commit(&error)) return 0;
    reportError(output, error);
    return kExitFailed;
}

// The whole program, on arguments in UTF-8.
int run(const std::vector<std::string>& arguments) {
    Options options;
    if (int usage = parseArguments(arguments, &options)) return usage;
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("xwdconv %s\n", XWDCONV_VERSION);
        return 0;
    }
    host::Filter filter;
    std::string error;
    if (!host::loadFilter(filterPath(options), &filter, &error)) {
        std::fprintf(stderr, "xwdconv: cannot load the filter: %s\n", error.c_str());
        return kExitFailed;
    }
    int result = options.command == "info" ? runInfo(filter, options.files) : runConvert(filter, options);
    host::unloadFilter(&filter);
    return result;
}

}  // namespace

#if defined(_WIN32)
// Windows hands the wide-character command line to wmain, so file names
// outside the ANSI code page arrive intact.
int wmain(int argc, wchar_t** argv) { return run(xwdconv::utf8Arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return run(xwdconv::utf8Arguments(argc, argv)); }
#endif
