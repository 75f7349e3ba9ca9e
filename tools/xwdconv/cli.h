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
    ConvertOptions convert;
    int workers = 0;  // -j N: conversions at once; 0 = one for each usable core
    std::vector<Job> jobs;
};

// Parses and checks `arguments` (argv in UTF-8, the program name first).
// Returns true, or false with the reason in *error.
bool parseCommandLine(const std::vector<std::string>& arguments, CommandLine* line, std::string* error);

// The usage text, its list of formats taken from the formats table.
std::string usageText();
// The command forms alone, for a wrong command line.
std::string usageSummary();

}  // namespace xwdconv

#endif  // XWDCONV_CLI_H
