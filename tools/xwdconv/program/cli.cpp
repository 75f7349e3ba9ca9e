// The command line. See cli.h.

#include "cli.h"

#include "native_names.h"
#include "wildcards.h"

#include <cstdlib>
#include <cstring>

namespace xwdconv {

// Turns argv into a checked CommandLine whose jobs are ready to run, or into one error message.
// parseCommandLine first lets readArguments apply each option through its setter in kOptions, then
// expands wildcards in the operands and checks the rest by command. For convert, buildJobs picks
// the operand form and hands it to singleJob or manyJobs, which append to line->jobs. Checks that
// depend on several options wait until everything is read, so options may come in any order. The
// usage text is built from the same option and format tables.
const char kStandardStream[] = "-";

namespace {

// checkDepth tests --depth against this list first and an X10 depth against the shorter one as
// well, so kX10Depths has to stay a subset of this list.
const int32_t kX11Depths[] = {1, 4, 8, 16, 24, 32};
const int32_t kX10Depths[] = {1, 4, 8};

template <size_t N>
bool among(int32_t value, const int32_t (&list)[N]) {
    for (int32_t item : list)
        if (item == value) return true;
    return false;
}

std::string extensionList() {
    std::string out;
    for (const Format& format : formats()) out += std::string(out.empty() ? "" : " ") + format.extension;
    return out;
}

std::string nameList() {
    std::string out;
    for (const Format& format : formats()) out += std::string(out.empty() ? "" : ", ") + format.name;
    return out;
}

std::string lastComponent(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of an output beside its input (or in `folder`): the input's name
// with `format`'s extension in place of its own.
// A path with its empty and "." components dropped ("./a.png", "x//a.png",
// "x/./a.png" become "a.png", "x/a.png"), so two spellings of one output
// compare equal. ".." stays: through a symbolic link it is not lexical.
std::string lexicalPath(const std::string& path) {
    std::string out;
    // A leading separator yields an empty first part, which the loop drops, so it is remembered
    // here; otherwise "/a" and "a" would compare equal.
    bool rooted = !path.empty() && (path[0] == '/' || path[0] == '\\');
    size_t start = 0;
    // After a trailing separator start equals path.size(); that pass finds an empty part and adds
    // nothing. With no separator left, start becomes size + 1 and the loop ends.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        // Parts are joined with "/" whatever the separator was, so "x\a.png" and "x//./a.png" both
        // give "x/a.png". manyJobs only compares the result; the job keeps the path as spelled.
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
        start = end + 1;
    }
    return rooted ? "/" + out : out;
}

// Cuts the input's extension and appends the format's, which brings its own dot. With folder
// "out", "shots/a.xwd" becomes "out/a.xwd" (slash 3, dot 5) and is cut to "out/a". A dot before
// the last slash belongs to a folder: in "run.d/shot" dot 3 lies before slash 5, so nothing is
// cut.
std::string outputNameFor(const std::string& input, const Format& format, const std::string& folder) {
    std::string name = folder.empty() ? input : folder + "/" + lastComponent(input);
    size_t slash = name.find_last_of("/\\");
    size_t dot = name.find_last_of('.');
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? name.substr(0, dot) : name) + format.extension;
}

// A coarse check that leaves *depth alone on failure. Which depths can be written depends on
// --x10, which may come later on the line, so checkDepth decides that.
bool parseDepth(const std::string& text, int32_t* depth) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // *end is nonzero when anything follows the digits, so "8x" is refused. A number too large for
    // long comes back as the largest long and fails the upper bound.
    if (text.empty() || *end || value < 1 || value > 64) return false;
    *depth = static_cast<int32_t>(value);
    return true;
}

// Parses like parseDepth, up to 1 << 20 (1048576), which keeps the cast to int exact. Zero is
// refused, so workers == 0 keeps meaning that -j was not given.
bool parseCount(const std::string& text, int* count) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || value < 1 || value > 1 << 20) return false;
    *count = static_cast<int>(value);
    return true;
}

// ---- The options: one table, read by the parser and the usage text ----

// Which command an option belongs to.
enum class For { Both, Info, Convert };

