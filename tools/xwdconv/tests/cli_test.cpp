// Unit tests of xwdconv's command line: which conversions a command line
// stands for (the output names several inputs get), and what is refused.
// The refusals' words and exit status are checked end to end by the
// xwdconv suite.

#include "cli.h"
#include "filter_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using xwdconv::CommandLine;

// Folders are named by the test, not looked up: "pngs" and "shots" are.
bool fakeFolder(const std::string& path) { return path == "pngs" || path == "shots"; }

// Puts the program's name in front, as argv has it, so a test row holds only what a user types
// after it. Passing `fakeFolder` makes the parser's folder question depend on the name alone, so
// the rows give the same answer whatever lies on the disk. The result is the parser's own: `line`
// is for success, `error` for refusal.
bool parse(const std::vector<std::string>& words, CommandLine* line, std::string* error) {
    std::vector<std::string> arguments = {"xwdconv"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return xwdconv::parseCommandLine(arguments, line, error, fakeFolder);
}

// One accepted command line. `words` leaves out the program's name, and `format` is the one name
// expected of every job, since a command line here has a single output format.
struct JobCase {
    std::vector<std::string> words;
    std::vector<std::string> outputs;  // one per job, in order
    const char* format;
};

// Each row is parsed, then its jobs are compared with `outputs` pair by pair. Letter case matters
// differently in the two: "b.PPM" stays as typed in the output's name but selects the format named
// "ppm", and `--to PNG` selects "png".
TEST(CommandLine, JobsAndTheirOutputs) {
    const JobCase cases[] = {
        {{"convert", "a.xwd", "b.png"}, {"b.png"}, "png"},
        {{"convert", "a.xwd", "b.PPM"}, {"b.PPM"}, "ppm"},
        {{"convert", "--to", "PNG", "a.xwd", "-o", "b.png"}, {"b.png"}, "png"},
        {{"convert", "--to", "pgm", "a.xwd", "--output", "picture"}, {"picture"}, "pgm"},
        {{"convert", "a.xwd", "-o", "b.pam"}, {"b.pam"}, "pam"},
        {{"convert", "--to", "png", "-", "-o", "-"}, {"-"}, "png"},
        {{"convert", "--to", "png", "a.xwd", "-o", "/dev/stdout"}, {"/dev/stdout"}, "png"},
        {{"convert", "-", "out.xwd", "--depth", "4", "--x10"}, {"out.xwd"}, "xwd"},
        // With --to, two operands are two INPUTs, as one and three are.
        {{"convert", "--to", "png", "a.xwd"}, {"a.png"}, "png"},
        {{"convert", "--to", "png", "a.xwd", "b.xwd"}, {"a.png", "b.png"}, "png"},
        {{"convert", "--to", "png", "a.xwd", "b.xwd", "c.xwd"}, {"a.png", "b.png", "c.png"}, "png"},
        // Several inputs: beside themselves, their extension replaced.
        {{"convert", "--to", "png", "a.xwd", "dir.d/frame", "dir/.hidden", "c.tar.xwd"},
         {"a.png", "dir.d/frame.png", "dir/.hidden.png", "c.tar.png"}, "png"},
        // One input is "several" too, and --out puts them in a folder.
        {{"convert", "--to", "ppm", "shots/one.xwd"}, {"shots/one.ppm"}, "ppm"},
        {{"convert", "--to", "ppm", "--out", "out", "a/one.xwd", "b/two.xwd"}, {"out/one.ppm", "out/two.ppm"}, "ppm"},
        {{"convert", "--to=xwd", "--out=x10", "--x10", "a.png", "b.png"}, {"x10/a.xwd", "x10/b.xwd"}, "xwd"},
        // "--" ends the options.
        {{"convert", "--", "-a.xwd", "--x10.png"}, {"--x10.png"}, "png"},
    };
    for (const JobCase& c : cases) {
        CommandLine line;
        std::string error;
        // A refused row ends the test, as its jobs would mean nothing. The message shows
        // `words[1]` because `words[0]` is "convert" in every row.
        ASSERT_TRUE(parse(c.words, &line, &error)) << c.words[1] << ": " << error;
        // This has to be fatal: the loop below indexes `line.jobs` by the length of `outputs`, and
        // would read past the end if there were fewer jobs.
        ASSERT_EQ(line.jobs.size(), c.outputs.size());
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            EXPECT_EQ(line.jobs[i].output, c.outputs[i]);
            // Both sides are C strings, so the characters are compared; EXPECT_EQ would compare
            // the pointers.
            EXPECT_STREQ(line.jobs[i].format->name, c.format);
        }
    }
}

