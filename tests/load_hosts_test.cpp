// Loads into hosts whose callback and records use the public header alone,
// with strides of their own: a host may read its whole bytesPerLine of
// every row when that is at most 4 KiB past the delivered row; a longer
// stride (a view into a far wider picture, or garbage) makes the filter
// take no larger buffer, and such a host reads only the delivered row.
// ctest runs this file again under valgrind (LoadHosts.*), and the
// sanitizer suite under ASan, so a read past any row buffer shows.
#include "test_support.h"

#include <cstring>

#include "xwd_filter.h"

using namespace xwdtest;

namespace {

class LoadHosts : public KernelClean {};

struct StrideHost {
    uint32_t rowBytes;  // the delivered row, as the probe gives it
    uint32_t stride;
    std::vector<Bytes> rows;  // the delivered row of each call
    bool tailZero = true;     // every byte past the row that the host read was 0
    const uint8_t* firstPointer = nullptr;
};

// Reads as much of every row as its stride promises, keeping the row.
int32_t XWD_CALL keepRow(void* context, HostBitmap*, uint8_t* row, int32_t, int32_t, int32_t, void*) {
    StrideHost* h = static_cast<StrideHost*>(context);
    uint32_t reads = h->stride - h->rowBytes <= 4096 ? h->stride : h->rowBytes;
    for (uint32_t i = h->rowBytes; i < reads; ++i)
        if (row[i] != 0) h->tailZero = false;
    h->rows.emplace_back(row, row + h->rowBytes);
    return 1;
}

// Loads `file` with the host's stride set to `stride` (0: the delivered row).
int32_t loadWithStride(const Bytes& file, uint32_t stride, StrideHost* h) {
    std::string path = tempPath("stride-host.xwd");
    writeFile(path, file);
    FilterInfo info;
    int32_t status = host::probe(filter(), path, &info);
    if (status != FLT_SUCCESS) return status;
    h->rowBytes = static_cast<uint32_t>(host::paddedRowBytes(info.width, host::rowBitsFromInfo(info)));
    h->stride = stride ? stride : h->rowBytes;
    HostBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = info.width;
    bitmap.height = info.height;
    bitmap.bitsPerPixel = host::rowBitsFromInfo(info);
    bitmap.bytesPerLine = static_cast<int32_t>(h->stride);
    std::u16string name = wide(path);
    FilterLoadRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = reinterpret_cast<const uint16_t*>(name.c_str());
    request.bitmap = &bitmap;
    request.rowCallback = keepRow;
    request.hostContext = h;
    return filter().load(&request);
}

// Strides from the row's own to 2 GiB, over rows as stored, converted rows,
// packed plane rows and X10 rows: the host's rows are those of a host with
// the plain stride, what it reads past them is zero, and no block larger
// than 64 KiB is taken for rows of at most 1 KiB.
TEST_F(LoadHosts, AnyStrideGetsTheRowsAndNoBufferOfItsSize) {
    const uint32_t w = 200, height = 5;
    X11Header z8 = x11Header(w, height, 8, 8);
    X11Header swapped = x11Header(w, height, 24, 32);  // red in the low byte: converted
    swapped.red_mask = 0xFF;
    swapped.blue_mask = 0xFF0000;
    X11Header planes = x11Header(w, height, 4, 1);
    planes.pixmap_format = XWD_XY_PIXMAP;
    planes.bytes_per_line = (w + 31) / 32 * 4;
    X10Header x10 = x10Header(static_cast<int32_t>(w), height, 8, XWD_X10_Z_FORMAT);
    x10.display_type = 0;
    auto pattern = [](size_t n) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 13);
        return b;
    };
    struct File { const char* what; Bytes bytes; } files[] = {
        {"8-bit ZPixmap, rows as stored", x11File(z8, {}, pattern(w * height))},
        {"24-bit ZPixmap, converted", x11File(swapped, {}, pattern(4 * w * height))},
        {"XYPixmap of 4 planes", x11File(planes, {}, pattern(4 * planes.bytes_per_line * height))},
        {"X10 ZFormat", x10File(x10, {}, pattern(w * height))},
    };
    for (const File& f : files) {
        StrideHost plain;
        ASSERT_EQ(loadWithStride(f.bytes, 0, &plain), FLT_SUCCESS) << f.what;
        ASSERT_EQ(plain.rows.size(), height) << f.what;
        for (uint32_t extra : {1u, 100u, 4096u, 4097u, 0x7FFFFFF0u - plain.rowBytes}) {
            SCOPED_TRACE(std::string(f.what) + ", stride " + std::to_string(plain.rowBytes + extra));
            StrideHost h;
            kernelTestReset();
            kernelTestLimitBlockBytes(64 * 1024);
            EXPECT_EQ(loadWithStride(f.bytes, plain.rowBytes + extra, &h), FLT_SUCCESS);
            EXPECT_EQ(kernelTestRefusedAllocations(), 0);
            kernelTestReset();
            EXPECT_TRUE(h.rows == plain.rows) << "the rows differ from those of the plain stride";
            EXPECT_TRUE(h.tailZero);
        }
    }
}

}  // namespace
