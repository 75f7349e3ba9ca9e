// Fault sweeps: small files of every variant and format are loaded (and
// images saved) again and again with one fault each time: the n-th
// allocation fails, or reads (writes) stop after k bytes. Every run must
// return the status of that fault, hand over no row twice, deliver exactly
// the rows whose bytes were read before the cut, and leave nothing allocated.
//
// Files live in kernel memory files, so the sweeps never touch the disk.

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "test_support.h"

using namespace xwdtest;

namespace {

// Loads and saves share this one name, so each putInMemory replaces what the previous case or run
// left there.
const char kMemoryName[] = "fault-sweep.xwd";

// Bytes of a row of `bits` bits rounded up to whole 32-bit units: 1 to 32 bits give 4, 33 bits
// give (33 + 31) / 32 * 4 = 8, and 0 bits give 0.
uint32_t padded(uint32_t bits) { return ((bits + 31) / 32) * 4; }

// Each byte is 37 more than the one before, modulo 256, so seed 3 gives 3, 40, 77 and so on. As 37
// is odd, the sequence repeats only after 256 bytes, and neighbouring short rows hold different
// data.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 37 + seed);
    return out;
}

// Entry i gets pixel value i and its own colour. The components stay in 16 bits for the sizes used
// here: at i = 15 they are 0xFF00 and 0xFFFF - 0xE100 = 0x1EFF. From i = 16 on, the first would
// wrap.
Bytes x11Colormap(uint32_t n) {
    Bytes out;
    for (uint32_t i = 0; i < n; ++i)
        out = concat({out, x11Entry(i, static_cast<uint16_t>(i * 0x1100), static_cast<uint16_t>(0xFFFF - i * 0x0F00),
                                    0x8000)});
    return out;
}

// The same ramps as x11Colormap, but the pixel value is 16 bits wide and the constant sits in the
// middle component.
Bytes x10Colormap(uint32_t n) {
    Bytes out;
    for (uint32_t i = 0; i < n; ++i)
        out = concat({out, x10Entry(static_cast<uint16_t>(i), static_cast<uint16_t>(i * 0x1100), 0x4000,
                                    static_cast<uint16_t>(0xFFFF - i * 0x0F00))});
    return out;
}

// A file and the bytes one delivered row takes from it (all planes of the
// row for the plane formats).
struct LoadCase {
    std::string name;
    Bytes file;
    uint32_t rowBytes;
    uint32_t height;
};

// Test names and failure messages show the case by its name.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Builds the file and the numbers the sweeps check it against from one header, so they cannot
// disagree. Both colour counts come from the colormap's length, and an empty colormap gives 0. The
// header is taken by value, so the caller's copy stays as it was.
LoadCase x11Case(const std::string& name, X11Header h, const Bytes& colormap) {
    h.ncolors = h.colormap_entries = static_cast<uint32_t>(colormap.size() / XWD_X11_ENTRY_BYTES);
    // Only an XY pixmap stores one line per plane. At width 9 and depth 4 a plane line is 4 bytes,
    // so a delivered row takes 4 * 4 = 16 bytes and three rows take 48.
    uint32_t planes = h.pixmap_format == XWD_XY_PIXMAP ? h.pixmap_depth : 1;
    Bytes pixels = pattern(static_cast<size_t>(h.bytes_per_line) * h.pixmap_height * planes, 3);
    return {name, x11File(h, colormap, pixels), h.bytes_per_line * planes, h.pixmap_height};
}

LoadCase x10Case(const std::string& name, X10Header h, const Bytes& colormap) {
    h.window_ncolors = static_cast<int16_t>(colormap.size() / XWD_X10_ENTRY_BYTES);
    uint32_t w = static_cast<uint32_t>(h.pixmap_width), d = static_cast<uint32_t>(h.display_planes);
    // The row length is worked out here from the width and planes. Z format packs all bits of a
    // pixel together and pads once: 10 pixels of 8 bits are 80 bits, so 12 bytes. XY format pads
    // each plane by itself: 9 pixels in 4 planes take 4 * 4 = 16 bytes.
    uint32_t row = h.pixmap_format == XWD_X10_Z_FORMAT ? padded(w * d) : padded(w) * d;
    Bytes pixels = pattern(static_cast<size_t>(row) * static_cast<uint32_t>(h.pixmap_height), 5);
    return {name, x10File(h, colormap, pixels), row, static_cast<uint32_t>(h.pixmap_height)};
}