// Where the usage text shows an option: on a line of its own with its help;
// on one line with the next such options (no help); or not in the list of
// options, its command's description saying what it does.
enum class Listed { Own, Shared, WithCommand };

using Setter = bool (*)(CommandLine* line, const std::string& name, const std::string& value, std::string* error);

// kOptions fills these by position, so the field order is part of the table's layout. A
// Listed::Own row needs a help text, since optionsUsage reads it without a null test; Shared and
// WithCommand rows leave it null. A null set marks a row that the usage shows but no argument can
// match.
struct Option {
    const char* name;   // the spelling the usage shows first and the messages use
    const char* alias;  // another spelling, or null
    bool aliasShown;    // the usage shows "NAME V, ALIAS V"; else the alias is a quiet synonym
    const char* value;  // what the usage calls its value; null for a flag
    bool attached;      // the value may follow a short name at once ("-j4")
    For command;
    Listed listed;
    const char* help;   // the usage's words, lines split by '\n'
    Setter set;
};

// The unnamed parameters are those a flag has no use for; the signature must stay that of Setter
// to fit the table.
bool setHelp(CommandLine* line, const std::string&, const std::string&, std::string*) {
    line->help = true;
    return true;
}
bool setVersion(CommandLine* line, const std::string&, const std::string&, std::string*) {
    line->version = true;
    return true;
}
bool setX10(CommandLine* line, const std::string&, const std::string&, std::string*) {
    line->convert.x10 = true;
    return true;
}
bool setForce(CommandLine* line, const std::string&, const std::string&, std::string*) {
    line->force = true;
    return true;
}
bool setPartial(CommandLine* line, const std::string&, const std::string&, std::string*) {
    line->convert.partial = true;
    return true;
}
bool setHeader(CommandLine* line, const std::string&, const std::string&, std::string*) {
    line->header = true;
    return true;
}
bool setFilter(CommandLine* line, const std::string&, const std::string& value, std::string*) {
    line->filterPath = value;
    return true;
}
bool setOutFolder(CommandLine* line, const std::string&, const std::string& value, std::string*) {
    line->outFolder = value;
    return true;
}
bool setOutput(CommandLine* line, const std::string&, const std::string& value, std::string*) {
    line->haveOutput = true;
    line->output = value;
    return true;
}
bool setJobs(CommandLine* line, const std::string& name, const std::string& value, std::string* error) {
    if (parseCount(value, &line->workers)) return true;
    *error = name + " needs a number of conversions at once, not '" + value + "'";
    return false;
}
bool setDepth(CommandLine* line, const std::string& name, const std::string& value, std::string* error) {
    if (parseDepth(value, &line->convert.depth)) return true;
    *error = name + " needs a number of bits per pixel, not '" + value + "'";
    return false;
}
// The value is tested as one character, so "06", "+6" and "10" are refused. '6' - '0' gives 6; 0
// is never stored, and checkConvert takes a nonzero pngLevel to mean that --level was given.
bool setLevel(CommandLine* line, const std::string& name, const std::string& value, std::string* error) {
    if (value.size() == 1 && value[0] >= '1' && value[0] <= '9') {
        line->convert.pngLevel = value[0] - '0';
        return true;
    }
    *error = name + " needs a compression level from 1 (fastest) to 9 (smallest), not '" + value + "'";
    return false;
}
bool setDither(CommandLine* line, const std::string& name, const std::string& value, std::string* error) {
    // Recorded apart from the kind, since `--dither floyd-steinberg` names the default and would
    // otherwise look like no option at all; checkConvert needs it to refuse --dither for other
    // outputs than XWD.
    line->convert.ditherGiven = true;
    if (value == "floyd-steinberg") line->convert.dither = host::Dither::FloydSteinberg;
    else if (value == "none") line->convert.dither = host::Dither::None;
    else {
        *error = name + " " + value + ": the dithering is floyd-steinberg or none";
        return false;
    }
    return true;
}
bool setFormat(CommandLine* line, const std::string& name, const std::string& value, std::string* error) {
    // Null means an unknown name. Once set, `to` also changes what the operands mean: without -o,
    // buildJobs takes every one as an INPUT.
    line->to = formatNamed(value);
    if (line->to) return true;
    *error = name + " " + value + ": not a format xwdconv writes (" + nameList() + ")";
    return false;
}

