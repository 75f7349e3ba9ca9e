// File names through the host's UTF-8/UTF-16 pair: every well-formed name
// comes back byte for byte, and a name with no UTF-16 form is refused rather
// than bent into another name on the disk.
#include "test_support.h"

#include <filesystem>

using namespace xwdtest;

namespace {

TEST(HostText, WellFormedNamesRoundTrip) {
    const char* names[] = {
        "plain.xwd",
        "caf\xC3\xA9.xwd",                  // two-byte sequence
        "\xE7\x94\xBB\xE5\x83\x8F.xwd",      // three-byte sequences
        "\xF0\x9F\x96\xBC.xwd",              // four bytes: a surrogate pair in UTF-16
        "\xEF\xBF\xBF\xF4\x8F\xBF\xBF",      // the last code points of the planes
    };
    for (const char* name : names) {
        std::u16string wide;
        ASSERT_TRUE(host::utf16(name, &wide)) << name;
        EXPECT_EQ(host::utf8(wide), name);
    }
    std::u16string pair;
    ASSERT_TRUE(host::utf16("\xF0\x9F\x96\xBC", &pair));
    EXPECT_EQ(pair, std::u16string(u"\xD83D\xDDBC"));
}

TEST(HostText, MalformedNamesAreRefused) {
    const std::string names[] = {
        "caf\xE9.xwd",          // Latin-1 byte
        "\xC0\xAF",             // overlong '/'
        "\xE0\x80\xAF",         // overlong, three bytes
        "\xED\xA0\x80",         // a surrogate written as UTF-8
        "\xF4\x90\x80\x80",     // past U+10FFFF
        "\xE2\x82",             // cut short at the end
        "\xE2\x82x",            // cut short before another character
        "\x80",                 // stray continuation byte
        std::string("a\0b", 3), // NUL inside the name
    };
    for (const std::string& name : names) {
        std::u16string wide = u"left over";
        EXPECT_FALSE(host::utf16(name, &wide)) << testing::PrintToString(name);
        EXPECT_TRUE(wide.empty());
    }
}

class HostNames : public KernelClean {};

TEST_F(HostNames, UnrepresentableNameCreatesNothing) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(tempPath("unrepresentable"));
    fs::create_directories(folder);
    host::Image image;
    image.allocate(2, 2, 24);
    std::string name = folder.string() + "/caf\xE9.xwd";
    EXPECT_EQ(host::save(filter(), name, image, 24, FLT_FORMAT_X11), FLT_ERR_FILE_CREATE);
    EXPECT_TRUE(fs::is_empty(folder));
    FilterInfo info = {};
    EXPECT_EQ(host::probe(filter(), name, &info), FLT_ERR_FILE_OPEN);
}

}  // namespace