X11Header planeHeader(uint32_t width, uint32_t height, uint32_t depth, uint32_t format) {
    X11Header h = x11Header(width, height, depth, depth);
    h.pixmap_format = format;
    // A plane holds one bit per pixel, so its line length depends on the width alone: 9 pixels
    // take 4 bytes and 40 take 8. x11Case multiplies by the planes where there are several.
    h.bytes_per_line = padded(width);
    return h;
}

// The pictures are kept tiny because the read sweep loads a case again for each byte of its
// length. The names become GoogleTest parameter names, so they must be unique and use only
// letters, digits and underscores.
std::vector<LoadCase> loadCases() {
    std::vector<LoadCase> cases;
    cases.push_back(x11Case("x11_z1_colormap", x11Header(13, 3, 1, 1), x11Colormap(2)));
    X11Header lsb4 = x11Header(7, 3, 4, 4);
    lsb4.byte_order = XWD_LSB_FIRST;
    // Pixel bytes 00 00 00 01 and 02 00 00 00: the marks that make the
    // reader re-read entries 0 and 1 before the colormap.
    Bytes marked = concat({x11Entry(1, 0xFF00, 0, 0), x11Entry(0x02000000, 0, 0xFF00, 0), x11Colormap(14)});
    // The two marked entries and 14 ordinary ones make 16, one for each value a 4-bit pixel can
    // take.
    cases.push_back(x11Case("x11_z4_lsb_marked_colormap", lsb4, marked));
    cases.push_back(x11Case("x11_z8_colormap", x11Header(5, 4, 8, 8), x11Colormap(3)));
    cases.push_back(x11Case("x11_z8_no_colormap", x11Header(5, 4, 8, 8), {}));
    cases.push_back(x11Case("x11_z16", x11Header(3, 3, 16, 16), {}));
    cases.push_back(x11Case("x11_z24", x11Header(3, 2, 24, 24), {}));
    X11Header lsb32 = x11Header(2, 3, 32, 32);
    lsb32.byte_order = XWD_LSB_FIRST;
    cases.push_back(x11Case("x11_z32_lsb", lsb32, {}));
    cases.push_back(x11Case("x11_xybitmap", planeHeader(40, 3, 1, XWD_XY_BITMAP), {}));
    cases.push_back(x11Case("x11_xypixmap_colormap", planeHeader(9, 3, 4, XWD_XY_PIXMAP), x11Colormap(16)));
    cases.push_back(x11Case("x11_xypixmap_no_colormap", planeHeader(5, 2, 8, XWD_XY_PIXMAP), {}));
    cases.push_back(x10Case("x10_z1_colormap", x10Header(20, 3, 1, XWD_X10_Z_FORMAT), x10Colormap(2)));
    cases.push_back(x10Case("x10_z8_no_colormap", x10Header(10, 2, 8, XWD_X10_Z_FORMAT), {}));
    cases.push_back(x10Case("x10_xy4_colormap", x10Header(9, 3, 4, XWD_X10_XY_FORMAT), x10Colormap(16)));
    X10Header xy1 = x10Header(33, 2, 1, XWD_X10_XY_FORMAT);
    xy1.display_type = 0;
    cases.push_back(x10Case("x10_xy1_no_colormap", xy1, {}));
    return cases;
}

// The string is static so that the pointers taken from it stay valid between calls.
const std::u16string& memoryName() {
    static const std::u16string name = wide(kMemoryName);
    return name;
}