// Row order is the order of the usage list and of the names namesFor joins. An option of one
// command must be marked For::Convert or For::Info to be refused with the other; For::Both rows
// are not recorded in *given.
const Option kOptions[] = {
    {"--to", nullptr, false, "FORMAT", false, For::Convert, Listed::Own,
     "the output format, by the names above; makes every operand\nan INPUT", setFormat},
    {"--out", nullptr, false, "FOLDER", false, For::Convert, Listed::Own,
     "with --to, where the outputs go (made if missing, one level)", setOutFolder},
    {"-o", "--output", false, "OUTPUT", false, For::Convert, Listed::Own,
     "the output of one INPUT (\"-\": standard output); also --output", setOutput},
    {"--depth", nullptr, false, "N", false, For::Convert, Listed::Own,
     "bits per pixel of a written XWD file: 1, 4, 8, 16, 24 or 32\n"
     "(default: 1 for black and white, 8 for grey or up to 256\n"
     "colours, 24 for more, or 8 for more with --x10)",
     setDepth},
    {"--dither", nullptr, false, "KIND", false, For::Convert, Listed::Own,
     "how an XWD file at 1, 4 or 8 bits shows a picture with more\n"
     "colours than it holds: floyd-steinberg (the default: error\n"
     "diffusion; 1 bit from the luminance) or none (nearest colour)",
     setDither},
    {"--x10", nullptr, false, nullptr, false, For::Convert, Listed::Own,
     "write X10 (version 6) instead of X11; depths 1, 4 and 8 only", setX10},
    {"--level", nullptr, false, "N", false, For::Convert, Listed::Own,
     "PNG compression: 1 fastest .. 9 smallest (default 6)", setLevel},
    {"-j", "--jobs", true, "N", true, For::Convert, Listed::Own,
     "use N threads: N of several INPUTs at once, or one large PNG\n"
     "deflated on up to 3 (default: one for each core this\n"
     "process may use); messages keep the INPUTs' order",
     setJobs},
    {"--force", nullptr, false, nullptr, false, For::Convert, Listed::Own,
     "INPUT OUTPUT: replace an OUTPUT that holds a picture of the\n"
     "INPUT's kind (refused without it: two files a glob matched)",
     setForce},
    {"--partial", nullptr, false, nullptr, false, For::Convert, Listed::Own,
     "a cut XWD file: write the rows it holds (the rest black),\nand still exit 1", setPartial},
    {"--filter", nullptr, false, "PATH", false, For::Both, Listed::Own,
     "the filter library (default: $XWD_FILTER_LIBRARY, else\n"
     "libxwdfilter beside this program, else in the library\n"
     "folder installed with it)",
     setFilter},
    // Not an option: the parser takes it before the table (no setter).
    {"--", nullptr, false, nullptr, false, For::Both, Listed::Own, "ends the options: every later argument is a file",
     nullptr},
    {"--help", "-h", false, nullptr, false, For::Both, Listed::Shared, nullptr, setHelp},
    {"--version", nullptr, false, nullptr, false, For::Both, Listed::Shared, nullptr, setVersion},
    {"--header", nullptr, false, nullptr, false, For::Info, Listed::WithCommand, nullptr, setHeader},
};

// The option a spelling names, or null.
const Option* optionNamed(const std::string& spelling) {
    // Rows without a setter are skipped, which leaves "--" to readArguments. The whole spelling
    // must match, so an abbreviation such as --dep is an unknown option.
    for (const Option& option : kOptions)
        if (option.set && (spelling == option.name || (option.alias && spelling == option.alias))) return &option;
    return nullptr;
}

// The short option whose value is attached to `arg` ("-j4"), or null.
const Option* attachedOption(const std::string& arg) {
    for (const Option& option : kOptions) {
        size_t length = std::strlen(option.name);
        // The name must be a proper prefix: "-j4" matches and leaves "4", while a bare "-j" does
        // not and takes its value from the next argument.
        if (option.attached && arg.size() > length && arg.compare(0, length, option.name) == 0) return &option;
    }
    return nullptr;
}

