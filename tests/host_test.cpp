// The reference host: file names reach the disk as the bytes given, whether
// or not they are UTF-8, and a name that cannot be carried (a NUL inside) is
// refused rather than cut short; depth-24 rows are sized by what the file
// stores, not only by what the probe's sizes suggest.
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

// Rows of one to three 24-bit pixels padded to 32 bits hold 4 bytes a pixel,
// as 32-bit rows do: the host sizes both as 32-bit rows, and the filter
// delivers both so.
TEST_F(HostNames, DepthTwentyFourRowsOfEveryWidthLoadTheirColours) {
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456};
    for (uint32_t bits : {24u, 32u})
        for (uint32_t width = 1; width <= 4; ++width) {
            X11Header h = x11Header(width, 1, 24, bits);
            Bytes pixels(h.bytes_per_line, 0);
            for (uint32_t x = 0; x < width; ++x)  // MSBFirst: the value's bytes from the top
                for (uint32_t b = 0; b < bits / 8; ++b)
                    pixels[x * (bits / 8) + b] = static_cast<uint8_t>(colours[x] >> (8 * (bits / 8 - 1 - b)));
            std::string path = tempPath("rows24.xwd");
            writeFile(path, x11File(h, Bytes(), pixels));
            host::Image image;
            ASSERT_EQ(host::load(filter(), path, &image), FLT_SUCCESS);
            for (uint32_t x = 0; x < width; ++x)
                EXPECT_EQ(image.rgb(static_cast<int32_t>(x), 0), colours[x]) << bits << " bits, width " << width;
        }
}

}  // namespace
