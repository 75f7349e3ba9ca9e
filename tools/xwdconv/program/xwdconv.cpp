// xwdconv: the command-line converter (main() is in main.cpp). It hosts the XWD filter the way an
// imaging host does (the library loaded at run time, every XWD file through
// the filter's exports, fltLoadDeep for channels wider than 8 bits) and converts between XWD and PNG or PNM; see
// usageText() in cli.cpp for the command line.
//
// Exit status: 0 done, 1 a file failed (after trying every other file), 2
// the command line is wrong (nothing read or written). An interrupted run
// removes its temporary files and dies of the signal.
#include "batch.h"
#include "cli.h"
#include "filter_search.h"
#include "formats.h"
#include "host.h"
#include "native_names.h"
#include "input.h"
#include "kernel_library.h"
#include "output.h"
#include "program.h"
#include "replace_guard.h"
#include "signals.h"
#include "xwd_header.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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

const int kExitFailed = 1;
const int kExitUsage = 2;

// Set once a failed write to standard output was reported with its file,
// so the closing check does not say it again.
bool standardOutputReported = false;

// How a file is named in messages.
std::string shownName(const std::string& operand, bool output) {
    if (operand != kStandardStream) return operand;
    return output ? "standard output" : "standard input";
}

void reportError(const std::string& file, const std::string& message) {
    // In a batch, a file's messages wait for those of the files before it.
    if (inBatchTask()) return holdMessage("xwdconv: " + file + ": " + message + "\n");
    std::fprintf(stderr, "xwdconv: %s: %s\n", file.c_str(), message.c_str());
}

std::vector<std::string> filterPlaces(const CommandLine& line) {
    return filterCandidates(line.filterPath, std::getenv("XWD_FILTER_LIBRARY"), host::programFolder(),
                            host::filterFileName(), XWDCONV_BIN_TO_LIB);
}

// ---- info -------------------------------------------------------------------

// Stops the load at its first row: the header, colormap and first row are
// read and checked as for a conversion.
bool stopAtFirstRow(void*, const host::RowDecoder&) { return false; }

// Whether the load takes the file, stopped at its first row.
int32_t loadAccepts(const host::Filter& filter, const XwdInput& xwd, const FilterInfo& info) {
    if (info.bitsPerPixel < 1) return FLT_ERR_BAD_FORMAT;
    // The filter has the first word on a file here: a cut one is told from
    // the sizes afterwards (cutFileMessage), so the plan knows no size.
    host::LoadPlan plan = planOf(xwd, info);
    plan.fileBytes = -1;
    host::RowTarget firstRowOnly;
    firstRowOnly.begin = stopAtFirstRow;
    host::StreamResult result = host::streamLoad(filter, xwd.name, plan, firstRowOnly);
    return result.stopped() ? FLT_SUCCESS : result.status;
}