// The spelling messages use: the one given, or for a quiet synonym the
// option's own name.
std::string spellingInMessages(const Option& option, const std::string& given) {
    // --output turns into -o and -h into --help, as those aliases are not shown; --jobs stays,
    // since the usage shows it beside -j.
    return option.alias && !option.aliasShown && given == option.alias ? option.name : given;
}

// "--to, --out and -o": the names of the options of one command.
std::string namesFor(For command) {
    std::vector<std::string> names;
    for (const Option& option : kOptions)
        if (option.command == command) names.push_back(option.name);
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

// The options' part of the usage text: each label padded to a column, the
// help's later lines indented to it.
std::string optionsUsage() {
    // Width of the label column after the two-space margin. "-j N, --jobs N" has 14 characters and
    // gets one space; a label of 15 or more also gets one, which pushes its help to the right.
    const size_t column = 15;
    std::string text, shared;
    for (const Option& option : kOptions) {
        if (option.listed == Listed::WithCommand) continue;
        std::string label = option.name;
        if (option.value) label += std::string(" ") + option.value;
        if (option.alias && option.aliasShown)
            label += std::string(", ") + option.alias + (option.value ? std::string(" ") + option.value : "");
        if (option.listed == Listed::Shared) {
            shared += (shared.empty() ? "" : ", ") + label;
            continue;
        }
        text += "  " + label + std::string(label.size() < column ? column - label.size() : 1, ' ');
        // Each pass copies one line of help and moves past its '\n', if any. The indent of 2 + 15
        // = 17 spaces is added only when more text follows.
        for (const char* line = option.help; *line;) {
            const char* end = std::strchr(line, '\n');
            size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
            text.append(line, length);
            text += "\n";
            line += length + (end ? 1 : 0);
            if (*line) text += std::string(2 + column, ' ');
        }
    }
    if (!shared.empty()) text += "  " + shared + "\n";
    return text;
}

// Reads the options and operands; "--" ends the options. Each command's
// own options that were given go into *given.
bool readArguments(const std::vector<std::string>& arguments, CommandLine* line, std::vector<const Option*>* given,
                   std::string* error) {
    bool optionsEnded = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::string arg = arguments[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            // The first operand is the command, but not after "--", where each argument is a file:
            // `xwdconv -- info` leaves the command empty, which parseCommandLine reports.
            if (line->command.empty() && !optionsEnded) line->command = arg;
            else line->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        size_t equals = arg.find('=');
        const Option* option = nullptr;
        // `--depth=8` splits at the first '=', so a value may hold another, as in `--filter=a=b`.
        // Short spellings do not split: `-o=x` stays whole and is an unknown option.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            inlineValue = true;
        } else if ((option = attachedOption(arg)) != nullptr) {
            value = arg.substr(std::strlen(option->name));
            arg = option->name;
            inlineValue = true;
        }
        option = optionNamed(arg);
        if (!option) {
            *error = "unknown option " + arg;
            return false;
        }
        arg = spellingInMessages(*option, arg);
        bool takesValue = option->value != nullptr;
        if (takesValue && !inlineValue) {
            if (i + 1 >= arguments.size()) {
                *error = arg + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so `-o -` works, and `--out --to`
            // names a folder "--to".
            value = arguments[++i];
        } else if (!takesValue && inlineValue) {
            *error = arg + " takes no value";
            return false;
        }
        // Refuses `--out=` and the like. buildJobs relies on this, as it reads an empty outFolder
        // as --out not given.
        if (takesValue && value.empty()) {
            *error = arg + " needs a value";
            return false;
        }
        // Setters overwrite, so the last of a repeated option counts. They run before the command
        // may be known, since options can stand ahead of it; *given lets parseCommandLine refuse
        // the other command's options afterwards.
        if (!option->set(line, arg, value, error)) return false;
        if (option->command != For::Both) given->push_back(option);
    }
    return true;
}

// The first option given that belongs to the other command, or null.
const Option* givenFor(const std::vector<const Option*>& given, For command) {
    for (const Option* option : given)
        if (option->command == command) return option;
    return nullptr;
}

// Runs after the whole line is read because the allowed depths depend on x10. Depth 0 means
// --depth was not given. `--depth 16 --x10` passes the first list and fails the second.
bool checkDepth(const CommandLine& line, std::string* error) {
    int32_t depth = line.convert.depth;
    if (depth == 0) return true;
    if (!among(depth, kX11Depths)) {
        *error = "--depth " + std::to_string(depth) + ": an XWD file is written at 1, 4, 8, 16, 24 or 32 bits per pixel";
        return false;
    }
    if (line.convert.x10 && !among(depth, kX10Depths)) {
        *error = "--depth " + std::to_string(depth) + " with --x10: X10 files hold 1, 4 or 8 bits per pixel";
        return false;
    }
    return true;
}

bool endsInSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// A folder where a file was expected: the words point to --out.
bool refuseFolderOutput(const std::string& path, FolderTest isFolder, std::string* error) {
    // Returns true when the path is refused, the reverse of the checks around it. A trailing
    // separator is enough, even if no such folder exists yet.
    if (path == kStandardStream || !(endsInSeparator(path) || isFolder(path))) return false;
    *error = path + ": is a folder; to convert into it: convert --to FORMAT --out " + path + " INPUT...";
    return true;
}

// INPUT OUTPUT, or INPUT -o OUTPUT: the output's format from --to, else
// from its name.
bool singleJob(CommandLine* line, const std::string& input, const std::string& output, FolderTest isFolder,
               std::string* error) {
    if (refuseFolderOutput(output, isFolder, error)) return false;
    Job job{input, output, line->to};
    // Null for standard output and for a name formatForPath does not know; with --to given, an
    // unknown name such as "picture" is accepted. The result is compared with --to's format by
    // address, so both lookups have to return entries of one table.
    const Format* byName = job.output == kStandardStream ? nullptr : formatForPath(job.output);
    if (!job.format) {
        // `convert a.xwd -` ends here, since the two-operand form is only reached without --to.
        if (job.output == kStandardStream) {
            *error = "standard output needs its format named: convert --to FORMAT INPUT -o - (" + nameList() + ")";
            return false;
        }
        if (!byName) {
            *error = job.output + ": unknown output type; name it " + extensionList() + ", or use --to FORMAT -o " +
                     job.output;
            return false;
        }
        job.format = byName;
    } else if (byName && byName != job.format) {
        // Guards `convert --to png a.xwd -o b.xwd` from writing PNG into b.xwd.
        *error = job.output + ": its name asks for " + byName->name + ", not --to " + job.format->name;
        return false;
    }
    line->jobs.push_back(job);
    return true;
}

// --to FORMAT INPUT...: each output beside its input, or in --out FOLDER.
bool manyJobs(CommandLine* line, FolderTest isFolder, std::string* error) {
    // Only --out without --to fails here. checkConvert has already refused an empty operand list,
    // which back() below relies on.
    if (!line->to) {
        *error = "--out needs the outputs' format: --to " + nameList();
        return false;
    }
    if (line->outFolder == kStandardStream) {
        // Elsewhere "-" is standard output: a folder of that name would surprise.
        *error = "--out names a folder, not standard output: for that, convert --to FORMAT INPUT -o -";
        return false;
    }
    const std::string& last = line->operands.back();
    // Only the last operand is tested, the place where `--to png a.xwd pngs/` puts a target
    // folder. With --out given the test is skipped.
    if (line->outFolder.empty() && last != kStandardStream && (endsInSeparator(last) || isFolder(last))) {
        *error = last + ": is a folder; with --to every operand is an INPUT: add --out " + last;
        return false;
    }
    for (const std::string& input : line->operands) {
        if (input == kStandardStream) {
            *error = "standard input has no name to write an output beside: convert - OUTPUT, or convert --to " +
                     std::string(line->to->name) + " - -o OUTPUT (\"-o -\" for standard output)";
            return false;
        }
        Job job{input, outputNameFor(input, *line->to, line->outFolder), line->to};
        // `--to png a.png` would give a.png again. Comparing lexical forms also catches `--out .
        // a.png`, whose output is spelled "./a.png".
        if (lexicalPath(job.output) == lexicalPath(job.input)) {
            *error = input + ": its output would replace it; add --out FOLDER (with --to every operand is an "
                     "INPUT; -o OUTPUT names the output of one)";
            return false;
        }
        // Outputs collide when inputs differ only in extension (a.xwd and a.pnm both give a.png)
        // or, under --out, only in folder. An input given twice is refused the same way. Each
        // input is compared with all earlier jobs, so the work grows with the square of their
        // number.
        for (const Job& earlier : line->jobs)
            if (lexicalPath(earlier.output) == lexicalPath(job.output)) {
                *error = earlier.input + " and " + input + " would both be written to " + job.output;
                return false;
            }
        line->jobs.push_back(job);
    }
    return true;
}

// Which form the operands take; see parseCommandLine in cli.h.
bool buildJobs(CommandLine* line, FolderTest isFolder, std::string* error) {
    const std::vector<std::string>& operands = line->operands;
    // -o fixes the form before anything else is looked at; --to may accompany it and then only
    // names the format. Wildcards are already expanded, so a pattern that matched two files fails
    // the count below.
    if (line->haveOutput) {
        if (!line->outFolder.empty()) {
            *error = "-o names one OUTPUT and --out a folder for several: give one of them";
            return false;
        }
        if (operands.size() != 1) {
            *error = "-o OUTPUT takes one INPUT; for several, convert --to FORMAT [--out FOLDER] INPUT...";
            return false;
        }
        return singleJob(line, operands[0], line->output, isFolder, error);
    }
    // Either option makes every operand an INPUT, even when there are exactly two, so the INPUT
    // OUTPUT form below always takes its format from the output's name.
    if (line->to || !line->outFolder.empty()) return manyJobs(line, isFolder, error);
    // `convert *.xwd` matching two files would write the second over with
    // the first: a name a wildcard matched is never taken as the OUTPUT.
    if (operands.size() == 2 && line->lastFromPattern) {
        *error = "the OUTPUT " + operands[1] + " is a file a wildcard matched, not overwritten; " +
                 "convert --to FORMAT [--out FOLDER] INPUT... converts each";
        return false;
    }
    if (operands.size() == 2) return singleJob(line, operands[0], operands[1], isFolder, error);
    // checkConvert has refused zero operands, so what passes this test is three or more.
    if (operands.size() == 1) {
        *error = "convert needs an OUTPUT: convert INPUT OUTPUT, or --to FORMAT to write one beside the INPUT";
        return false;
    }
    *error = "several INPUTs need their output format named: convert --to FORMAT [--out FOLDER] INPUT... (" +
             nameList() + "); INPUT OUTPUT converts one file";
    return false;
}

// An empty argument names no file; refused before anything is opened.
bool checkNoEmptyName(const CommandLine& line, std::string* error) {
    // Covers operands alone, since readArguments refuses empty option values. It runs before the
    // command is looked at, so it holds for info and convert alike.
    for (const std::string& operand : line.operands)
        if (operand.empty()) {
            *error = "an empty argument is no file name";
            return false;
        }
    return true;
}

// The operand test must precede buildJobs, which leads to back() on the list. The format tests
// must follow it, because the format may come from the output's name and is known only once the
// job exists.
bool checkConvert(CommandLine* line, FolderTest isFolder, std::string* error) {
    if (!checkDepth(*line, error)) return false;
    if (line->operands.empty()) {
        *error = "convert needs an INPUT and an OUTPUT";
        return false;
    }
    if (!buildJobs(line, isFolder, error)) return false;
    bool xwdOptions = line->convert.depth != 0 || line->convert.x10 || line->convert.ditherGiven;
    // A successful buildJobs leaves at least one job, and several jobs all share the format --to
    // named, so front() speaks for every one.
    if (xwdOptions && !line->jobs.front().format->xwdOptions) {
        const char* option = line->convert.x10 ? "--x10" : line->convert.depth ? "--depth" : "--dither";
        *error = std::string(option) + " applies to XWD output only, not " + line->jobs.front().format->name;
        return false;
    }
    // The names are C strings, so strcmp compares their text where != would compare addresses.
    if (line->convert.pngLevel && std::strcmp(line->jobs.front().format->name, "png") != 0) {
        *error = std::string("--level applies to PNG output only, not ") + line->jobs.front().format->name;
        return false;
    }
    return true;
}

}  // namespace

