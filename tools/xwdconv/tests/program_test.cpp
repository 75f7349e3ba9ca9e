// xwdconv run in-process, argv in, exit status and words out: what a user
// meets at the command line, one table row a case. Refusals of the command
// line come before any file is touched (the INPUT named does not exist, so
// a run that opened it would say so and exit 1); failures name their file
// and cause and leave no OUTPUT; a stream is read up to where its picture
// ends, so a writer that never closes does not hold the run.

#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#define pipe(fds) _pipe(fds, 1 << 16, _O_BINARY)
#define write _write
#define close _close
#define dup _dup
#define dup2 _dup2
#else
#include <unistd.h>
#endif

namespace {

using xwdtest::ppm;
using xwdtest::readFile;
using xwdtest::Outcome;
using xwdtest::runXwdconv;
using xwdtest::scratchPath;
using xwdtest::writeFile;

// "@" in a table row is the scratch folder.
std::string expand(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '@' ? xwdtest::scratchFolder() : std::string(1, c);
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        if (end > start) out.push_back(expand(line.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

// The pictures the tables use, made once through xwdconv itself: a PPM of
// 300 colours and its XWD (24 bits), an XWD of a few colours (8 bits), a
// PNG, a PAM, and a few small files of their own.
class Pictures : public ::testing::Environment {
public:
    void SetUp() override {
        std::vector<uint32_t> many, few;
        for (uint32_t i = 0; i < 300; ++i) many.push_back(i * 0x010305u);
        for (uint32_t i = 0; i < 20; ++i) few.push_back((i % 3) * 0x404040u + 0x100000u);
        writeFile(scratchPath("colour.ppm"), ppm(20, 15, many));
        writeFile(scratchPath("few.ppm"), ppm(5, 4, few));
        ASSERT_EQ(0, runXwdconv({"convert", scratchPath("colour.ppm"), scratchPath("sample.xwd")}).status);
        ASSERT_EQ(0, runXwdconv({"convert", scratchPath("few.ppm"), scratchPath("few.xwd")}).status);
#if defined(XWDCONV_HAVE_PNG)
        ASSERT_EQ(0, runXwdconv({"convert", scratchPath("colour.ppm"), scratchPath("stream.png")}).status);
#endif
        ASSERT_EQ(0, runXwdconv({"convert", scratchPath("few.ppm"), scratchPath("stream.pam")}).status);
        std::string sample = readFile(scratchPath("sample.xwd"));
        writeFile(scratchPath("truncated.xwd"), sample.substr(0, sample.size() - sample.size() / 3));
        writeFile(scratchPath("short-header.xwd"), sample.substr(0, 60));
        writeFile(scratchPath("text.xwd"), "plain text, not a picture\n");
        writeFile(scratchPath("empty.xwd"), "");
        writeFile(scratchPath("signature.png"), std::string("\x89PNG\r\n\x1a\n", 8));
        writeFile(scratchPath("picture.gif"), std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14));
        writeFile(scratchPath("grey.pgm"), std::string("P5\n1 1\n255\n\x80", 12));
        writeFile(scratchPath("stream.pgm"), std::string("P5\n# made here\n2 1\n255\n\x10\x20", 26));
        writeFile(scratchPath("stream-hash.ppm"), std::string("P6 1 1 255# ends the header\n\x10\x20\x30", 31));
        writeFile(scratchPath("tiny.pbm"), std::string("P4\n1 1\n\x80", 8));  // fewer bytes than the sniff
        // A PAM whose TUPLTYPE is longer than any number in a header.
        writeFile(scratchPath("long-type.pam"), "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE " +
                                                    std::string(70, 'T') + "\nENDHDR\n\x10\x20\x30");
        xwdtest::makeFolder(scratchPath("folder.png"));
    }
};

const ::testing::Environment* const kPictures = ::testing::AddGlobalTestEnvironment(new Pictures);

bool anyOutputLeft() {
    for (const char* name : {"out.png", "out.ppm", "out.xwd", "out.gif"})
        if (xwdtest::fileExists(scratchPath(name))) return true;
    return false;
}

void removeOutputs() {
    for (const char* name : {"out.png", "out.ppm", "out.xwd", "out.gif"}) xwdtest::removeFile(scratchPath(name));
}

struct Case {
    const char* arguments;  // split at blanks; "@" is the scratch folder
    int status;
    const char* words;      // on stderr
};

void expectRun(const Case& c) {
    removeOutputs();
    Outcome run = runXwdconv(words(c.arguments));
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
    EXPECT_NE(run.err.find(expand(c.words)), std::string::npos) << c.arguments << ": stderr '" << run.err << "'";
    EXPECT_FALSE(anyOutputLeft()) << c.arguments << " left an OUTPUT";
}

TEST(Program, FailuresNameTheFileAndTheCauseAndWriteNothing) {
    const Case cases[] = {
        {"convert @/text.xwd @/out.png", 1, "@/text.xwd: not an XWD file"},
        {"convert @/text.xwd @/out.png", 1, "(status -9)"},
        {"convert @/truncated.xwd @/out.ppm", 1,
         "@/truncated.xwd: file ends early: its header, colormap and image need "},
        {"convert @/short-header.xwd @/out.ppm", 1, "@/short-header.xwd: file ends early: the file has 60 bytes"},
        {"convert @/text.xwd @/out.gif", 2, "unknown output type"},
        {"convert @/missing.xwd @/out.png", 1, "@/missing.xwd: no such file"},
        {"convert @/empty.xwd @/out.png", 1, "@/empty.xwd: empty file"},
        {"info @/empty.xwd", 1, "@/empty.xwd: empty file"},
        {"convert @ @/out.png", 1, "@: is a directory"},
        {"info @", 1, "@: is a directory"},
        {"info @/missing.xwd", 1, "@/missing.xwd: no such file"},
        {"info @/signature.png", 1, "@/signature.png: a PNG file, not XWD"},
        {"info @/picture.gif", 1, "@/picture.gif: a GIF file, not XWD"},
        {"convert @/picture.gif @/out.png", 1, "@/picture.gif: a GIF file; xwdconv reads PNG, PNM and XWD files"},
        {"info @/grey.pgm", 1, "@/grey.pgm: a PNM file, not XWD"},
        {"convert @/colour.ppm", 2, "usage:"},
        {"--depth", 2, "usage:"},
#if defined(XWDCONV_HAVE_PNG)
        {"convert @/signature.png @/out.xwd", 1, "@/signature.png: file ends early"},
#endif
#if !defined(_WIN32)
        {"convert @/colour.ppm @/no-folder/out.png", 1, "no such file or directory"},
        {"convert /dev/null @/out.png", 1, "/dev/null: empty file"},
        {"convert @/colour.ppm -o /dev/full --to ppm", 1, "/dev/full: no space left on device"},
        {"convert /dev/zero @/out.png", 1, "/dev/zero: not an XWD file"},
#endif
    };
    for (const Case& c : cases) expectRun(c);
}

TEST(Program, CommandLineRefusedBeforeAnyFileIsOpened) {
    const Case cases[] = {
        {"convert --depth 2 @/absent.xwd @/out.xwd", 2, "--depth 2: an XWD file is written at 1, 4, 8, 16, 24 or 32"},
        {"convert --depth 3 @/absent.xwd @/out.xwd", 2, "--depth 3:"},
        {"convert --depth 15 @/absent.xwd @/out.xwd", 2, "--depth 15:"},
        {"convert --depth 33 @/absent.xwd @/out.xwd", 2, "--depth 33:"},
        {"convert --depth=12 @/absent.xwd @/out.xwd", 2, "--depth 12:"},
        {"convert --depth eight @/absent.xwd @/out.xwd", 2, "--depth needs a number of bits per pixel"},
        {"convert @/absent.xwd @/out.xwd --depth", 2, "--depth needs a value"},
        {"convert --x10 --depth 16 @/absent.xwd @/out.xwd", 2, "X10 files hold 1, 4 or 8"},
        {"convert --depth 24 --x10 @/absent.xwd @/out.xwd", 2, "X10 files hold 1, 4 or 8"},
        {"convert --depth 8 @/absent.xwd @/out.png", 2, "--depth applies to XWD output only, not png"},
        {"convert --x10 @/absent.xwd @/out.ppm", 2, "--x10 applies to XWD output only, not ppm"},
        {"convert --dither none @/absent.xwd @/out.png", 2, "--dither applies to XWD output only, not png"},
        {"convert --dither sideways @/absent.xwd @/out.xwd", 2,
         "--dither sideways: the dithering is floyd-steinberg or none"},
        {"convert --to pgm --depth 8 @/absent.xwd -o -", 2, "--depth applies to XWD output only, not pgm"},
        {"convert @/absent.xwd -", 2, "standard output needs its format named: convert --to FORMAT INPUT -o -"},
        {"convert @/absent.xwd @/out.gif", 2, "unknown output type"},
        {"convert --to gif @/absent.xwd @/out.png", 2, "--to gif: not a format xwdconv writes"},
        {"convert --to png @/absent.xwd -o @/out.xwd", 2, "out.xwd: its name asks for xwd, not --to png"},
        {"convert @/absent.xwd @/out.png @/out.ppm", 2,
         "several INPUTs need their output format named: convert --to FORMAT"},
        {"convert @/absent.xwd", 2, "convert needs an OUTPUT: convert INPUT OUTPUT, or --to FORMAT"},
        {"convert --to png @/absent.xwd - @/other.xwd", 2, "standard input has no name to write an output beside"},
        // A folder where an OUTPUT was expected: the words name what works.
        {"convert @/absent.xwd @/folder.png", 2,
         "@/folder.png: is a folder; to convert into it: convert --to FORMAT --out"},
        {"convert @/absent.xwd @/new-folder/", 2,
         "@/new-folder/: is a folder; to convert into it: convert --to FORMAT --out"},
        {"convert @/absent.xwd -o @/folder.png", 2, "@/folder.png: is a folder"},
        {"convert --to png @/absent.xwd @/folder.png", 2,
         "@/folder.png: is a folder; with --to every operand is an INPUT: add --out"},
        {"convert --out @ @/absent.xwd", 2, "--out needs the outputs' format: --to"},
        {"convert --to png @/absent.xwd @/absent.xwd -o @/out.png", 2, "-o OUTPUT takes one INPUT"},
        {"convert --to png --out @ @/absent.xwd -o @/out.png", 2, "-o names one OUTPUT and --out a folder"},
        {"convert --to xwd @/absent.xwd", 2, "its output would replace it"},
        {"convert --to png --out @ @/absent.xwd @/folder.png/absent.xwd", 2, "would both be written to"},
        {"info --to png @/absent.xwd", 2, "apply to convert only"},
        {"convert --header @/absent.xwd @/out.png", 2, "--header applies to info only"},
        {"convert --frobnicate @/absent.xwd @/out.png", 2, "unknown option --frobnicate"},
        {"convert --x10=yes @/absent.xwd @/out.xwd", 2, "--x10 takes no value"},
        {"convert --frobnicate=1 @/absent.xwd @/out.png", 2, "unknown option --frobnicate"},
        {"convert --to= @/absent.xwd @/out.png", 2, "--to needs a value"},
        {"convert --to png -", 2, "standard input has no name to write an output beside"},
        {"frobnicate @/absent.xwd", 2, "unknown command frobnicate"},
    };
    for (const Case& c : cases) expectRun(c);
    // An empty argument names no file, as INPUT or as OUTPUT.
    for (size_t at : {1, 2}) {
        std::vector<std::string> argv = {"convert", scratchPath("absent.xwd"), scratchPath("out.png")};
        argv[at].clear();
        Outcome run = runXwdconv(argv);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("an empty argument is no file name"), std::string::npos) << run.err;
    }
}

TEST(Program, HelpVersionAndFormatNamesInAnyCase) {
    Outcome help = runXwdconv({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("convert [--depth N] [--x10] INPUT OUTPUT"), std::string::npos);
    EXPECT_NE(help.out.find("convert [--to FORMAT]"), std::string::npos);
    EXPECT_NE(help.out.find("INPUT -o OUTPUT"), std::string::npos);
    EXPECT_NE(help.out.find("png (.png)"), std::string::npos);
    EXPECT_NE(help.out.find("xwd (.xwd)"), std::string::npos);
    size_t exits = help.out.find("exit status:");
    EXPECT_NE(exits, std::string::npos);
    EXPECT_NE(help.out.find("2  a wrong command line", exits), std::string::npos) << help.out;
    EXPECT_EQ(runXwdconv({"--version"}).out, "xwdconv " XWDCONV_TEST_VERSION "\n");
    removeOutputs();
    EXPECT_EQ(runXwdconv({"convert", "--to", "PPM", scratchPath("sample.xwd"), "-o", scratchPath("out.ppm")}).status, 0);
    EXPECT_EQ(readFile(scratchPath("out.ppm")).substr(0, 2), "P6");
}

// --dither reaches the save: 300 colours at 8 bits are dithered unless it
// says none, and floyd-steinberg is the default.
TEST(Program, DitherOptionChoosesHowAPaletteDepthIsReached) {
    auto saved = [](std::vector<std::string> extra) {
        std::vector<std::string> argv = {"convert", scratchPath("colour.ppm"), scratchPath("dither.xwd"), "--depth", "8"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        EXPECT_EQ(runXwdconv(argv).status, 0);
        return readFile(scratchPath("dither.xwd"));
    };
    const std::string byDefault = saved({});
    EXPECT_EQ(saved({"--dither", "floyd-steinberg"}), byDefault);
    EXPECT_NE(saved({"--dither=none"}), byDefault);
}

TEST(Program, FailedConversionLeavesAnExistingOutputAsItWas) {
    writeFile(scratchPath("keep.ppm"), "old contents\n");
    EXPECT_EQ(runXwdconv({"convert", scratchPath("truncated.xwd"), scratchPath("keep.ppm")}).status, 1);
    EXPECT_EQ(readFile(scratchPath("keep.ppm")), "old contents\n");
    EXPECT_EQ(runXwdconv({"convert", scratchPath("sample.xwd"), scratchPath("keep.ppm")}).status, 0);
    EXPECT_EQ(readFile(scratchPath("keep.ppm")).substr(0, 2), "P6");
}

// ---- What a command must not replace ----------------------------------------------

namespace fs = std::filesystem;

// Runs xwdconv with `folder` as the current folder.
Outcome runIn(const std::string& folder, const std::vector<std::string>& arguments) {
    fs::path saved = fs::current_path();
    fs::current_path(folder);
    Outcome run = runXwdconv(arguments);
    fs::current_path(saved);
    return run;
}

// One file under two spellings, as INPUT and OUTPUT or as two OUTPUTs, is
// refused before anything is written: the input keeps its bytes and no
// output appears. Rows of links the system cannot make are left out.
TEST(Program, OneFileUnderAnotherSpellingIsNeverReplaced) {
    std::string folder = scratchPath("same"), here = fs::path(folder).filename().string();
    xwdtest::makeFolder(folder);
    xwdtest::makeFolder(scratchPath("same/sub"));
    std::string sample = readFile(scratchPath("sample.xwd"));
    writeFile(scratchPath("same/a.xwd"), sample);
    std::error_code failed;
    fs::create_hard_link(scratchPath("same/a.xwd"), scratchPath("same/hard.xwd"), failed);
    bool hardLinks = !failed;
    fs::create_symlink("a.xwd", scratchPath("same/link.xwd"), failed);
    bool symbolicLinks = !failed;
    fs::create_directory_symlink(".", scratchPath("same/here"), failed);
    symbolicLinks = symbolicLinks && !failed;
    std::string absolute = fs::absolute(folder).string(), a = absolute + "/a.xwd";
    struct Row {
        std::vector<std::string> arguments;  // run in the folder
        bool needs;                          // the links the row uses could be made
        const char* words;
    };
    const Row rows[] = {
        {{"convert", "--to", "xwd", "--depth", "4", "--out", absolute, "a.xwd"}, true, "is a.xwd (one file"},
        {{"convert", "--to", "xwd", "a.xwd", "-o", a}, true, "is a.xwd (one file"},
        {{"convert", "a.xwd", "./a.xwd"}, true, "./a.xwd is a.xwd"},
        {{"convert", "--depth", "1", "sub/../a.xwd", "a.xwd"}, true, "a.xwd is sub/../a.xwd"},
        {{"convert", "--to", "xwd", "--out", "../" + here, "a.xwd"}, true, "is a.xwd"},
        {{"convert", "--to", "png", "a.xwd", a}, true, "are one file"},
        {{"convert", "--to", "xwd", "--depth", "8", "-o", "hard.xwd", "a.xwd"}, hardLinks, "hard.xwd is a.xwd"},
        {{"convert", "hard.xwd", "a.xwd"}, hardLinks, "a.xwd is hard.xwd"},
        {{"convert", "--depth", "1", "link.xwd", "a.xwd"}, symbolicLinks, "a.xwd is link.xwd"},
        {{"convert", "--depth", "1", "a.xwd", "link.xwd"}, symbolicLinks, "link.xwd is a.xwd"},
        {{"convert", "--to", "xwd", "--out", "here", "a.xwd"}, symbolicLinks, "is a.xwd"},
        {{"convert", "--to", "ppm", "a.xwd", "here/a.xwd"}, symbolicLinks, "are one file"},
    };
    for (const Row& row : rows) {
        if (!row.needs) continue;
        std::string shown;
        for (const std::string& word : row.arguments) shown += " " + word;
        Outcome run = runIn(folder, row.arguments);
        EXPECT_EQ(run.status, 2) << shown << "\n" << run.err;
        EXPECT_NE(run.err.find(row.words), std::string::npos) << shown << ": " << run.err;
        EXPECT_EQ(readFile(scratchPath("same/a.xwd")), sample) << shown;
        for (const char* made : {"a.png", "a.ppm", "here.ppm"})
            EXPECT_FALSE(xwdtest::fileExists(scratchPath("same/") + made)) << shown << " wrote " << made;
    }
    // Two names of one file as INPUTs, each written beside itself: two outputs.
    if (symbolicLinks) {
        Outcome two = runIn(folder, {"convert", "--to", "ppm", "a.xwd", "link.xwd"});
        EXPECT_EQ(two.status, 0) << two.err;
        EXPECT_EQ(readFile(scratchPath("same/a.ppm")), readFile(scratchPath("same/link.ppm")));
    }
}

// INPUT OUTPUT where OUTPUT holds a picture of INPUT's kind is what a glob
// of two files gives: refused with the two commands that work. An OUTPUT of
// another kind is replaced, as before.
TEST(Program, SecondPictureOfTheSameKindNeedsForce) {
    std::string sample = readFile(scratchPath("sample.xwd")), few = readFile(scratchPath("few.xwd"));
    writeFile(scratchPath("shot1.xwd"), sample);
    writeFile(scratchPath("shot2.xwd"), few);
    Outcome glob = runXwdconv({"convert", scratchPath("shot1.xwd"), scratchPath("shot2.xwd")});
    EXPECT_EQ(glob.status, 2);
    EXPECT_NE(glob.err.find("shot2.xwd already holds an XWD picture, as " + scratchPath("shot1.xwd") +
                            " does; to convert both: convert --to FORMAT"),
              std::string::npos)
        << glob.err;
    EXPECT_NE(glob.err.find("convert --force " + scratchPath("shot1.xwd")), std::string::npos) << glob.err;
    EXPECT_EQ(readFile(scratchPath("shot2.xwd")), few);
    writeFile(scratchPath("other.ppm"), readFile(scratchPath("colour.ppm")));
    EXPECT_EQ(runXwdconv({"convert", scratchPath("few.ppm"), scratchPath("other.ppm")}).status, 2);
    EXPECT_EQ(runXwdconv({"convert", "--force", scratchPath("shot1.xwd"), scratchPath("shot2.xwd")}).status, 0);
    EXPECT_EQ(readFile(scratchPath("shot2.xwd")), sample);
    // Another kind of picture is the conversion's own earlier output.
    EXPECT_EQ(runXwdconv({"convert", scratchPath("shot1.xwd"), scratchPath("other.ppm")}).status, 0);
    EXPECT_EQ(runXwdconv({"convert", scratchPath("shot1.xwd"), scratchPath("other.ppm")}).status, 0);
}

// --partial: a cut file's rows are written, the rest black, and the run
// still fails, in the same words as without it.
TEST(Program, PartialWritesTheRowsACutFileHolds) {
    removeOutputs();
    ASSERT_EQ(runXwdconv({"convert", scratchPath("sample.xwd"), scratchPath("whole.ppm")}).status, 0);
    // sample.xwd ends in its 15 rows of 20 pixels at 24 bits: cut 7 of them.
    std::string sample = readFile(scratchPath("sample.xwd"));
    writeFile(scratchPath("eight-rows.xwd"), sample.substr(0, sample.size() - 7 * 60));
    std::string said = "eight-rows.xwd: file ends early: its header, colormap and image need " +
                       std::to_string(sample.size()) + " bytes, the file has " + std::to_string(sample.size() - 420);
    Outcome refused = runXwdconv({"convert", scratchPath("eight-rows.xwd"), scratchPath("out.ppm")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(said + "\n"), std::string::npos) << refused.err;
    EXPECT_FALSE(xwdtest::fileExists(scratchPath("out.ppm")));
    Outcome cut = runXwdconv({"convert", "--partial", scratchPath("eight-rows.xwd"), scratchPath("out.ppm")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find(said + "; written: the 8 of 15 rows it holds, the rest black"), std::string::npos)
        << cut.err;
    std::string whole = readFile(scratchPath("whole.ppm")), part = readFile(scratchPath("out.ppm"));
    const size_t header = std::string("P6\n20 15\n255\n").size(), row = 20 * 3;
    ASSERT_EQ(part.size(), whole.size());
    EXPECT_EQ(part.substr(0, header + 8 * row), whole.substr(0, header + 8 * row));
    EXPECT_EQ(part.substr(header + 8 * row), std::string(7 * row, '\0'));
    // A file cut before its first row has none to write.
    removeOutputs();
    EXPECT_EQ(runXwdconv({"convert", "--partial", scratchPath("short-header.xwd"), scratchPath("out.ppm")}).status, 1);
    EXPECT_FALSE(xwdtest::fileExists(scratchPath("out.ppm")));
}

// ---- XWD files of a few pixels ---------------------------------------------

using xwdtest::Field;
using xwdtest::x11File;

// A ZPixmap of `width` x 1 TrueColor pixels stored LSBFirst in 32-bit units.
std::string trueColourRow(uint32_t width, uint32_t depth, uint32_t bitsPerPixel, uint32_t bytesPerLine,
                          uint32_t red, uint32_t green, uint32_t blue, const std::string& row) {
    return x11File({{"pixmap_format", 2}, {"pixmap_depth", depth}, {"pixmap_width", width}, {"pixmap_height", 1},
                    {"bitmap_unit", 32}, {"bitmap_pad", 32}, {"bits_per_pixel", bitsPerPixel},
                    {"bytes_per_line", bytesPerLine}, {"visual_class", 4}, {"red_mask", red}, {"green_mask", green},
                    {"blue_mask", blue}, {"bits_per_rgb", 8}, {"window_width", width}, {"window_height", 1}},
                   row);
}

// Each file's pixels as the PPM gives them.
TEST(Program, SmallXwdFilesToExactPixels) {
    std::string rows;
    for (int r = 0; r < 16; ++r) rows += std::string(8, static_cast<char>(r % 2 ? 0xAA : 0x55));
    struct Case {
        const char* name;
        std::string file;
        std::string last;  // the PPM's last samples
    } cases[] = {
        // 16-bit pixels by depth: 5-6-5 at depth 16, 5-5-5 at depth 15; red then blue.
        {"depth 16", trueColourRow(2, 16, 16, 4, 0xF800, 0x7E0, 0x1F, std::string("\x00\xf8\x1f\x00", 4)),
         std::string("\xff\x00\x00\x00\x00\xff", 6)},
        {"depth 15", trueColourRow(2, 15, 16, 4, 0x7C00, 0x3E0, 0x1F, std::string("\x00\x7c\x1f\x00", 4)),
         std::string("\xff\x00\x00\x00\x00\xff", 6)},
        // Two 24-bit pixels, red then green, in a row padded to 8 bytes: 4
        // bytes a pixel by the row's size, 3 by the stored bits_per_pixel.
        {"24 bits in an 8-byte row",
         trueColourRow(2, 24, 24, 8, 0xFF0000, 0xFF00, 0xFF, std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8)),
         std::string("\xff\x00\x00\x00\xff\x00", 6)},
        // An XYBitmap stores one bit a pixel whatever depth it declares:
        // 64 x 16 pixels at depth 8 fill 128 bytes, through a red and blue
        // colormap.
        {"depth-8 XYBitmap",
         x11File({{"pixmap_format", 0}, {"pixmap_depth", 8}, {"pixmap_width", 64}, {"pixmap_height", 16},
                  {"bitmap_unit", 8}, {"bitmap_pad", 8}, {"bitmap_bit_order", 1}, {"byte_order", 1},
                  {"bits_per_pixel", 1}, {"bytes_per_line", 8}, {"visual_class", 3}, {"colormap_entries", 2},
                  {"ncolors", 2}, {"window_width", 64}, {"window_height", 16}},
                 xwdtest::x11Entry(0, 0xFFFF, 0, 0) + xwdtest::x11Entry(1, 0, 0, 0xFFFF) + rows),
         std::string("\x00\x00\xff\xff\x00\x00", 6)},
    };
    for (const Case& c : cases) {
        writeFile(scratchPath("small.xwd"), c.file);
        Outcome run = runXwdconv({"convert", scratchPath("small.xwd"), scratchPath("small.ppm")});
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        std::string ppm = readFile(scratchPath("small.ppm"));
        EXPECT_EQ(ppm.substr(ppm.size() - c.last.size()), c.last) << c.name;
    }
}

// A 4 x 2 8-bit ZPixmap with `pixels` pixel bytes, fields changed by `changes`.
std::string smallX11(const std::vector<Field>& changes, size_t pixels = 8) {
    std::vector<Field> fields = {{"pixmap_format", 2}, {"pixmap_depth", 8},   {"pixmap_width", 4},
                                 {"pixmap_height", 2}, {"byte_order", 1},     {"bitmap_unit", 32},
                                 {"bitmap_bit_order", 1}, {"bitmap_pad", 32}, {"bits_per_pixel", 8},
                                 {"bytes_per_line", 4}, {"bits_per_rgb", 8},  {"window_width", 4},
                                 {"window_height", 2}};
    fields.insert(fields.end(), changes.begin(), changes.end());
    return x11File(fields, std::string(pixels, '\0'));
}

// info of a file the load refuses: exit 1, the file and the cause, nothing
// on standard output; info goes on to the next file.
TEST(Program, InfoOfFilesTheLoadRefuses) {
    struct Case {
        const char* name;
        std::string file;
        const char* words;
    } cases[] = {
        {"width0.xwd", smallX11({{"pixmap_width", 0}}),
         "not an XWD file, or a layout the filter does not read (status -9)"},
        {"ncolors.xwd", smallX11({{"ncolors", 257}}), "(status -9)"},
        {"pad24.xwd", smallX11({{"bitmap_pad", 24}}), "(status -9)"},
        {"format3.xwd", smallX11({{"pixmap_format", 3}}), "(status -9)"},
        // The filter has the first word: a layout it refuses is named so even
        // in a file too short for its picture.
        {"pad24cut.xwd",
         smallX11({{"bitmap_pad", 24}, {"pixmap_width", 1000}, {"pixmap_height", 1000}, {"bytes_per_line", 1000}}, 0),
         "(status -9)"},
        // A cut file is told from its header's sizes, without a load.
        {"nodata.xwd", smallX11({}, 0), "file ends early: its header, colormap and image need 108 bytes, the file has 100"},
        {"cut.xwd", smallX11({}, 4), "file ends early: its header, colormap and image need 108 bytes, the file has 104"},
    };
    for (const Case& c : cases) {
        writeFile(scratchPath(c.name), c.file);
        Outcome run = runXwdconv({"info", scratchPath(c.name)});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_TRUE(run.out.empty()) << c.name << ": " << run.out;
        EXPECT_NE(run.err.find(scratchPath(c.name) + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << c.name << ": " << run.err;
    }
    writeFile(scratchPath("good.xwd"), smallX11({}));
    Outcome good = runXwdconv({"info", scratchPath("good.xwd")});
    EXPECT_EQ(good.out, scratchPath("good.xwd") + ": X11, 4 x 2, depth 8, 8 bits per pixel, 8 bytes of image, compression None\n");
    Outcome several = runXwdconv({"info", scratchPath("good.xwd"), scratchPath("width0.xwd"), scratchPath("good.xwd")});
    EXPECT_EQ(several.status, 1);
    EXPECT_EQ(several.out, good.out + good.out);
    // The fields of a refused file are what someone debugging it needs.
    Outcome header = runXwdconv({"info", "--header", scratchPath("pad24.xwd")});
    EXPECT_EQ(header.status, 1);
    EXPECT_NE(header.out.find("refused; its header as stored:"), std::string::npos) << header.out;
    size_t field = header.out.find("\n  bitmap_pad:");
    ASSERT_NE(field, std::string::npos) << header.out;
    std::string line = header.out.substr(field + 14, header.out.find('\n', field + 1) - field - 14);
    EXPECT_EQ(line.substr(line.find_first_not_of(' ')), "24") << header.out;
}

// info of whole files: the depth and the stored bits per pixel apart, one
// bit in the singular, channels other than 8-8-8 by their widths (zero
// masks stand for the depth's standard ones); --header gives masks in hex
// beside the decimal.
TEST(Program, InfoTellsDepthFromBitsPerPixel) {
    struct Case {
        const char* name;
        std::string file;
        const char* line;
    } cases[] = {
        {"depth24.xwd", trueColourRow(2, 24, 32, 8, 0xFF0000, 0xFF00, 0xFF, std::string(8, '\0')),
         ": X11, 2 x 1, depth 24, 32 bits per pixel, 8 bytes of image, compression None\n"},
        {"depth30.xwd", trueColourRow(2, 30, 32, 8, 0x3FF00000, 0xFFC00, 0x3FF, std::string(8, '\0')),
         ": X11, 2 x 1, depth 30, 32 bits per pixel, 8 bytes of image, compression None, channels 10-10-10\n"},
        {"depth16.xwd", trueColourRow(2, 16, 16, 4, 0, 0, 0, std::string(4, '\0')),
         ": X11, 2 x 1, depth 16, 16 bits per pixel, 4 bytes of image, compression None, channels 5-6-5\n"},
        {"depth1.xwd", smallX11({{"pixmap_depth", 1}, {"bits_per_pixel", 1}}),
         ": X11, 4 x 2, depth 1, 1 bit per pixel, 8 bytes of image, compression None\n"},
    };
    for (const Case& c : cases) {
        writeFile(scratchPath(c.name), c.file);
        Outcome run = runXwdconv({"info", scratchPath(c.name)});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, scratchPath(c.name) + c.line);
    }
    Outcome header = runXwdconv({"info", "--header", scratchPath("depth24.xwd")});
    EXPECT_EQ(header.status, 0) << header.err;
    for (const char* mask : {"red_mask: 16711680 (0xff0000)\n", "green_mask: 65280 (0xff00)\n", "blue_mask: 255 (0xff)\n"}) {
        // The value is aligned after the name: compare with the blanks squeezed.
        std::string squeezed;
        for (char ch : header.out)
            if (!(ch == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += ch;
        EXPECT_NE(squeezed.find(std::string(" ") + mask), std::string::npos) << mask << header.out;
    }
}

// ---- Several inputs ---------------------------------------------------------------

// With --to every operand is an INPUT, however many a glob matched: two
// files are two inputs, as one and three are. --out makes a missing folder
// one level deep, and says how to make a deeper one.
TEST(Program, SeveralInputsBesideThemselvesOrIntoAFolder) {
    std::string folder = scratchPath("batch");
    xwdtest::makeFolder(folder);
    std::string sample = readFile(scratchPath("sample.xwd"));
    writeFile(folder + "/one.xwd", sample);
    writeFile(folder + "/two.xwd", sample);
    Outcome two = runXwdconv({"convert", "--to", "ppm", folder + "/one.xwd", folder + "/two.xwd"});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(readFile(folder + "/one.ppm").substr(0, 2), "P6");
    EXPECT_EQ(readFile(folder + "/two.ppm").substr(0, 2), "P6");
    Outcome made = runXwdconv({"convert", "--to", "ppm", "--out", folder + "/new", folder + "/one.xwd"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(readFile(folder + "/new/one.ppm").substr(0, 2), "P6");
    Outcome deeper = runXwdconv({"convert", "--to", "ppm", "--out", folder + "/none/deeper", folder + "/one.xwd"});
    EXPECT_EQ(deeper.status, 1);
    EXPECT_NE(deeper.err.find("its parent is missing (mkdir -p " + folder + "/none/deeper)"), std::string::npos)
        << deeper.err;
    EXPECT_FALSE(xwdtest::fileExists(folder + "/none"));
}

// ---- Streams --------------------------------------------------------------------

// Runs `arguments` with standard input reading a pipe that holds `bytes`
// followed by `zeros` zero bytes, whose writing end stays open unless
// `closed`: a reader that wants more than the picture waits for ever (the
// test's time limit).
Outcome runOnOpenPipe(const std::vector<std::string>& arguments, const std::string& bytes, size_t zeros,
                      bool closed = false) {
    int fds[2];
    if (pipe(fds) != 0) return Outcome();
    std::string all = bytes + std::string(zeros, '\0');
    if (write(fds[1], all.data(), static_cast<unsigned>(all.size())) != static_cast<int>(all.size())) return Outcome();
    if (closed) close(fds[1]);
    int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    Outcome run = runXwdconv(arguments);
    dup2(saved, 0);
    close(saved);
    if (!closed) close(fds[1]);
    return run;
}

TEST(Program, StreamReadUpToWhereItsPictureEnds) {
    // What the file gives, from a pipe whose writer goes on sending zeros and
    // never closes; the pipe holds 64 KiB, so a picture and 32 KiB fit.
    std::vector<const char*> names = {"sample.xwd", "few.xwd", "stream.pam", "stream.pgm", "stream-hash.ppm",
                                      "long-type.pam"};
#if defined(XWDCONV_HAVE_PNG)
    names.push_back("stream.png");
#endif
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string input = readFile(scratchPath(name));
        ASSERT_LT(input.size(), 30000u);
        ASSERT_EQ(runXwdconv({"convert", "--to", "ppm", scratchPath(name), "-o", scratchPath("file.ppm")}).status, 0);
        Outcome run = runOnOpenPipe({"convert", "--to", "ppm", "-", "-o", "-"}, input, 32768);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, readFile(scratchPath("file.ppm")));
    }
    // A PNM file shorter than the first bytes looked at, and nothing after it.
    ASSERT_EQ(runXwdconv({"convert", "--to", "ppm", scratchPath("tiny.pbm"), "-o", scratchPath("file.ppm")}).status, 0);
    Outcome tiny = runOnOpenPipe({"convert", "--to", "ppm", "-", "-o", "-"}, readFile(scratchPath("tiny.pbm")), 0);
    EXPECT_EQ(tiny.status, 0) << tiny.err;
    EXPECT_EQ(tiny.out, readFile(scratchPath("file.ppm")));
    // A comment that ends a PNM header runs to its newline: no sample comes from it.
    ASSERT_EQ(runXwdconv({"convert", "--to", "ppm", scratchPath("stream-hash.ppm"), "-o", scratchPath("file.ppm")}).status, 0);
    EXPECT_EQ(readFile(scratchPath("file.ppm")).substr(readFile(scratchPath("file.ppm")).size() - 3), "\x10\x20\x30");
}

TEST(Program, StreamCutShortAndFollowedByZerosIsRefusedThere) {
    struct Cut {
        const char* name;
        size_t bytes;
    };
    std::vector<Cut> cuts = {{"stream-hash.ppm", 5}, {"stream.pam", 20}};
#if defined(XWDCONV_HAVE_PNG)
    cuts.push_back({"stream.png", 8});
    cuts.push_back({"stream.png", 60});
#endif
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(std::string(cut.name) + " cut at " + std::to_string(cut.bytes));
        Outcome run = runOnOpenPipe({"convert", "--to", "ppm", "-", "-o", "-"}, readFile(scratchPath(cut.name)).substr(0, cut.bytes),
                                32768);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("xwdconv: standard input: "), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    // Fewer bytes than the sniff looks at, from a writer that has closed.
    Outcome text = runOnOpenPipe({"convert", "-", scratchPath("out.png")}, "nothing\n", 0, true);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err.rfind("xwdconv: standard input: not an XWD file", 0), 0u) << text.err;
}

// Standard input that is a regular file is read from where it stands (as
// /dev/stdin is), not from the start of its file.
TEST(Program, StandardInputReadFromWhereItStands) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string picture = readFile(scratchPath("sample.xwd"));
    std::string before = "abc";
    ASSERT_EQ(std::fwrite((before + picture).data(), 1, before.size() + picture.size(), file),
              before.size() + picture.size());
    std::fflush(file);
    ASSERT_EQ(std::fseek(file, 3, SEEK_SET), 0);
    int saved = dup(0);
    dup2(fileno(file), 0);
    Outcome run = runXwdconv({"convert", "--to", "ppm", "-", "-o", "-"});
    dup2(saved, 0);
    close(saved);
    std::fclose(file);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(runXwdconv({"convert", "--to", "ppm", scratchPath("sample.xwd"), "-o", scratchPath("file.ppm")}).status, 0);
    EXPECT_EQ(run.out, readFile(scratchPath("file.ppm")));
}

}  // namespace
