// Unit tests of xwdconv's formats, through convertFile as the converter
// calls it: names of formats, refusals of PNM files that claim more than
// they hold, and failures named on the right side (png_codec_test.cpp has
// the PNG reading, writing and refusals).

#include "convert_support.h"
#include "formats.h"

#include <gtest/gtest.h>

#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using namespace convert_support;
using xwdconv::ConvertOptions;
using xwdconv::ConvertResult;

TEST(Formats, NamesAndExtensions) {
    struct Case {
        const char* path;
        const char* format;  // null: none
    } cases[] = {
        {"shot.png", "png"}, {"SHOT.PNG", "png"},  {"a.b/shot.ppm", "ppm"}, {"x.pgm", "pgm"}, {"x.pbm", "pbm"},
        {"x.pam", "pam"},    {"x.pnm", "pnm"},     {"x.xwd", "xwd"},        {"x.dmp", "xwd"}, {"x.tiff", nullptr},
        {"png", nullptr},    {"dir.png/x", nullptr},
    };
    for (const Case& c : cases) {
        const xwdconv::Format* found = xwdconv::formatForPath(c.path);
        if (!c.format) {
            EXPECT_EQ(found, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.path;
        EXPECT_STREQ(found->name, c.format) << c.path;
        EXPECT_EQ(xwdconv::formatNamed(c.format), found);
    }
    for (const xwdconv::Format& f : xwdconv::formats())
        EXPECT_EQ(f.xwdOptions, std::string(f.name) == "xwd") << f.name;
}

TEST(Formats, PnmRefusals) {
    struct Case {
        const char* file;
        const char* words;
    } cases[] = {
        {"P6\n16384 16384\n255\n", "file ends early: 16384 x 16384 pixels need at least 805306368 bytes, 0 follow"},
        {"P4\n16 2\n\x01\x02\x03", "file ends early"},
        {"P2\n2 2\n255\n1 2 x 4", "PNM sample 'x' at row 1, column 0 is not a number"},
        {"P1\n3 1\n0 1 2", "PBM bit '2' at row 0, column 2 is not 0 or 1"},
        {"P2 3 1 9 0 1 10\n", "PNM sample 10 at row 0, column 2 is above the maxval 9"},
        {"P5 2 1 9\n\x01\x0a", "PNM sample 10 at row 0, column 1 is above the maxval 9"},
        {"P6 1 1 300\n\x01\x2d\x01\x01\x01\x01", "PNM sample 301 at row 0, column 0 is above the maxval 300"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n\x01\x02\x03", "the PAM header has no ENDHDR"},
        {"P3\n1 1\n255\n1 2", "file ends early"},
        {"P5\nabc 2\n255\n", "the PNM width 'abc' is not a number"},
        {"P5\n2 2\n", "file ends early"},
        {"P6\n0 5\n255\n", "unsupported picture size 0 x 5"},
        {"P6\n2 2\n70000\n", "unsupported PNM maxval 70000"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", "unsupported PAM depth 5"},
        {"P7\nWIDTH 1\nHEIGHT 1\n", "the PAM header has no ENDHDR"},
    };
    for (const Case& c : cases) {
        writeFile(tempPath("bad.pnm"), c.file);
        ConvertResult r = convert(tempPath("bad.pnm"), tempPath("out.xwd"), "xwd");
        EXPECT_FALSE(r.ok) << c.file;
        EXPECT_TRUE(r.inputFault) << c.file;
        EXPECT_NE(r.message.find(c.words), std::string::npos) << c.file << ": " << r.message;
    }
}

// A failure says which side it concerns: a cut XWD file is the input's, a
// full disk the output's, in words.
TEST(Formats, FailuresNameTheirSide) {
    std::string sample = readFile(std::string(XWD_SOURCE_DIR) + "/samples/xvfb-24.xwd");
    ASSERT_GT(sample.size(), 2000u);
    writeFile(tempPath("cut.xwd"), sample.substr(0, sample.size() - 1000));
    for (const char* format : {"png", "ppm", "pnm", "xwd"}) {
        ConvertResult r = convert(tempPath("cut.xwd"), tempPath(std::string("out.") + format), format);
        EXPECT_FALSE(r.ok) << format;
        EXPECT_TRUE(r.inputFault) << format;
        EXPECT_EQ(r.message, "file ends early (status -7)") << format;
    }
#if !defined(_WIN32)
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (const char* format : {"png", "ppm", "pam"}) {
        ConvertResult r = xwdconv::convertFile(host::sharedFilter(), std::string(XWD_SOURCE_DIR) + "/samples/xvfb-24.xwd",
                                               "/dev/full", *xwdconv::formatNamed(format), ConvertOptions());
        EXPECT_FALSE(r.ok) << format;
        EXPECT_FALSE(r.inputFault) << format;
        EXPECT_EQ(r.message, "no space left on device") << format;
    }
#endif
}

}  // namespace
