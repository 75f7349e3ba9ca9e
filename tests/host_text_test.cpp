// File names through the reference host: a name reaches the disk as the
// bytes given, whether or not they are UTF-8, and a name that cannot be
// carried (a NUL inside) is refused rather than cut short.
#include "test_support.h"

#include <filesystem>
#include <set>

using namespace xwdtest;

namespace {

class HostNames : public KernelClean {};

TEST_F(HostNames, NameWithNulIsRefusedAndCreatesNothing) {
    namespace fs = std::filesystem;
    const std::string folder = tempPath("nul-names");
    fs::create_directories(folder);
    std::u16string wide = u"left over";
    const std::string name = folder + std::string("/cut\0off.xwd", 12);
    EXPECT_FALSE(host::utf16(name, &wide));
    EXPECT_TRUE(wide.empty());
    host::Image image;
    image.allocate(2, 2, 24);
    EXPECT_EQ(host::save(filter(), name, image, 24, FLT_FORMAT_X11), FLT_ERR_FILE_CREATE);
    FilterInfo info = {};
    EXPECT_EQ(host::probe(filter(), name, &info), FLT_ERR_FILE_OPEN);
    EXPECT_TRUE(fs::is_empty(folder));
}

#if !defined(_WIN32)
TEST_F(HostNames, ByteNamesAreSavedProbedAndLoadedUnchanged) {
    namespace fs = std::filesystem;
    const std::string folder = tempPath("host-byte-names");
    fs::create_directories(folder);
    const std::string names[] = {folder + "/caf\xE9.xwd", folder + "/\xFF\xC3(-\xF0\x9F\x98.xwd"};
    host::Image image;
    image.allocate(4, 2, 24);
    image.setPixel(1, 1, 0x123456);
    for (const std::string& name : names) {
        ASSERT_EQ(host::save(filter(), name, image, 24, FLT_FORMAT_X11), FLT_SUCCESS) << name;
        FilterInfo info = {};
        EXPECT_EQ(host::probe(filter(), name, &info), FLT_SUCCESS);
        host::Image loaded;
        ASSERT_EQ(host::load(filter(), name, &loaded), FLT_SUCCESS);
        EXPECT_EQ(loaded.rgb(1, 1), 0x123456u);
    }
    std::set<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) found.insert(entry.path().string());
    EXPECT_EQ(found, std::set<std::string>(std::begin(names), std::end(names)));
    fs::remove_all(folder);
}
#endif

}  // namespace