// An empty vector's data() may be null, and a null pointer with size 0 is what forgetMemoryFile
// passes to drop the file. Pointing at a dummy byte registers an empty file instead, which
// saveOnce relies on.
void putInMemory(const Bytes& bytes) {
    static const uint8_t none = 0;
    kernelTestRegisterMemoryFile(reinterpret_cast<const uint16_t*>(memoryName().c_str()),
                                 bytes.empty() ? &none : bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The first call, without a buffer, asks for the size, and the second fills a buffer of that size.
// A size of zero or below gives an empty result.
Bytes fromMemory() {
    const uint16_t* name = reinterpret_cast<const uint16_t*>(memoryName().c_str());
    int32_t size = kernelTestReadMemoryFile(name, nullptr, 0);
    Bytes out(size > 0 ? static_cast<size_t>(size) : 0);
    if (size > 0) kernelTestReadMemoryFile(name, out.data(), static_cast<uint32_t>(size));
    return out;
}

void forgetMemoryFile() { kernelTestRegisterMemoryFile(reinterpret_cast<const uint16_t*>(memoryName().c_str()), nullptr, 0); }

// The host's bitmap sized from a probe made before any fault is set, so
// each faulted run is the load alone.
host::LoadOptions sizedFromProbe() {
    FilterInfo info;
    std::memset(&info, 0, sizeof info);
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void. If the
    // probe fails, the options are built from the zeroed info and the test is already marked as
    // failed.
    EXPECT_EQ(host::probe(filter(), kMemoryName, &info), FLT_SUCCESS);
    host::LoadOptions options;
    options.probeFirst = false;
    options.width = info.width;
    options.height = info.height;
    options.rowBits = host::rowBitsFromInfo(info);
    return options;
}

struct LoadRun {
    int32_t status;
    host::LoadLog log;
    host::Image image;
};

// Each run starts with a fresh log and image, so rows of an earlier run cannot be counted again.
// The kernel's counters and faults are not touched here: callers reset them and set the fault
// first.
LoadRun loadOnce(const host::LoadOptions& options) {
    LoadRun run;
    run.status = host::load(filter(), kMemoryName, &run.image, &run.log, options);
    return run;
}

// Rows 0, 1, ... in order, each once.
::testing::AssertionResult rowsInOrderOnce(const host::LoadLog& log) {
    // An empty log or one that stops early also passes, so callers check the number of rows
    // themselves. Rows 0, 1, 1 fail at call 2.
    for (size_t i = 0; i < log.rowIndexes.size(); ++i)
        if (log.rowIndexes[i] != static_cast<int32_t>(i))
            return ::testing::AssertionFailure() << "call " << i << " delivered row " << log.rowIndexes[i];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult nothingLive() {
    int32_t blocks = kernelTestLiveBlocks(), palettes = kernelTestLivePalettes();
    if (blocks == 0 && palettes == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << blocks << " blocks and " << palettes << " palettes live";
}

class LoadFaultSweep : public KernelClean, public ::testing::WithParamInterface<LoadCase> {
protected:
    // Takes the baseline the tests compare with: one load without faults and the number of
    // allocations it makes. A failed ASSERT here keeps the test body from running, but TearDown
    // still runs and drops the file.
    void SetUp() override {
        KernelClean::SetUp();
        putInMemory(GetParam().file);
        options_ = sizedFromProbe();
        // Drops the probe's allocations from the count, so cleanAllocations_ covers the load
        // alone. The registered file survives a reset, which the sweeps depend on as they reset
        // before each run.
        kernelTestReset();
        clean_ = loadOnce(options_);
        cleanAllocations_ = kernelTestAllocationCount();
        ASSERT_EQ(clean_.status, FLT_SUCCESS);
        ASSERT_EQ(clean_.log.rowIndexes.size(), GetParam().height);
    }
    void TearDown() override {
        forgetMemoryFile();
        KernelClean::TearDown();
    }

    host::LoadOptions options_;
    LoadRun clean_;
    int32_t cleanAllocations_ = 0;
};

TEST_P(LoadFaultSweep, EveryFailedAllocationGivesNoMemory) {
    ASSERT_GT(cleanAllocations_, 0);
    // Allocations are numbered from 1, so the loop fails each one of the clean run once. None may
    // be optional: a load that went on without one and succeeded would fail the status check.
    for (int32_t n = 1; n <= cleanAllocations_; ++n) {
        kernelTestReset();
        kernelTestFailAllocation(n);
        LoadRun run = loadOnce(options_);
        EXPECT_EQ(run.status, FLT_ERR_NO_MEMORY) << "allocation " << n;
        EXPECT_TRUE(rowsInOrderOnce(run.log)) << "allocation " << n;
        // A failed allocation must also end the load before its last row is handed over.
        EXPECT_LT(run.log.rowIndexes.size(), GetParam().height) << "allocation " << n;
        EXPECT_TRUE(nothingLive()) << "allocation " << n;
    }
}

TEST_P(LoadFaultSweep, EveryReadCutGivesFileReadAndTheCompleteRowsOnly) {
    const LoadCase& c = GetParam();
    std::vector<size_t> delivered;
    int64_t total = -1;  // bytes a whole load reads
    // The limit grows by one byte until a load succeeds, and that limit is the total read. It can
    // exceed the file size, because some bytes are read more than once. The bound of 8 times the
    // file size ends the loop if no load ever succeeds.
    for (int64_t k = 0; k <= static_cast<int64_t>(8 * c.file.size()) && total < 0; ++k) {
        kernelTestReset();
        kernelTestLimitReads(k);
        LoadRun run = loadOnce(options_);
        ASSERT_TRUE(nothingLive()) << "cut at " << k;
        ASSERT_TRUE(rowsInOrderOnce(run.log)) << "cut at " << k;
        if (run.status == FLT_SUCCESS) {
            total = k;
            EXPECT_EQ(run.image.pixels, clean_.image.pixels);
            break;
        }
        ASSERT_EQ(run.status, FLT_ERR_FILE_READ) << "cut at " << k;
        // One count is added for each failing k starting at 0, so delivered[k] belongs to the cut
        // at k.
        delivered.push_back(run.log.rowIndexes.size());
    }
    // A load that succeeded on fewer bytes than the file holds would have skipped part of it. This
    // also catches a sweep without any success, where total is still -1.
    ASSERT_GE(total, static_cast<int64_t>(c.file.size()));
    // Rows are read last, one read (or one set of plane reads) per row, so
    // a cut at k delivers exactly the rows wholly before it.
    int64_t preamble = total - static_cast<int64_t>(c.height) * c.rowBytes;
    for (int64_t k = 0; k < total; ++k) {
        // With 16-byte rows, cuts at preamble to preamble + 15 deliver no row, and preamble + 16
        // to preamble + 31 deliver one. Before the preamble ends the difference is negative and
        // the division could give a negative count, hence the separate case.
        int64_t whole = k < preamble ? 0 : (k - preamble) / c.rowBytes;
        EXPECT_EQ(delivered[static_cast<size_t>(k)], static_cast<size_t>(whole)) << "cut at " << k;
    }
}

// The file cut at every length: a kernel that fails a short read outright
// gives the status and the rows that a kernel counting the short read
// gives (the filter reads the rest of a failed run a row at a time).
TEST_P(LoadFaultSweep, EveryCutFileLoadsAlikeWhateverTheKernelDoesWithAShortRead) {
    const Bytes& file = GetParam().file;
    for (size_t length = 0; length < file.size(); ++length) {
        putInMemory(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
        kernelTestReset();
        LoadRun counted = loadOnce(options_);
        kernelTestFailShortReads(1);
        LoadRun failed = loadOnce(options_);
        kernelTestReset();
        ASSERT_EQ(failed.status, counted.status) << "cut at " << length;
        ASSERT_EQ(failed.log.rowIndexes, counted.log.rowIndexes) << "cut at " << length;
        ASSERT_EQ(failed.image.pixels, counted.image.pixels) << "cut at " << length;
        ASSERT_TRUE(nothingLive()) << "cut at " << length;
    }
}

TEST_P(LoadFaultSweep, ProbeFaultsLeaveTheInfoUntouched) {
    const LoadCase& c = GetParam();
    // Byte 7 is the low byte of the big-endian version field, which is 7 for X11. A probe is
    // expected to read exactly 8 bytes more than the fixed header, 108 for X11 and 48 for X10, so
    // each smaller limit must fail and that one must succeed.
    size_t headerBytes = c.file[7] == 7 ? XWD_X11_HEADER_BYTES : XWD_X10_HEADER_BYTES;
    struct Fault {
        int32_t allocation;
        int64_t reads;
        int32_t want;
    };
    // An allocation of 0 means no allocation fault, and -1 reads means no cut, so each entry sets
    // at most one fault and the wanted status is unambiguous.
    std::vector<Fault> faults = {{1, -1, FLT_ERR_NO_MEMORY}};
    for (int64_t k = 0; k < static_cast<int64_t>(8 + headerBytes); ++k) faults.push_back({0, k, FLT_ERR_FILE_READ});
    faults.push_back({0, static_cast<int64_t>(8 + headerBytes), FLT_SUCCESS});
    for (const Fault& f : faults) {
        kernelTestReset();
        if (f.allocation) kernelTestFailAllocation(f.allocation);
        kernelTestLimitReads(f.reads);
        FilterInfo info, before;
        // The fill is not zero, so a probe that clears or partly fills the info before failing
        // shows up in the comparison below.
        std::memset(&info, 0x5C, sizeof info);
        before = info;
        EXPECT_EQ(host::probe(filter(), kMemoryName, &info), f.want) << "reads " << f.reads;
        if (f.want != FLT_SUCCESS) {
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "reads " << f.reads;
        }
        EXPECT_TRUE(nothingLive());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LoadFaultSweep, ::testing::ValuesIn(loadCases()),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// ---- Real files: every allocation, and a spread of read cuts ----

class SampleFaultSweep : public KernelClean {};

// Bytes of a file's header beyond the fixed 100 (X11) or 40 (X10).
size_t skippedHeaderBytes(const Bytes& file) {
    // The header's first field, its own size, stored big-endian.
    uint32_t headerSize = (static_cast<uint32_t>(file[0]) << 24) | (file[1] << 16) | (file[2] << 8) | file[3];
    size_t fixed = file[7] == 7 ? 100 : 40;
    // The comparison keeps the unsigned subtraction from wrapping when the size is not above the
    // fixed part, and the cap keeps the caller's file.size() minus this result from wrapping. An
    // X11 header size of 107 gives 7 skipped bytes.
    return headerSize > fixed ? std::min<size_t>(headerSize - fixed, file.size()) : 0;
}

TEST_F(SampleFaultSweep, RealFilesFailCleanlyAtEveryAllocationAndASpreadOfCuts) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(XWD_SOURCE_DIR) + "/samples"))
        if (entry.path().extension() == ".xwd") paths.push_back(entry.path().string());
    // Directory order is unspecified, and sorting makes the runs repeatable.
    std::sort(paths.begin(), paths.end());
    // Without a sample the loop below would pass without testing anything.
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Bytes file = readFile(path);
        putInMemory(file);
        // The previous file's last run left a read limit set, which would make this probe fail.
        // The reset after the probe then removes its allocations from the count.
        kernelTestReset();
        host::LoadOptions options = sizedFromProbe();
        kernelTestReset();
        LoadRun clean = loadOnce(options);
        ASSERT_EQ(clean.status, FLT_SUCCESS);
        int32_t allocations = kernelTestAllocationCount();
        for (int32_t n = 1; n <= allocations; ++n) {
            kernelTestReset();
            kernelTestFailAllocation(n);
            LoadRun run = loadOnce(options);
            EXPECT_EQ(run.status, FLT_ERR_NO_MEMORY) << "allocation " << n;
            EXPECT_TRUE(rowsInOrderOnce(run.log));
            EXPECT_TRUE(nothingLive());
        }
        // The loader never reads the bytes between the fixed header and
        // header_size (the window name), so only cuts below what it does
        // read must fail.
        size_t read = file.size() - skippedHeaderBytes(file);
        size_t lastRows = 0;
        // 9700 bytes give a step of 100 and 97 cuts. Rounding down can give a few more, as 1000
        // bytes give a step of 10 and 100 cuts. The minimum of 1 keeps the loop moving for files
        // below 97 bytes.
        size_t step = std::max<size_t>(1, read / 97);  // a prime count of cuts, off the row grid
        // `read` counts each byte once, so it is at most what a load needs even if some bytes are
        // read twice, and each cut below it must fail.
        for (size_t k = 0; k < read; k += step) {
            kernelTestReset();
            kernelTestLimitReads(static_cast<int64_t>(k));
            LoadRun run = loadOnce(options);
            ASSERT_EQ(run.status, FLT_ERR_FILE_READ) << "cut at " << k;
            ASSERT_TRUE(rowsInOrderOnce(run.log)) << "cut at " << k;
            // The row size is not worked out for real files, so the check is only that a later cut
            // does not deliver fewer rows than an earlier one.
            EXPECT_GE(run.log.rowIndexes.size(), lastRows) << "cut at " << k;
            lastRows = run.log.rowIndexes.size();
            ASSERT_TRUE(nothingLive());
        }
        EXPECT_LT(lastRows, clean.log.rowIndexes.size());
    }
    forgetMemoryFile();
}

// ---- Saves: every allocation and every write cut ----

struct SaveCase {
    std::string name;
    int32_t bits;
    int32_t formatCode;
    int32_t rowOrder;
    int32_t stride = 0;  // the converted copy's, when not its own
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

// Seven pixels at 32 bits fill 28 bytes, so a stride of 40 leaves 12 surplus bytes in each row. At
// 1 bit they fit in a single byte, which makes a stride of 1 shorter than a row padded to 32 bits.
std::vector<SaveCase> saveCases() {
    return {
        {"x11_1", 1, FLT_FORMAT_X11, 0},          {"x11_4_bottom_up", 4, FLT_FORMAT_X11, FLT_ROW_ORDER_BOTTOM_UP},
        {"x11_8", 8, FLT_FORMAT_X11, 0},          {"x11_16", 16, FLT_FORMAT_X11, 0},
        {"x11_24", 24, FLT_FORMAT_X11, 0},        {"x11_32", 32, FLT_FORMAT_X11, 0},
        {"x10_1", 1, FLT_FORMAT_X10, 0},          {"x10_4", 4, FLT_FORMAT_X10_ALT, 0},
        {"x10_8_bottom_up", 8, FLT_FORMAT_X10, FLT_ROW_ORDER_BOTTOM_UP},
        // Rows the writer cuts or pads to the file's length.
        {"x11_32_wide_stride", 32, FLT_FORMAT_X11, 0, 40}, {"x10_1_tight_stride", 1, FLT_FORMAT_X10, 0, 1},
    };
}

// A 7x3 picture of a few colours, so every target depth keeps them.
host::Image saveSource() {
    host::Image image;
    image.allocate(7, 3, 24);
    // A black and white checkerboard survives even 1 bit per pixel. Rows 0 and 2 are alike, so the
    // order of fetching is checked through the log by fetchedOnceEach and not through the pixels.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 7; ++x) image.setPixel(x, y, (x + y) % 2 ? 0xFFFFFF : 0x000000);
    return image;
}

struct SaveRun {
    int32_t status;
    host::SaveLog log;
    Bytes file;
};

// Starts from an empty file, so what is read back was written by this run alone. The file is read
// back after a failed save too, because the write sweep compares what was left behind. Callers set
// faults before the call, and registering the empty file does not use up the write limit.
SaveRun saveOnce(const SaveCase& c) {
    SaveRun run;
    putInMemory({});
    host::SaveOptions options;
    options.rowOrder = c.rowOrder;
    options.convertedBytesPerLine = c.stride;
    run.status = host::save(filter(), kMemoryName, saveSource(), c.bits, c.formatCode, &run.log, options);
    run.file = fromMemory();
    return run;
}

::testing::AssertionResult fetchedOnceEach(const host::SaveLog& log, int32_t height, bool bottomUp) {
    // With height 3, a bottom-up save must ask for rows 2, 1, 0 and any other for 0, 1, 2. A save
    // that stopped early passes with fewer fetches, as long as they began in that order.
    for (size_t i = 0; i < log.fetchIndexes.size(); ++i) {
        int32_t want = bottomUp ? height - 1 - static_cast<int32_t>(i) : static_cast<int32_t>(i);
        if (log.fetchIndexes[i] != want)
            return ::testing::AssertionFailure() << "fetch " << i << " asked for row " << log.fetchIndexes[i];
    }
    // However the save ends, the one prepared copy must be released exactly once.
    if (log.prepareCalls != 1 || log.releaseCalls != 1)
        return ::testing::AssertionFailure() << log.prepareCalls << " prepares, " << log.releaseCalls << " releases";
    return ::testing::AssertionSuccess();
}

class SaveFaultSweep : public KernelClean, public ::testing::WithParamInterface<SaveCase> {
protected:
    void SetUp() override {
        KernelClean::SetUp();
        clean_ = saveOnce(GetParam());
        // Read straight after the clean save, this count sets how far the allocation sweep runs.
        cleanAllocations_ = kernelTestAllocationCount();
        ASSERT_EQ(clean_.status, FLT_SUCCESS);
        // More than the 40 bytes of a fixed X10 header, so the write sweep has more than that
        // header to cut.
        ASSERT_GT(clean_.file.size(), 40u);
    }
    void TearDown() override {
        forgetMemoryFile();
        KernelClean::TearDown();
    }
    bool bottomUp() const { return GetParam().rowOrder == FLT_ROW_ORDER_BOTTOM_UP; }

    SaveRun clean_;
    int32_t cleanAllocations_ = 0;
};

// The first allocation, the header's scratch, ends the save with -1; the
// later one, the row writer's block, only gathers the writes: without it
// the save writes row by row, the same file.
TEST_P(SaveFaultSweep, EveryFailedAllocationGivesNoMemoryOrTheSameFile) {
    ASSERT_GT(cleanAllocations_, 0);
    for (int32_t n = 1; n <= cleanAllocations_; ++n) {
        kernelTestReset();
        kernelTestFailAllocation(n);
        SaveRun run = saveOnce(GetParam());
        EXPECT_EQ(kernelTestRefusedAllocations(), 1) << "allocation " << n;
        if (n == 1) {
            EXPECT_EQ(run.status, FLT_ERR_NO_MEMORY);
        } else {
            EXPECT_EQ(run.status, FLT_SUCCESS) << "allocation " << n;
            EXPECT_EQ(run.file, clean_.file) << "allocation " << n;
        }
        EXPECT_TRUE(fetchedOnceEach(run.log, 3, bottomUp())) << "allocation " << n;
        EXPECT_TRUE(nothingLive());
    }
}

TEST_P(SaveFaultSweep, EveryWriteCutGivesFileWriteAndAPrefixOfTheFile) {
    for (size_t k = 0; k < clean_.file.size(); ++k) {
        kernelTestReset();
        kernelTestLimitWrites(static_cast<int64_t>(k));
        SaveRun run = saveOnce(GetParam());
        ASSERT_EQ(run.status, FLT_ERR_FILE_WRITE) << "cut at " << k;
        // A cut at k must leave exactly the first k bytes of the clean file. This holds only while
        // the writer goes from front to back and does not return to patch the header afterwards.
        ASSERT_EQ(run.file, Bytes(clean_.file.begin(), clean_.file.begin() + static_cast<std::ptrdiff_t>(k)))
            << "cut at " << k;
        ASSERT_TRUE(fetchedOnceEach(run.log, 3, bottomUp())) << "cut at " << k;
        ASSERT_TRUE(nothingLive());
    }
    kernelTestReset();
    // The boundary case: a limit equal to the file's size must be enough, which also shows that no
    // byte is written twice.
    kernelTestLimitWrites(static_cast<int64_t>(clean_.file.size()));
    SaveRun whole = saveOnce(GetParam());
    EXPECT_EQ(whole.status, FLT_SUCCESS);
    EXPECT_EQ(whole.file, clean_.file);
}

INSTANTIATE_TEST_SUITE_P(Targets, SaveFaultSweep, ::testing::ValuesIn(saveCases()),
                         [](const ::testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

}  // namespace