std::string countOf(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "depth 24, 32 bits per pixel": the stored pixel size where the header
// has one (X11); X10 headers give the depth alone.
std::string depthWords(const FilterInfo& info, const StoredHeader& raw, bool haveRaw) {
    std::string words = "depth " + std::to_string(info.bitsPerPixel);
    if (haveRaw && raw.isX11()) words += ", " + countOf(raw.x11.bitsPerPixel, "bit per pixel", "bits per pixel");
    return words;
}

// ", channels 10-10-10": a TrueColor or DirectColor file's channel widths,
// from its masks (all-zero ones or ones past its pixels stand for its depth's
// standard ones, as the filter reads them); nothing for 8-8-8 and for
// files of indexes.
std::string channelWords(const StoredHeader& raw, bool haveRaw) {
    int32_t bits[3] = {0, 0, 0};
    if (!haveRaw || !host::storedChannelWidths(raw, bits)) return std::string();
    if (bits[0] == 8 && bits[1] == 8 && bits[2] == 8) return std::string();
    return ", channels " + std::to_string(bits[0]) + "-" + std::to_string(bits[1]) + "-" + std::to_string(bits[2]);
}

bool infoOne(const host::Filter& filter, const std::string& operand, bool withHeader) {
    std::string name = shownName(operand, false), error;
    Input input;
    XwdInput xwd;
    if (!input.open(operand, &error) || !openXwdInput(input, &xwd, &error)) {
        reportError(name, error);
        return false;
    }
    FilterInfo info = {};
    int32_t status = host::probe(filter, xwd.name, &info);
    if (status == FLT_SUCCESS) status = loadAccepts(filter, xwd, info);
    // A file whose layout the load takes but that is cut is told from the
    // sizes alone, not by reading every row.
    bool cutMayShow = xwd.haveHeader && (status == FLT_SUCCESS || status == FLT_ERR_FILE_READ);
    std::string cut = cutMayShow ? cutFileWords(xwd) : std::string();
    const char* kind = sniffKind(input.peeked(), input.peek(kSniffBytes));
    if (status == FLT_ERR_BAD_FORMAT && kind && std::strcmp(kind, "XWD") != 0) {
        reportError(name, std::string("a ") + kind + " file, not XWD (info reads XWD files)");
        return false;
    }
    if (status != FLT_SUCCESS || !cut.empty()) {
        reportError(name, cut.empty() ? statusMessage(status) : cut);
        // The fields of a refused file are what someone debugging it needs.
        if (withHeader && xwd.haveHeader) {
            std::printf("%s: refused; its header as stored:\n", name.c_str());
            printStoredHeader(xwd.header, stdout);
        }
        return false;
    }
    // Every byte of the image: all planes of a plane-separated file, where
    // the probe counts one.
    int64_t imageBytes = xwd.haveHeader && xwd.header.imageBytes >= 0 ? xwd.header.imageBytes
                                                                       : static_cast<uint32_t>(info.imageSize);
    std::printf("%s: %s, %d x %d, %s, %s of image, compression %s%s\n", name.c_str(),
                info.format == FLT_FORMAT_X11 ? "X11" : "X10", info.width, info.height,
                depthWords(info, xwd.header, xwd.haveHeader).c_str(), countOf(imageBytes, "byte", "bytes").c_str(),
                host::utf8(info.compression, 20).c_str(), channelWords(xwd.header, xwd.haveHeader).c_str());
    if (withHeader && xwd.haveHeader) printStoredHeader(xwd.header, stdout);
    return true;
}

int runInfo(const host::Filter& filter, const CommandLine& line) {
    int failures = 0;
    for (const std::string& operand : line.operands)
        if (!infoOne(filter, operand, line.header)) ++failures;
    return failures ? kExitFailed : 0;
}

// ---- convert ----------------------------------------------------------------

// A failed write names what the system said, where the kernel or a writer
// left it in errno.
std::string withSystemCause(const std::string& message, int error) {
    switch (error) {
        case ENOSPC:
        case EFBIG:
        case EIO:
        case EROFS:
#if defined(EDQUOT)
        case EDQUOT:
#endif
        {
            std::string cause = errorText(error);
            if (message.find(cause) != std::string::npos) return message;
            return message + ": " + cause;
        }
        default:
            return message;
    }
}

// A write that failed before the target saw a byte: say where it went,
// lest a full temporary folder pass for a full standard output.
std::string stagingNote(const PendingOutput& output) {
    if (!output.copied()) return std::string();
    return " in the temporary folder " + folderOf(output.path());
}

bool convertJob(const host::Filter& filter, const Job& job, const ConvertOptions& options) {
    std::string inputName = shownName(job.input, false), outputName = shownName(job.output, true), error;
    Input input;
    if (!input.open(job.input, &error)) {
        reportError(inputName, error);
        return false;
    }
    PendingOutput output;
    if (!output.create(job.output, &error)) {
        reportError(outputName, error);
        return false;
    }
    errno = 0;
    ConvertResult result = convertInput(filter, input, output.path(), *job.format, options);
    if (!result.ok) {
        if (result.inputFault) reportError(inputName, result.message);
        else reportError(outputName, withSystemCause(result.message, errno) + stagingNote(output));
        return false;
    }
    if (!output.commit(&error)) {
        reportError(outputName, error);
        standardOutputReported = output.standardOutput();
        return false;
    }
    // --partial: the rows a cut file held are written, and the file still fails.
    if (result.partial) reportError(inputName, result.message);
    return !result.partial;
}

// One file; a picture too large for memory fails that file alone, and the
// temporary files of its conversion go with the unwinding.
bool convertOne(const host::Filter& filter, const Job& job, const ConvertOptions& options) {
    try {
        return convertJob(filter, job, options);
    } catch (const std::bad_alloc&) {
        reportError(shownName(job.input, false), "out of memory");
        return false;
    }
}

// --out FOLDER: made when missing, one level as mkdir makes it.
bool prepareOutFolder(const std::string& folder) {
    FileType type = fileType(folder);
    if (type == FileType::Directory) return true;
    if (type != FileType::Missing) {
        reportError(folder, "not a folder");
        return false;
    }
    if (makeFolder(folder)) return true;
    int cause = errno;
    reportError(folder, cause == ENOENT ? "cannot make this folder: its parent is missing (mkdir -p " + folder + ")"
                                        : "cannot make this folder: " + errorText(cause));
    return false;
}

int runConvert(const host::Filter& filter, const CommandLine& line) {
    if (!line.outFolder.empty() && !prepareOutFolder(line.outFolder)) return kExitFailed;
    int workers = convertWorkers(line.workers, line.jobs);
    size_t failures = runBatch(
        line.jobs.size(), workers, [&](size_t i) { return convertOne(filter, line.jobs[i], line.convert); },
        [](const std::string& text) { std::fputs(text.c_str(), stderr); });
    return failures ? kExitFailed : 0;
}

// ---- The program --------------------------------------------------------------

// What went to standard output must have got there: a full disk or a
// closed descriptor under `info > file` fails the run. A reader that has
// gone (`info *.xwd | head -1`) wanted no more, so that one says nothing.
int withStandardOutput(int result) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return result;
    if (errno != EPIPE && !standardOutputReported) reportError("standard output", errorText(errno));
    return kExitFailed;
}

