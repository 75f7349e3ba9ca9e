// Fuzz target: the probe (fltInfo) on arbitrary bytes, as an in-memory file
// the host has opened. The probe's result is fully fixed by the first bytes,
// so each run is checked against an independent reading of them: the status
// (an X11 width or height not positive as signed, or a depth outside 1-32,
// is refused), every reported field, and that no host-owned byte (or, on
// failure, no byte of the FilterInfo at all) was written.

#include <cstring>

#include "fuzz_support.h"

namespace {

const uint8_t kInfoFill = 0xA5;
const uint8_t kRequestFill = 0x5A;

struct Expected {
    int32_t status;
    int32_t format, width, height, bitsPerPixel, imageSize;
};

Expected expectedProbe(const uint8_t* data, size_t size) {
    Expected e = {FLT_ERR_FILE_READ, 0, 0, 0, 0, 0};
    if (size < 8) return e;
    uint32_t headerSize = fuzz::be32(data), version = fuzz::be32(data + 4);
    bool x11 = version == 7 && headerSize >= 100;
    bool x10 = !x11 && version == 6 && headerSize >= 40;
    if (!x11 && !x10) return e.status = FLT_ERR_BAD_FORMAT, e;
    if (size < (x11 ? 100u : 40u)) return e;
    e.status = FLT_SUCCESS;
    if (x11) {
        e.format = FLT_FORMAT_X11;
        e.width = static_cast<int32_t>(fuzz::be32(data + 16));
        e.height = static_cast<int32_t>(fuzz::be32(data + 20));
        e.bitsPerPixel = static_cast<int32_t>(fuzz::be32(data + 12));
        e.imageSize = static_cast<int32_t>(fuzz::be32(data + 48) * fuzz::be32(data + 20));
        // Sizes and depths the load refuses are refused here too.
        if (e.width <= 0 || e.height <= 0 || e.bitsPerPixel < 1 || e.bitsPerPixel > 32)
            e.status = FLT_ERR_BAD_FORMAT;
    } else {
        uint32_t planes = fuzz::be32(data + 12), width = fuzz::be32(data + 20), height = fuzz::be32(data + 24);
        e.format = FLT_FORMAT_X10;
        e.width = static_cast<int32_t>(width);
        e.height = static_cast<int32_t>(height);
        e.bitsPerPixel = static_cast<int32_t>(planes);
        e.imageSize = static_cast<int32_t>(((planes * width + 31) / 32) * 4 * height);
    }
    return e;
}

bool allBytes(const void* p, size_t n, uint8_t value) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value) return false;
    return true;
}

void checkReported(const FilterInfo& info, const Expected& e) {
    FUZZ_CHECK(info.format == e.format, "format %d, want %d", info.format, e.format);
    FUZZ_CHECK(info.width == e.width && info.height == e.height, "size %dx%d", info.width, info.height);
    FUZZ_CHECK(info.bitsPerPixel == e.bitsPerPixel, "bits %d, want %d", info.bitsPerPixel, e.bitsPerPixel);
    FUZZ_CHECK(info.imageSize == e.imageSize, "imageSize %d, want %d", info.imageSize, e.imageSize);
    FUZZ_CHECK(info.fixedOne1 == 1 && info.fixedOne2 == 1, "fixed fields");
    static const uint16_t none[] = {'N', 'o', 'n', 'e', 0};
    FUZZ_CHECK(std::memcmp(info.compression, none, sizeof none) == 0, "compression name");
    FUZZ_CHECK(allBytes(info.hostOwned0, sizeof info.hostOwned0, kInfoFill) &&
                   allBytes(info.hostOwned1, sizeof info.hostOwned1, kInfoFill) &&
                   allBytes(info.hostOwned2, sizeof info.hostOwned2, kInfoFill),
               "host-owned bytes of FilterInfo written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const host::Filter& filter = fuzz::filter();
    kernelTestReset();
    const std::u16string& name = fuzz::memoryName("probe.xwd");
    static const uint8_t empty = 0;
    kernelTestRegisterMemoryFile(fuzz::units(name), size ? data : &empty, static_cast<uint32_t>(size));
    KernelFile file = kernelOpen(fuzz::units(name), KERNEL_OPEN_READ_FLAGS, KERNEL_OPEN_READ_MODE);
    FUZZ_CHECK(file != -1, "memory file did not open");

    FilterInfo info;
    std::memset(&info, kInfoFill, sizeof info);
    FilterInfoRequest request;
    std::memset(&request, kRequestFill, sizeof request);
    request.fileHandle = file;
    request.info = &info;
    int32_t status = filter.info(&request);
    kernelClose(file);

    Expected e = expectedProbe(data, size);
    FUZZ_CHECK(status == e.status, "status %d, want %d", status, e.status);
    if (status == FLT_SUCCESS)
        checkReported(info, e);
    else
        FUZZ_CHECK(allBytes(&info, sizeof info, kInfoFill), "FilterInfo written on failure");
    FUZZ_CHECK(allBytes(request.hostOwned0, sizeof request.hostOwned0, kRequestFill) &&
                   request.fileHandle == file && request.info == &info,
               "request record changed");
    fuzz::checkKernelClean("probe");
    return 0;
}