// A missing path or a file of another type is no folder, so an OUTPUT that does not exist yet
// passes.
bool isExistingFolder(const std::string& path) { return fileType(path) == FileType::Directory; }

bool parseCommandLine(const std::vector<std::string>& arguments, CommandLine* line, std::string* error,
                      FolderTest isFolder) {
    std::vector<const Option*> given;
    if (!readArguments(arguments, line, &given, error)) return false;
    // --help and --version need no command and skip the operand checks, but a malformed option
    // anywhere on the line has already failed above.
    if (line->help || line->version) return true;
    if (!line->operands.empty()) {
        // The last operand is expanded alone, in a copy, because after the full expansion it can
        // no longer be told which names came from it. A change in count or in text marks it as a
        // pattern, and buildJobs then refuses it as the OUTPUT. This has to happen before the
        // operands themselves are expanded.
        std::vector<std::string> last(1, line->operands.back());
        expandWildcards(&last);
        line->lastFromPattern = last.size() != 1 || last[0] != line->operands.back();
    }
    expandWildcards(&line->operands);
    if (!checkNoEmptyName(*line, error)) return false;
    if (line->command == "info") {
        if (givenFor(given, For::Convert)) {
            *error = namesFor(For::Convert) + " apply to convert only";
            return false;
        }
        if (line->operands.empty()) {
            *error = "info needs at least one file";
            return false;
        }
        // Standard input is read once: a second "-" would find it empty.
        size_t streams = 0;
        // Each comparison adds 1 or 0, so streams counts the "-" operands.
        for (const std::string& operand : line->operands) streams += operand == kStandardStream;
        if (streams > 1) {
            *error = "\"-\" (standard input) can be given once";
            return false;
        }
        return true;
    }
    if (line->command == "convert") {
        if (const Option* option = givenFor(given, For::Info)) {
            *error = std::string(option->name) + " applies to info only";
            return false;
        }
        return checkConvert(line, isFolder, error);
    }
    *error = line->command.empty() ? "no command" : "unknown command " + line->command;
    return false;
}

