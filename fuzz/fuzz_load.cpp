// Fuzz target: the load (fltLoad) of arbitrary bytes through the kernel, as
// an in-memory file, driven like a host: probe, size a bitmap, load.
//
// Each input is a plain file; a hash of its bytes picks a host behaviour
// (fail an allocation, stop at a row, another stride, no palette store, a
// kernel that fails short reads rather than counting them, a deep load:
// fltLoadDeep's 16-bit channels), so
// the seed corpus stays real XWD files. Blocks above 1 MiB are refused as a
// host short of memory would; the filter must report those as -1.
//
// Beyond sanitizer findings, a run aborts when the status contradicts what
// happened: success without every row, a row delivered twice or out of
// order, wrong row flags, -7 with rows missing that were in the file, a
// header the validation must refuse getting through, -1 without a refused
// allocation, or anything left allocated.
//
// Each input is then loaded once more per row-kernel tier the machine has
// (scalar, SSE2, SSSE3, AVX2), through the filter's own sources linked in,
// and every tier must give the same status and the same rows, without a
// block beyond the row bound (README, "Hardening").

#include <algorithm>
#include <cstring>

#include "fuzz_support.h"
#include "rowops/rowops.h"

namespace {

const uint32_t kBlockLimit = 1u << 20;

// What the header promises, read independently of the filter.
struct Layout {
    int variant = 0;            // 0 not XWD, 11, 10
    bool valid = false;         // passes the header validation
    bool refusable = false;     // a value nothing may be derived from
    uint32_t format = 0;
    uint64_t height = 0;
    uint64_t dataStart = 0;
    uint64_t rowBytes = 0;      // bytes a row-format row takes in the file
    bool planes = false;
    uint64_t depth = 0;
    uint64_t planeRowBytes = 0; // exact for X10; for X11 the smaller choice
    bool planeRowsExact = false;
};

uint64_t padded(uint64_t bits) { return ((bits + 31) / 32) * 4; }

// start + a * b, or false when that does not fit 64 bits (no 128-bit
// integers on 32-bit targets).
bool addProduct(uint64_t start, uint64_t a, uint64_t b, uint64_t* out) {
    uint64_t product = 0;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(start, product, out);
}

// Whether planes of `rows` rows of `rowBytes` bytes from `start` end past
// 4 GiB, with no product wrapping.
bool planesEnd(uint64_t start, uint64_t planes, uint64_t rowBytes, uint64_t rows) {
    uint64_t planeSize = 0, end = 0;
    if (__builtin_mul_overflow(rowBytes, rows, &planeSize) || !addProduct(start, planes, planeSize, &end)) return true;
    return end > 0xFFFFFFFFull;
}

Layout layoutOf(const uint8_t* d, size_t size) {
    Layout l;
    if (size < 8) return l;
    uint32_t headerSize = fuzz::be32(d), version = fuzz::be32(d + 4);
    if (version == 7 && headerSize >= 100) {
        l.variant = 11;
        if (size < 100) return l;
        uint32_t format = fuzz::be32(d + 8), depth = fuzz::be32(d + 12), width = fuzz::be32(d + 16);
        uint32_t height = fuzz::be32(d + 20), pad = fuzz::be32(d + 40), bpl = fuzz::be32(d + 48);
        uint32_t ncolors = fuzz::be32(d + 76);
        l.valid = bpl >= 1 && width >= 1 && height >= 1 && (ncolors <= 256 || depth > 8) &&
                  (pad == 8 || pad == 16 || pad == 32) && format <= 2;
        l.format = format;
        l.height = height;
        l.dataStart = static_cast<uint64_t>(headerSize) + 12ull * ncolors;
        l.rowBytes = bpl;
        l.planes = format == 1;
        l.depth = depth;
        // Geometry no file can have: depth outside 1-32, sizes past the
        // host's signed range, pixels of no size, more depth than pixel,
        // rows shorter than their pixels or longer than 4 bytes a pixel + 8.
        uint32_t xoffset = fuzz::be32(d + 24), bpp = fuzz::be32(d + 44);
        uint64_t pixels = static_cast<uint64_t>(xoffset) + width;
        uint64_t storedBits = format == 2 ? bpp : 1;
        bool pixelSize = bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
        l.refusable = depth == 0 || depth > 32 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || xoffset >= 32 ||
                      (format == 2 && (!pixelSize || depth > bpp)) || (format == 0 && depth > 8) ||
                      bpl < (pixels * storedBits + 7) / 8 || bpl > 4 * pixels + 8 ||
                      l.dataStart > 0xFFFFFFFFull || (l.planes && planesEnd(l.dataStart, depth, bpl, height));
        uint64_t widthPadded = padded(width);
        l.planeRowBytes = bpl < widthPadded ? bpl : widthPadded;
    } else if (version == 6 && headerSize >= 40) {
        l.variant = 10;
        if (size < 40) return l;
        int32_t planes = static_cast<int32_t>(fuzz::be32(d + 12));
        uint32_t format = fuzz::be32(d + 16);
        int32_t width = static_cast<int32_t>(fuzz::be32(d + 20));
        int32_t height = static_cast<int32_t>(fuzz::be32(d + 24));
        int16_t ncolors = static_cast<int16_t>(fuzz::be16(d + 38));
        l.valid = planes <= 8 && width >= 1 && height >= 1 && ncolors <= 256 && format <= 1;
        l.refusable = planes <= 0 || ncolors < 0;
        if (!l.valid || l.refusable) return l;
        l.format = format;
        l.height = static_cast<uint64_t>(height);
        l.dataStart = static_cast<uint64_t>(headerSize) + 8ull * static_cast<uint64_t>(ncolors);
        l.rowBytes = padded(static_cast<uint64_t>(width) * static_cast<uint64_t>(planes));
        l.planes = format == 0;
        l.depth = static_cast<uint64_t>(planes);
        l.planeRowBytes = padded(static_cast<uint64_t>(width));
        l.planeRowsExact = true;
        // Offsets past 4 GiB and rows past 2 GiB: sizes the kernel cannot take.
        l.refusable = l.dataStart > 0xFFFFFFFFull || (!l.planes && l.rowBytes > 0x7FFFFFFFull) ||
                      (l.planes && planesEnd(l.dataStart, l.depth, l.planeRowBytes, l.height));
    }
    return l;
}

// Rows whose bytes all lie inside a file of `size` bytes, up to the height.
uint64_t rowsInFile(const Layout& l, uint64_t size, bool* exact) {
    *exact = true;
    uint64_t rows = 0;
    if (!l.planes) {
        rows = size >= l.dataStart ? (size - l.dataStart) / l.rowBytes : 0;
    } else {
        *exact = l.planeRowsExact;
        // A 32-bit height times a 32-bit row length fits 64 bits; the planes
        // before the last may not (then no row is in any file).
        uint64_t planeSize = l.height * l.planeRowBytes, lastPlane = 0;
        bool fits = addProduct(l.dataStart, l.depth - 1, planeSize, &lastPlane);
        rows = fits && l.planeRowBytes && size >= lastPlane ? (size - lastPlane) / l.planeRowBytes : 0;
    }
    return rows < l.height ? rows : l.height;
}

struct Host {
    HostBitmap bitmap;
    KernelPaletteStore store;
    bool withStore = true;
    bool shortReadsFail = false;  // the kernel fails a short read outright
    bool deep = false;            // loads with fltLoadDeep(FLT_CHANNELS_16)
    uint64_t height = 0;     // the header's, for the row flags
    int32_t stride = 0;      // bytes the host reads of every row
    int64_t stopRow = -1;
    int32_t stopResult = 1;
    std::vector<int32_t> rows;
};

volatile uint32_t gSink;

int32_t XWD_CALL onRow(void* hostContext, HostBitmap* bitmap, uint8_t* row, int32_t flags, int32_t index,
                       int32_t lineCount, void* userData) {
    Host* host = static_cast<Host*>(hostContext);
    FUZZ_CHECK(userData == hostContext && bitmap == &host->bitmap, "callback context");
    FUZZ_CHECK(lineCount == 1, "lineCount %d", lineCount);
    FUZZ_CHECK(index == static_cast<int32_t>(host->rows.size()), "row %d after %zu rows", index, host->rows.size());
    FUZZ_CHECK(static_cast<uint64_t>(index) < host->height, "row %d beyond height", index);
    int32_t want = FLT_ROW_FLAGS | (index == 0 ? FLT_ROW_FIRST : 0) |
                   (static_cast<uint64_t>(index) + 1 == host->height ? FLT_ROW_LAST : 0);
    FUZZ_CHECK(flags == want, "row %d flags 0x%x, want 0x%x", index, flags, want);
    if (host->withStore) FUZZ_CHECK(host->store.attached == 1, "row before the palette");
    // A host copies its whole stride: its first and last byte must lie in
    // the filter's row buffer (the sanitizer checks the addresses).
    if (host->stride > 0) gSink = row[0] + row[host->stride - 1];
    host->rows.push_back(index);
    return index == host->stopRow ? host->stopResult : 1;
}

void chooseBehaviour(uint32_t hash, Host* host, int32_t* failAllocation) {
    static const int32_t stopResults[] = {0, 2, -3, 5};
    switch (hash & 7) {
        case 0: *failAllocation = static_cast<int32_t>((hash >> 3) & 7) + 1; break;
        case 1:
            host->stopRow = (hash >> 3) % 8;
            host->stopResult = stopResults[(hash >> 6) & 3];
            break;
        case 2: host->stride = static_cast<int32_t>(1 + ((hash >> 3) & 255)); break;
        case 3: host->withStore = false; break;
        case 4: host->shortReadsFail = true; break;
        case 5: host->deep = true; break;
        default: break;
    }
}

void sizeBitmap(const std::string& path, Host* host) {
    FilterInfo info;
    std::memset(&info, 0, sizeof info);
    host->bitmap = host::bitmapRecord(0, 0, 0, 0);
    if (host::probe(fuzz::filter(), path, &info) != FLT_SUCCESS) return;
    // A deep load delivers colour pictures of X11 files in 48-bit pixels.
    bool deepRows = host->deep && info.format == FLT_FORMAT_X11 && info.bitsPerPixel > 8;
    int32_t rowBits = deepRows ? FLT_DEEP_ROW_BITS : host::rowBitsFromInfo(info);
    int64_t stride = static_cast<int64_t>(host::paddedRowBytes(1, 1));
    if (info.width > 0 && info.bitsPerPixel > 0) stride = ((static_cast<int64_t>(info.width) * rowBits + 31) / 32) * 4;
    if (stride > kBlockLimit) stride = 0;  // such a host would give up; the filter must cope anyway
    if (host->stride == 0) host->stride = static_cast<int32_t>(stride);
    host->bitmap = host::bitmapRecord(info.width, info.height, rowBits, host->stride);
}

void checkOutcome(int32_t status, const Layout& l, size_t size, const Host& host, int32_t refused) {
    uint64_t delivered = host.rows.size();
    bool stopped = host.stopRow >= 0 && delivered == static_cast<uint64_t>(host.stopRow) + 1 &&
                   host.stopResult != 1;
    FUZZ_CHECK((status == FLT_ERR_NO_MEMORY) == (refused > 0), "status %d with %d refused allocations", status,
               refused);
    if (stopped) {
        FUZZ_CHECK(status == host.stopResult, "stopped with %d, status %d", host.stopResult, status);
        return;
    }
    // A refused layout ends the load before its first row; memory can also
    // run out later, when a run of rows grows, after rows were delivered.
    if (status == FLT_ERR_BAD_FORMAT)
        FUZZ_CHECK(delivered == 0, "status %d after %llu rows", status, static_cast<unsigned long long>(delivered));
    if (refused) return;
    if (size < 8 || (l.variant != 0 && size < (l.variant == 11 ? 100u : 40u))) {
        FUZZ_CHECK(status == FLT_ERR_FILE_READ, "short header: status %d", status);
        return;
    }
    if (l.variant == 0 || !l.valid) {
        FUZZ_CHECK(status == FLT_ERR_BAD_FORMAT, "refused header: status %d", status);
        return;
    }
    if (l.refusable) {
        // Refused in the layout step, before any pixel or colormap byte is read.
        FUZZ_CHECK(status == FLT_ERR_BAD_FORMAT, "geometry that must be refused gave status %d", status);
        return;
    }
    FUZZ_CHECK(status == FLT_SUCCESS || status == FLT_ERR_FILE_READ || status == FLT_ERR_BAD_FORMAT,
               "unexpected status %d", status);
    bool exact = true;
    uint64_t inFile = rowsInFile(l, size, &exact);
    if (status == FLT_SUCCESS) {
        FUZZ_CHECK(delivered == l.height, "success after %llu of %llu rows",
                   static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(l.height));
        FUZZ_CHECK(inFile == l.height, "success with only %llu rows in the file",
                   static_cast<unsigned long long>(inFile));
    }
    if (status == FLT_ERR_FILE_READ && exact)
        FUZZ_CHECK(delivered == inFile, "-7 after %llu rows, %llu in the file",
                   static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(inFile));
}

// What one load delivered: its status and the bytes of every row the host
// reads (its stride).
struct TierRun {
    int32_t status = 0;
    int32_t stride = 0;
    size_t rows = 0;
    std::vector<uint8_t> bytes;
};

int32_t XWD_CALL keepRow(void* hostContext, HostBitmap*, uint8_t* row, int32_t, int32_t, int32_t, void*) {
    TierRun* run = static_cast<TierRun*>(hostContext);
    run->bytes.insert(run->bytes.end(), row, row + run->stride);
    ++run->rows;
    return 1;
}

// The largest block a load may take: 4 bytes a pixel of one row plus 136,
// the host's stride or 3 KiB (a 256-entry colormap), or a run of rows no
// larger than the file (and 256 KiB); a plane file's run holds every
// plane's part, each in whole cache lines, in one block, no larger than the
// file or, before the file is known to hold its first row, 64 KiB. The
// fuzzer's own limit when that is larger.
uint32_t blockBound(const HostBitmap& sized, int32_t stride, size_t fileBytes, const Layout& layout) {
    uint64_t bound = std::max<uint64_t>(3072, std::min<uint64_t>(fileBytes, 256 * 1024));
    if (layout.planes) bound = std::max<uint64_t>(bound, std::max<uint64_t>(fileBytes, 64 * 1024) + 128 * layout.depth);
    if (sized.width > 0) bound = std::max<uint64_t>(bound, 4ull * static_cast<uint64_t>(sized.width) + 136);
    if (stride > 0) bound = std::max<uint64_t>(bound, static_cast<uint64_t>(stride));
    return sized.width > 0 && bound < kBlockLimit ? static_cast<uint32_t>(bound) : kBlockLimit;
}

// Loads the input under every tier with the filter's linked-in sources and
// checks that all agree with the first (the scalar tier), and that no block
// beyond the row bound was asked for.
void compareTiers(const std::u16string& name, const HostBitmap& sized, int32_t stride, size_t fileBytes,
                  const Layout& layout) {
    uint32_t bound = blockBound(sized, stride, fileBytes, layout);
    TierRun first;
    bool haveFirst = false;
    for (int tier = 0; tier < XWD_ROWOPS_TIERS; ++tier) {
        const XwdRowOps* ops = xwdRowOpsForTier(tier);
        if (!ops) continue;
        TierRun run;
        run.stride = stride;
        HostBitmap bitmap = sized;
        FilterLoadRequest request;
        std::memset(&request, 0, sizeof request);
        request.fileName = fuzz::units(name);
        request.bitmap = &bitmap;
        request.rowCallback = keepRow;
        request.hostContext = &run;
        kernelTestReset();
        kernelTestLimitBlockBytes(bound);
        xwdRowOpsUseForTesting(ops);
        run.status = fltLoad(&request);
        xwdRowOpsUseForTesting(nullptr);
        int32_t refused = kernelTestRefusedAllocations();
        kernelTestReset();
        FUZZ_CHECK(refused == 0 || bound == kBlockLimit, "%s: a block beyond %u bytes (width %d)", ops->name, bound,
                   sized.width);
        fuzz::checkKernelClean(ops->name);
        if (!haveFirst) {
            first = run;
            haveFirst = true;
            continue;
        }
        FUZZ_CHECK(run.status == first.status, "%s: status %d, scalar %d", ops->name, run.status, first.status);
        FUZZ_CHECK(run.rows == first.rows, "%s: %zu rows, scalar %zu", ops->name, run.rows, first.rows);
        FUZZ_CHECK(run.bytes == first.bytes, "%s: rows differ from scalar", ops->name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const host::Filter& filter = fuzz::filter();
    static const std::string path = "load.xwd";
    const std::u16string& name = fuzz::memoryName(path.c_str());
    static const uint8_t empty = 0;
    kernelTestReset();
    kernelTestRegisterMemoryFile(fuzz::units(name), size ? data : &empty, static_cast<uint32_t>(size));

    Host host;
    std::memset(&host.store, 0, sizeof host.store);
    int32_t failAllocation = 0;
    chooseBehaviour(fuzz::hashBytes(data, size), &host, &failAllocation);
    sizeBitmap(path, &host);
    Layout layout = layoutOf(data, size);
    host.height = layout.height;
    if (host.withStore) kernelSetPaletteStore(&host.bitmap, &host.store);

    kernelTestReset();
    kernelTestLimitBlockBytes(kBlockLimit);
    if (failAllocation) kernelTestFailAllocation(failAllocation);
    kernelTestFailShortReads(host.shortReadsFail);
    FilterLoadRequest request = host::loadRequest(fuzz::units(name), &host.bitmap, onRow, &host);
    int32_t status = host.deep ? filter.loadDeep(&request, FLT_CHANNELS_16) : filter.load(&request);
    int32_t refused = kernelTestRefusedAllocations();
    kernelTestReset();

    checkOutcome(status, layout, size, host, refused);
    if (host.withStore && host.store.attached)
        FUZZ_CHECK(host.store.count >= 0 && host.store.count <= 256 && host.store.size <= 256,
                   "palette count %d size %d", host.store.count, host.store.size);
    fuzz::checkKernelClean("load");

    // The tiers compare plain loads: the host's stride and nothing failing.
    Host plain;
    std::memset(&plain.store, 0, sizeof plain.store);
    sizeBitmap(path, &plain);
    compareTiers(name, plain.bitmap, plain.stride, size, layout);
    return 0;
}