// Each row must fail and leave some message. Several rows are refused for the names they lead to:
// `x/a.xwd` and `y/a.xwd` with `--out o` would both become `o/a.png`, and `--to xwd a.xwd` would
// write onto its own input. Others pair an option with a format it does not suit, such as
// `--depth` with a PNG output.
TEST(CommandLine, Refusals) {
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"frobnicate", "a.xwd"},
        {"info"},
        {"info", "--depth", "8", "a.xwd"},
        {"info", "-", "a.xwd", "-"},
        {"convert", "a.xwd"},
        {"convert"},
        {"convert", "a.xwd", "b.gif"},
        {"convert", "a.xwd", "-"},
        {"convert", "a.xwd", "b.png", "c.png"},
        {"convert", "--to", "png", "a.xwd", "-o", "b.xwd"},
        {"convert", "--to", "png", "a.xwd", "b.xwd", "-o", "c.png"},
        {"convert", "--to", "png", "--out", "o", "a.xwd", "-o", "c.png"},
        {"convert", "--out", "o", "a.xwd", "b.xwd"},
        {"convert", "--to", "png", "-"},
        {"convert", "a.xwd", "-o", "-"},
        {"convert", "--to", "xwd", "a.xwd"},
        {"convert", "--to", "png", "a.xwd", "-", "b.xwd"},
        {"convert", "--to", "png", "x/a.xwd", "y/a.xwd", "--out", "o"},
        // The same output spelt two ways is still one file.
        {"convert", "--to", "png", "a.xwd", "./a.ppm"},
        {"convert", "--to", "png", "shots/a.xwd", "shots//a.ppm"},
        {"convert", "--to", "png", "shots/a.xwd", "shots/./a.ppm"},
        {"convert", "--to", "xwd", "--out", ".", "a.xwd"},
        {"convert", "--to", "png", "--out", "-", "a.xwd"},
        {"convert", "--to", "xwd", "--out", "shots/", "shots/a.xwd"},
        {"convert", "--depth", "8", "a.xwd", "b.png"},
        {"convert", "--x10", "a.xwd", "b.pam"},
        {"convert", "--depth", "0", "a.png", "b.xwd"},
        {"convert", "--depth", "64", "a.png", "b.xwd"},
        {"convert", "--depth", "16", "--x10", "a.png", "b.xwd"},
        {"convert", "--depth", "", "a.png", "b.xwd"},
        {"convert", "--level", "0", "a.xwd", "b.png"},
        {"convert", "--level", "10", "a.xwd", "b.png"},
        {"convert", "--level", "6", "a.png", "b.xwd"},
        {"info", "--level", "6", "a.xwd"},
        {"convert", "--to", "", "a.png", "b.xwd"},
        {"convert", "--header", "a.xwd", "b.png"},
        {"convert", "a.xwd", "b.png", "--filter"},
    };
    for (const std::vector<std::string>& words : refused) {
        // Made anew for each row, so a message left by the row before cannot satisfy the check
        // that `error` is not empty.
        CommandLine line;
        std::string error;
        // Prints the whole row, which also works for the first one, where there is no word to
        // index.
        EXPECT_FALSE(parse(words, &line, &error)) << ::testing::PrintToString(words);
        EXPECT_FALSE(error.empty());
    }
}