std::string usageSummary() {
    return "usage: xwdconv [--filter PATH] info [--header] FILE...\n"
           "       xwdconv [--filter PATH] convert [--depth N] [--x10] INPUT OUTPUT\n"
           "       xwdconv [--filter PATH] convert [--to FORMAT] [--depth N] [--x10] INPUT -o OUTPUT\n"
           "       xwdconv [--filter PATH] convert --to FORMAT [--out FOLDER] [--depth N] [--x10] [-j N] INPUT...\n";
}

// A new row in formats() or kOptions appears here without an edit. The command descriptions and
// exit statuses are fixed text and have to be kept in step by hand.
std::string usageText() {
    std::string text = usageSummary() +
        "\n"
        "  info      variant, size, depth, bits per pixel, image size and compression of\n"
        "            XWD files; a file shorter than its header says is an error;\n"
        "            --header prints every header field by name\n"
        "  convert   the INPUT (PNG, PNM or XWD, by its first bytes) to OUTPUT, whose\n"
        "            format is OUTPUT's extension, or --to FORMAT. With --to (and no -o)\n"
        "            every operand is an INPUT, written beside itself (or into --out\n"
        "            FOLDER) with FORMAT's extension, however many there are.\n"
        "            \"-\" as INPUT is standard input; \"-o -\" writes standard output.\n"
        "\n"
        "formats:\n";
    for (const Format& format : formats()) {
        std::string name = std::string("  ") + format.name + " (" + format.extension + ")";
        // Labels are padded to 14 columns, margin included; a longer one still gets one space.
        text += name + std::string(name.size() < 14 ? 14 - name.size() : 1, ' ') + format.description + "\n";
    }
    text += "\n" + optionsUsage();
    text +=
        "\n"
        "exit status:\n"
        "  0  every file done\n"
        "  1  a file failed (the others were still tried), or the filter did not load\n"
        "  2  a wrong command line (nothing read or written)\n"
        "  killed by the signal that ended it (INT, TERM, PIPE, ...), temporary files removed\n";
    return text;
}

}  // namespace xwdconv
