// Windows only: operands with * and ? expanded by xwdconv itself (cmd.exe
// passes them on as they stand), against a folder of real files, and on to
// the jobs the command line stands for.

#include "cli.h"
#include "native_names.h"
#include "wildcards.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <direct.h>
#include <windows.h>

namespace {

TEST(Wildcards, MatchTable) {
    struct Case {
        const char16_t* pattern;
        const char16_t* name;
        bool match;
    } cases[] = {
        {u"*.XWD", u"A.XWD", true},       {u"*.XWD", u".XWD", true},        {u"*.XWD", u"A.XWDX", false},
        {u"?.XWD", u"AB.XWD", false},     {u"A*B*C", u"AXXBYYBC", true},     {u"A*B*C", u"AXXBYYBCD", false},
        {u"*", u"ANYTHING", true},        {u"**?", u"", false},              {u"*A", u"BAAA", true},
        {u"画*.XWD", u"画像.XWD", true},  {u"X?Y", u"X画Y", true},
        // ".*" at the end takes a name with no extension, as Windows's own matching does.
        {u"*.*", u"README", true},        {u"*.*", u"A.XWD", true},         {u"READ*.*", u"README", true},
        {u"A?.*", u"ABC", false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(xwdconv::wildcardMatch(cases[i].pattern, cases[i].name), cases[i].match) << "row " << i;
}

class WildcardFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = xwdconv::temporaryFolder() + "\\xwdconv-wildcards-" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(xwdconv::makeFolder(folder_));
        ASSERT_TRUE(xwdconv::makeFolder(folder_ + "\\sub"));
        for (const char* name : {"b.xwd", "a.XWD", "c.png", "画像.xwd", "sub\\d.xwd"}) make(name);
    }
    void TearDown() override {
        for (const std::string& name : made_) xwdconv::removeNative(name);
        _wrmdir((wide(folder_) + L"\\sub").c_str());
        _wrmdir(wide(folder_).c_str());
    }
    void make(const std::string& name) {
        const std::string path = folder_ + "\\" + name;
        xwdconv::File f = xwdconv::openFile(path, "wb");
        ASSERT_TRUE(f);
        made_.push_back(path);
    }
    static std::wstring wide(const std::string& s) {
        std::wstring out;
        for (char c : s) out += static_cast<wchar_t>(static_cast<unsigned char>(c));  // ASCII folder names only
        return out;
    }
    std::string folder_;
    std::vector<std::string> made_;
};

TEST_F(WildcardFolder, ExpandsInOrderAndKeepsWhatMatchesNothing) {
    const std::string f = folder_ + "\\";
    std::vector<std::string> operands = {f + "*.xwd", "-", f + "?.png", f + "none*.xwd", f + "*\\d.xwd",
                                         folder_ + "/sub/*"};
    xwdconv::expandWildcards(&operands);
    const std::vector<std::string> want = {
        f + "a.XWD", f + "b.xwd", f + "画像.xwd",  // case folded, in byte order
        "-",       f + "c.png",
        f + "none*.xwd",                            // nothing matched: kept for the error
        f + "*\\d.xwd",                             // a wildcard in a folder part: kept
        folder_ + "/sub/d.xwd",                     // the folder part as given
    };
    EXPECT_EQ(operands, want);
}

TEST_F(WildcardFolder, EveryMatchIsAnInput) {
    xwdconv::CommandLine line;
    std::string error;
    ASSERT_TRUE(xwdconv::parseCommandLine({"xwdconv", "convert", "--to", "ppm", folder_ + "\\*.xwd"}, &line, &error))
        << error;
    ASSERT_EQ(line.jobs.size(), 3u);
    EXPECT_EQ(line.jobs[0].output, folder_ + "\\a.ppm");
    EXPECT_EQ(line.jobs[2].output, folder_ + "\\画像.ppm");
}

// INPUT OUTPUT with the OUTPUT from a wildcard would write over a file the
// user only meant to read: refused.
TEST_F(WildcardFolder, AMatchIsNeverTheOutput) {
    const std::vector<std::vector<std::string>> refused = {
        {"xwdconv", "convert", folder_ + "\\?.xwd"},                     // a.XWD written over b.xwd
        {"xwdconv", "convert", folder_ + "\\c.png", folder_ + "\\b*"},  // b.xwd, the one match
    };
    for (const std::vector<std::string>& arguments : refused) {
        xwdconv::CommandLine line;
        std::string error;
        EXPECT_FALSE(xwdconv::parseCommandLine(arguments, &line, &error)) << arguments.back();
        EXPECT_NE(error.find("a wildcard matched"), std::string::npos) << error;
    }
}

}  // namespace