// A folder where an OUTPUT was expected is refused with the words that
// work, whether it exists or only ends in a slash.
TEST(CommandLine, FolderAsOutputNamesOut) {
    // "pngs" and "shots" are folders to `fakeFolder`, while "new/" is not, so there the slash
    // alone has to be enough. In the rows with `--to`, the last operand would otherwise count as
    // one more input.
    const std::vector<std::vector<std::string>> cases = {
        {"convert", "a.xwd", "pngs"},
        {"convert", "a.xwd", "new/"},
        {"convert", "--to", "png", "a.xwd", "pngs"},
        {"convert", "--to", "png", "a.xwd", "b.xwd", "new/"},
        {"convert", "a.xwd", "-o", "shots"},
    };
    for (const std::vector<std::string>& words : cases) {
        CommandLine line;
        std::string error;
        EXPECT_FALSE(parse(words, &line, &error)) << ::testing::PrintToString(words);
        EXPECT_NE(error.find("--out"), std::string::npos) << error;
    }
    // The counterpart that must pass: the same folder given through `--out`. The second input,
    // `b.xwd`, loses its extension, gains the format's and goes into the folder, giving
    // `pngs/b.png`.
    CommandLine line;
    std::string error;
    ASSERT_TRUE(parse({"convert", "--to", "png", "--out", "pngs", "a.xwd", "b.xwd"}, &line, &error)) << error;
    EXPECT_EQ(line.jobs[1].output, "pngs/b.png");
}

TEST(CommandLine, UsageListsTheExitStatus) {
    std::string text = xwdconv::usageText();
    // Matched letter for letter, including the two spaces after each number, so realigning the
    // usage text means changing these strings too.
    for (const char* words : {"exit status", "0  every file done", "1  a file failed", "2  a wrong command line"})
        EXPECT_NE(text.find(words), std::string::npos) << words;
}

// The first two arguments are explicit choices, the first going before the second. Either one
// gives a list of a single place, so a wrong explicit path is not covered up by a library found
// elsewhere.
TEST(FilterSearch, PlacesInOrder) {
    using V = std::vector<std::string>;
    // A bare name gains "./" because dynamic loaders such as dlopen look up a name without a slash
    // on their own search path instead of in the current folder.
    EXPECT_EQ(xwdconv::filterCandidates("f.so", "/env/f.so", "/p/bin", "libxwdfilter.so", "../lib"), V{"./f.so"});
    EXPECT_EQ(xwdconv::filterCandidates("", "/env/f.so", "/p/bin", "libxwdfilter.so", "../lib"), V{"/env/f.so"});
    // With no explicit choice, the folder given comes first, then the relative one joined to it,
    // with ".." left as it is. The expected list is in parentheses because the macro would
    // otherwise split it at its comma.
    EXPECT_EQ(xwdconv::filterCandidates("", "", "/p/bin", "libxwdfilter.so", "../lib"),
              (V{"/p/bin/libxwdfilter.so", "/p/bin/../lib/libxwdfilter.so"}));
}

// Counts on there being no `/nowhere` folder on the machine. With no library at any place, the
// last place is still chosen, and the message has to list every place tried along with both ways
// of naming a library.
TEST(FilterSearch, NotFoundSaysWhereAndHow) {
    std::vector<std::string> places = {"/nowhere/a/libxwdfilter.so", "/nowhere/lib/libxwdfilter.so"};
    EXPECT_EQ(xwdconv::chooseFilter(places), places.back());
    std::string text = xwdconv::filterNotFound(places, "cannot open shared object file");
    // The last two are wrapped in std::string because the braced list needs one element type, and
    // the first two are already strings.
    for (const std::string& words : {places[0] + " (no such file)", places[1] + " (no such file)",
                                     std::string("--filter PATH"), std::string("XWD_FILTER_LIBRARY")})
        EXPECT_NE(text.find(words), std::string::npos) << words << " in " << text;
}

}  // namespace
