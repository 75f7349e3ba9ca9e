// cli.h - xwdconv's command line, checked whole before any file is touched:
// a wrong command line exits 2 with the reason and the usage text, having
// read and written nothing.
#ifndef XWDCONV_CLI_H
#define XWDCONV_CLI_H

#include "formats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xwdconv {

// "-" names standard input as an INPUT and standard output as an OUTPUT.
extern const char kStandardStream[];

// One conversion: read `input`, write `output` as `format`.
struct Job {
    std::string input;
    std::string output;
    const Format* format = nullptr;
};

struct CommandLine {
    std::string command;  // "info" or "convert"; empty with --help or --version
    std::vector<std::string> operands;
    std::string filterPath;
    bool help = false;
    bool version = false;
    // info
    bool header = false;
    // convert
    const Format* to = nullptr;
    std::string outFolder;
    bool haveOutput = false;  // -o OUTPUT given ("-o -": standard output)
    std::string output;
    ConvertOptions convert;   // --partial is convert.partial
    bool force = false;       // --force: INPUT OUTPUT may replace a picture of INPUT's kind
    int workers = 0;  // -j N: conversions at once; 0 = one for each usable core
    std::vector<Job> jobs;
    bool lastFromPattern = false;  // the last operand is a name a wildcard matched (Windows)
};

// Whether a name is an existing folder; the parser asks it of an OUTPUT
// so `convert a.xwd pngs` is refused with the words that work.
using FolderTest = bool (*)(const std::string& path);
bool isExistingFolder(const std::string& path);

// Parses and checks `arguments` (argv in UTF-8, the program name first).
// Returns true, or false with the reason in *error.
//
// The operands: with -o OUTPUT there is one INPUT; else, with --to or
// --out, every operand is an INPUT (each written beside itself or into
// the folder); else the two operands are INPUT OUTPUT. So how many files a
// glob matched never changes what they mean.
bool parseCommandLine(const std::vector<std::string>& arguments, CommandLine* line, std::string* error,
                      FolderTest isFolder = isExistingFolder);

// The usage text, its list of formats taken from the formats table.
std::string usageText();
// The command forms alone, for a wrong command line.
std::string usageSummary();

}  // namespace xwdconv

#endif  // XWDCONV_CLI_H