int run(const std::vector<std::string>& arguments) {
    standardOutputReported = false;
    CommandLine line;
    std::string error;
    if (!parseCommandLine(arguments, &line, &error) || !checkNothingReplaced(line, &error)) {
        std::fprintf(stderr, "xwdconv: %s\n%s(xwdconv --help lists the formats and options)\n", error.c_str(),
                     usageSummary().c_str());
        return kExitUsage;
    }
    if (line.help) {
        std::fputs(usageText().c_str(), stdout);
        return withStandardOutput(0);
    }
    if (line.version) {
        std::printf("xwdconv %s\n", XWDCONV_VERSION);
        return withStandardOutput(0);
    }
#if defined(_WIN32)
    // xwdkernel.dll is delay-loaded and looked for here, where the work
    // begins: help, the version and a wrong command line need none, so a
    // folder without it still says how to use the program.
    if (!loadKernelLibrary(&error)) {
        std::fprintf(stderr, "xwdconv: %s\n", error.c_str());
        return kExitFailed;
    }
#endif
    installSignalHandlers();
    host::Filter filter;
    std::vector<std::string> places = filterPlaces(line);
    if (!host::loadFilter(chooseFilter(places), &filter, &error)) {
        std::fprintf(stderr, "xwdconv: %s\n", filterNotFound(places, error).c_str());
        return kExitFailed;
    }
    int result = line.command == "info" ? runInfo(filter, line) : runConvert(filter, line);
    host::unloadFilter(&filter);
    return withStandardOutput(result);
}

}  // namespace

namespace xwdconv {

int runProgram(const std::vector<std::string>& arguments) {
    try {
        return run(arguments);
    } catch (const std::bad_alloc&) {
        std::fputs("xwdconv: out of memory\n", stderr);
        return kExitFailed;
    }
}

}  // namespace xwdconv
