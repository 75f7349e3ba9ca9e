// Shared test support: a fixture that checks the kernel holds nothing after
// each test, the loaded filter, temporary files, and builders that write
// small XWD files byte by byte.
#ifndef XWD_TEST_SUPPORT_H
#define XWD_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "testing/scripted_host.h"
#include "kernel_testing.h"
#include "xwdtools.h"

namespace xwdtest {

using Bytes = std::vector<uint8_t>;

// The filter library, loaded once for the whole run.
const host::Filter& filter();

// A fresh temporary folder for this process, and a path inside it.
std::string tempPath(const std::string& name);
void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
// The same path as a NUL-terminated UTF-16 string.
std::u16string wide(const std::string& path);

// Every test starts with the kernel's faults off and ends with no live
// block or palette and no free of a block or palette that was not live.
class KernelClean : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Big-endian writers.
void putBe32(Bytes& out, uint32_t v);
void putBe16(Bytes& out, uint32_t v);
void setBe32(Bytes& out, size_t offset, uint32_t v);

// An X11 header with sensible defaults for a ZPixmap of the given size and
// depth; tests change what they need.
X11Header x11Header(uint32_t width, uint32_t height, uint32_t depth, uint32_t bitsPerPixel);
X10Header x10Header(int32_t width, int32_t height, int32_t planes, int32_t format);

// Header (big-endian) then colormap then pixel bytes. header_size beyond 100
// (or 40) is filled with zero bytes.
Bytes x11File(const X11Header& h, const Bytes& colormap, const Bytes& pixels);
Bytes x10File(const X10Header& h, const Bytes& colormap, const Bytes& pixels);
Bytes x11Entry(uint32_t pixel, uint16_t r, uint16_t g, uint16_t b);  // big-endian
Bytes x10Entry(uint16_t pixel, uint16_t r, uint16_t g, uint16_t b);
Bytes x11HeaderBytes(const X11Header& h);  // the 100 bytes as stored
Bytes x10HeaderBytes(const X10Header& h);  // the 40 bytes as stored

Bytes concat(std::initializer_list<Bytes> parts);

// Writes `bytes` to a temporary file and loads it through the host.
int32_t loadBytes(const Bytes& bytes, host::Image* image, host::LoadLog* log = nullptr,
                  const host::LoadOptions& options = host::LoadOptions());

// The row of `image` as bytes, its first `count` bytes.
Bytes rowBytes(const host::Image& image, int32_t y, size_t count);

}  // namespace xwdtest

#endif  // XWD_TEST_SUPPORT_H
