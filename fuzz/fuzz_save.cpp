// Fuzz target: the save (fltSave) with fuzzed request fields and host
// behaviour: source and target depth, format code, rowOrder, flag word,
// prepare and fetch results, and the converted bitmap's width, height and
// bytesPerLine. The host keeps its side of the contract: a row buffer of
// exactly bytesPerLine bytes and a palette of 256 colours, both allocated
// to size so that any read past them is a sanitizer finding.
//
// Each input is saved twice into an in-memory file: once without faults,
// checked against the file layout (header fields, colormap, every row as
// fetched, the old bytes beyond it kept), the callback protocol and the
// flag word; then, when the input asks for it, with a write limit or a
// failed allocation, which must give -5 or -1 and a prefix of the clean
// file, or else the clean outcome exactly.

#include <algorithm>
#include <cstring>

#include "fuzz_support.h"

namespace {

struct Settings {
    int32_t sourceBits = 8, targetBits = 8, formatCode = FLT_FORMAT_X11, rowOrder = 0;
    int32_t sourceWidth = 0, sourceHeight = 0;
    int32_t convWidth = 0, convHeight = 0, convStride = 0;
    int32_t prepareResult = 1;
    int32_t fetchStopCall = -1, fetchStopResult = 1;
    uint32_t flags = 0;
    bool nullPalette = false;
    uint32_t priorBytes = 0;
    int64_t writeLimit = -1;
    int32_t failAllocation = 0;
    std::vector<uint8_t> colours;  // 1024 bytes of palette
    std::vector<uint8_t> fill;     // row contents
};

template <typename T, size_t N>
T pick(const T (&table)[N], uint8_t b) {
    return table[b % N];
}

Settings readSettings(const uint8_t* data, size_t size) {
    static const int32_t depths[] = {1, 4, 8, 16, 24, 32, 1, 8, 24, 2, 12, 0};
    static const int32_t codes[] = {FLT_FORMAT_X11, FLT_FORMAT_X10, FLT_FORMAT_X10_ALT, FLT_FORMAT_X11, 134, 0};
    static const int32_t orders[] = {0, 1, FLT_ROW_ORDER_BOTTOM_UP, 3};
    static const int32_t prepareResults[] = {1, 1, 1, 1, 1, 2, 3, 0, -1, -9, -100};
    static const int32_t fetchResults[] = {0, 2, -5, -1, 7, -100};
    fuzz::Reader in(data, size);
    Settings s;
    s.sourceBits = pick(depths, in.u8());
    s.targetBits = pick(depths, in.u8());
    s.formatCode = pick(codes, in.u8());
    s.rowOrder = pick(orders, in.u8());
    s.prepareResult = pick(prepareResults, in.u8());
    uint8_t stop = in.u8();
    s.fetchStopCall = stop < 64 ? stop : -1;
    s.fetchStopResult = pick(fetchResults, in.u8());
    uint8_t height = in.u8();
    s.sourceHeight = height & 0x80 ? -static_cast<int32_t>(height & 7) : height % 48;
    s.sourceWidth = in.u16();
    uint8_t widthMode = in.u8();
    uint32_t width = in.u32();
    s.convWidth = static_cast<int32_t>(widthMode % 4 == 0 ? width : width & 0xFFFF);
    s.convHeight = static_cast<int16_t>(in.u16());
    s.convStride = in.u16() % 4097;
    s.flags = in.u32();
    uint8_t misc = in.u8();
    s.nullPalette = misc & 1;
    s.priorBytes = (misc >> 1) & 1 ? in.u16() % 5000 : 0;
    uint8_t fault = in.u8();
    if (fault % 4 == 1) s.writeLimit = in.u16() % 6000;
    if (fault % 4 == 2) s.failAllocation = 1 + (fault >> 2) % 2;
    size_t n = in.restSize() < 1024 ? in.restSize() : 1024;
    s.colours.assign(1024, 0);
    std::memcpy(s.colours.data(), in.rest(), n);
    s.fill.assign(in.rest() + n, in.rest() + in.restSize());
    return s;
}

struct Run {
    const Settings* s = nullptr;
    HostBitmap source;
    HostBitmap* converted = nullptr;
    uint8_t* rowBuffer = nullptr;
    HostPalette* palette = nullptr;
    int32_t prepareCalls = 0, releaseCalls = 0, fetchCalls = 0;
    std::vector<int32_t> fetched;  // indexes of rows handed out with result 1
    uint32_t flagsAtPrepareExit = 0;
};

const uint32_t kPrepareFlag = 0x20000, kReleaseFlag = 0x40000;

uint8_t rowByte(const Settings& s, int32_t index, int32_t j) {
    uint32_t k = static_cast<uint32_t>(index) * 131u + static_cast<uint32_t>(j);
    uint8_t base = s.fill.empty() ? static_cast<uint8_t>(k * 7) : s.fill[k % s.fill.size()];
    return static_cast<uint8_t>(base ^ index);
}

Run* runOf(HostBitmap* bitmap) {
    Run* run;
    std::memcpy(&run, bitmap->hostOwned1, sizeof run);
    return run;
}

int32_t XWD_CALL prepare(HostBitmap* bitmap, HostBitmap** converted, int32_t targetBits, uint32_t* flags,
                         uint8_t** rowBuffer, int32_t one, void* param1, void* param2, HostPalette** palette) {
    Run* run = static_cast<Run*>(param1);
    const Settings& s = *run->s;
    FUZZ_CHECK(bitmap == &run->source && param2 == &run->source && one == 1, "prepare arguments");
    FUZZ_CHECK(targetBits == s.targetBits, "target %d", targetBits);
    FUZZ_CHECK(*flags == (s.flags | FLT_SAVE_FLAG), "prepare flags 0x%x", *flags);
    ++run->prepareCalls;
    *flags |= kPrepareFlag;
    run->flagsAtPrepareExit = *flags;
    if (s.prepareResult < 1) return s.prepareResult;
    run->converted = new HostBitmap();
    run->converted->width = s.convWidth;
    run->converted->height = s.convHeight;
    run->converted->bitsPerPixel = targetBits;
    run->converted->bytesPerLine = s.convStride;
    run->rowBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(s.convStride)));
    if (!s.nullPalette) {
        run->palette = new HostPalette();
        std::memcpy(run->palette->colors, s.colours.data(), sizeof run->palette->colors);
    }
    *converted = run->converted;
    *rowBuffer = run->rowBuffer;
    *palette = run->palette;
    return s.prepareResult;
}

int32_t XWD_CALL release(HostBitmap* bitmap, HostBitmap** converted, uint32_t* flags, uint8_t** rowBuffer,
                         HostPalette** palette) {
    Run* run = runOf(bitmap);
    FUZZ_CHECK(bitmap == &run->source, "release bitmap");
    FUZZ_CHECK(*converted == run->converted && *rowBuffer == run->rowBuffer && *palette == run->palette,
               "release got other pointers than prepare handed out");
    ++run->releaseCalls;
    *flags |= kReleaseFlag;
    delete run->converted;
    std::free(run->rowBuffer);
    delete run->palette;
    run->converted = nullptr;
    run->rowBuffer = nullptr;
    run->palette = nullptr;
    return 0;  // ignored by the filter
}

int32_t XWD_CALL fetch(HostBitmap* bitmap, HostBitmap* converted, uint8_t* rowBuffer, int32_t index, int32_t one,
                       uint32_t flags, void* param1, void* param2, HostPalette* palette) {
    Run* run = static_cast<Run*>(param1);
    const Settings& s = *run->s;
    FUZZ_CHECK(bitmap == &run->source && param2 == &run->source && one == 1, "fetch arguments");
    FUZZ_CHECK(converted == run->converted && rowBuffer == run->rowBuffer && palette == run->palette,
               "fetch got other pointers than prepare handed out");
    FUZZ_CHECK(flags & FLT_SAVE_FLAG, "fetch flags 0x%x", flags);
    int32_t call = run->fetchCalls++;
    int32_t h = s.sourceHeight;
    int32_t want = s.rowOrder == FLT_ROW_ORDER_BOTTOM_UP ? h - 1 - call : call;
    FUZZ_CHECK(call < h && index == want, "fetch %d asked for row %d, want %d", call, index, want);
    if (call == s.fetchStopCall && s.fetchStopResult != 1) {
        // What the buffer holds after a result other than 1 is no row: the
        // filter must not store it.
        std::memset(rowBuffer, 0xAB, static_cast<size_t>(s.convStride));
        return s.fetchStopResult;
    }
    for (int32_t j = 0; j < s.convStride; ++j) rowBuffer[j] = rowByte(s, index, j);
    run->fetched.push_back(index);
    return 1;
}

struct Outcome {
    int32_t status = 0;
    int32_t refused = 0;
    uint32_t flagsAfter = 0;
    std::vector<uint8_t> file;
    Run run;
};

std::vector<uint8_t> priorContent(const Settings& s) { return std::vector<uint8_t>(s.priorBytes, 0xEE); }

void saveOnce(const Settings& s, bool withFaults, Outcome* out) {
    const std::u16string& name = fuzz::memoryName("save.xwd");
    std::vector<uint8_t> prior = priorContent(s);
    static const uint8_t empty = 0;
    kernelTestReset();
    kernelTestRegisterMemoryFile(fuzz::units(name), prior.empty() ? &empty : prior.data(),
                                 static_cast<uint32_t>(prior.size()));
    Run& run = out->run;
    run.s = &s;
    run.source = host::bitmapRecord(s.sourceWidth, s.sourceHeight, s.sourceBits,
                                    host::paddedRowBytes(s.sourceWidth, s.sourceBits > 0 ? s.sourceBits : 1));
    run.source.rowOrder = s.rowOrder;
    Run* self = &run;
    std::memcpy(run.source.hostOwned1, &self, sizeof self);

    FilterSaveRequest request = host::saveRequest(fuzz::units(name), &run.source, s.targetBits, s.formatCode,
                                                  host::SaveCallbacks{prepare, release, fetch}, &run, &run.source);
    request.flags = s.flags;
    if (withFaults) {
        if (s.writeLimit >= 0) kernelTestLimitWrites(s.writeLimit);
        if (s.failAllocation) kernelTestFailAllocation(s.failAllocation);
    }
    out->status = fuzz::filter().save(&request);
    out->refused = kernelTestRefusedAllocations();
    out->flagsAfter = request.flags;
    kernelTestReset();
    out->file = fuzz::readMemoryFile(name);
    FUZZ_CHECK(run.releaseCalls == run.prepareCalls && run.prepareCalls <= 1, "prepare %d, release %d",
               run.prepareCalls, run.releaseCalls);
    fuzz::checkKernelClean("save");
}

bool isSupported(int32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool isX10(int32_t code) { return code == FLT_FORMAT_X10 || code == FLT_FORMAT_X10_ALT; }

// The status the request's own fields give before any callback, or 0.
int32_t requestStatus(const Settings& s) {
    if (!isSupported(s.sourceBits)) return FLT_ERR_BITS_PER_PIXEL;
    if (isX10(s.formatCode))
        return s.targetBits == 1 || s.targetBits == 4 || s.targetBits == 8 ? 0 : FLT_ERR_BITS_PER_PIXEL;
    if (s.formatCode == FLT_FORMAT_X11) return isSupported(s.targetBits) ? 0 : FLT_ERR_BITS_PER_PIXEL;
    return FLT_ERR_SAVE_FORMAT;
}

struct FileShape {
    uint32_t headerBytes, entryBytes, entries, dataOffset;
    uint32_t rowBytes;  // of each stored row
    uint64_t written;   // bytes the save writes from offset 0
};

// A stored row: the length the layout gives (w * 4 at X11 depth 32, the
// bits padded to 32 in X10 files and for X11 strides past 4 bytes a pixel
// plus 8, else the stride), the host's row cut to
// it or zero-padded when only the padding to 32 bits is missing; host rows
// shorter still are stored as they are.
uint32_t storedRowBytes(const Settings& s) {
    uint32_t stride = static_cast<uint32_t>(s.convStride);
    uint64_t width = static_cast<uint32_t>(s.convWidth);
    uint64_t layout = stride;
    if (isX10(s.formatCode)) layout = (width * static_cast<uint32_t>(s.targetBits) + 31) / 32 * 4;
    else if (s.targetBits == 32) layout = width * 4;
    else if (stride > 4 * width + 8) layout = (width * static_cast<uint32_t>(s.targetBits) + 31) / 32 * 4;
    return layout <= stride || layout - stride < 4 ? static_cast<uint32_t>(layout) : stride;
}

// Colormap entries of a file: 2^t at palette depths; true-colour X11 files
// carry their visual's table, one entry per value of the widest channel.
uint32_t colormapEntries(const Settings& s) {
    if (s.targetBits <= 8) return 1u << s.targetBits;
    return s.targetBits == 16 ? 64 : 256;
}

FileShape shapeOf(const Settings& s, size_t rows) {
    FileShape f;
    bool x10 = isX10(s.formatCode);
    f.headerBytes = x10 ? 40 : 101;  // X11: the header, then an empty window name
    f.entryBytes = x10 ? 8 : 12;
    f.entries = colormapEntries(s);
    f.dataOffset = f.headerBytes + f.entries * f.entryBytes;
    f.rowBytes = storedRowBytes(s);
    f.written = f.dataOffset + static_cast<uint64_t>(rows) * f.rowBytes;
    return f;
}

void checkHeader(const Settings& s, const std::vector<uint8_t>& file) {
    const uint8_t* h = file.data();
    uint32_t t = static_cast<uint32_t>(s.targetBits);
    if (isX10(s.formatCode)) {
        FUZZ_CHECK(fuzz::be32(h) == 40 && fuzz::be32(h + 4) == 6 && fuzz::be32(h + 12) == t &&
                       fuzz::be32(h + 16) == 1,
                   "X10 header fields");
        FUZZ_CHECK(fuzz::be32(h + 20) == static_cast<uint32_t>(s.convWidth) &&
                       fuzz::be32(h + 24) == static_cast<uint32_t>(s.convHeight),
                   "X10 size");
        FUZZ_CHECK(fuzz::be16(h + 28) == (static_cast<uint32_t>(s.convWidth) & 0xFFFF), "X10 window width");
        FUZZ_CHECK(fuzz::be16(h + 38) == (1u << t), "X10 window_ncolors");
        return;
    }
    uint32_t depth = t == 32 ? 24 : t;  // 32-bit pixels hold 24 bits of colour
    FUZZ_CHECK(fuzz::be32(h) == 101 && fuzz::be32(h + 4) == 7 && fuzz::be32(h + 8) == 2 &&
                   fuzz::be32(h + 12) == depth && fuzz::be32(h + 44) == t && h[100] == 0,
               "X11 header fields");
    FUZZ_CHECK(fuzz::be32(h + 16) == static_cast<uint32_t>(s.convWidth) &&
                   fuzz::be32(h + 20) == static_cast<uint32_t>(s.convHeight),
               "X11 size");
    uint32_t bpl = t == 32 ? static_cast<uint32_t>(s.convWidth) * 4 : storedRowBytes(s);
    FUZZ_CHECK(fuzz::be32(h + 48) == bpl, "bytes_per_line %u, want %u", fuzz::be32(h + 48), bpl);
    FUZZ_CHECK(fuzz::be32(h + 76) == colormapEntries(s), "ncolors");
    uint32_t pad = fuzz::be32(h + 40);
    FUZZ_CHECK(pad == 8 || pad == 16 || pad == 32, "bitmap_pad %u", pad);
}

// The palette's entries; a true-colour table does not depend on the request
// (the save tests hold it against an X server's dump).
void checkColormap(const Settings& s, const FileShape& f, const std::vector<uint8_t>& file) {
    if (s.targetBits > 8) return;
    for (uint32_t i = 0; i < f.entries; ++i) {
        const uint8_t* e = file.data() + f.headerBytes + i * f.entryBytes;
        const uint8_t* c = s.nullPalette ? nullptr : s.colours.data() + 4 * i;  // blue, green, red, x
        uint8_t red = c ? c[2] : 0, green = c ? c[1] : 0, blue = c ? c[0] : 0;
        if (f.entryBytes == 12) {
            // Big-endian: the index, then each component c * 257.
            uint8_t want[12] = {0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), red, red,
                                green, green, blue, blue, 7, 0};
            FUZZ_CHECK(std::memcmp(e, want, 12) == 0, "X11 colormap entry %u", i);
        } else {
            uint8_t want[8] = {static_cast<uint8_t>(i + 1), static_cast<uint8_t>((i + 1) >> 8), red, 0, green, 0,
                               blue, 0};
            FUZZ_CHECK(std::memcmp(e, want, 8) == 0, "X10 colormap entry %u", i);
        }
    }
}

// The clean run, against the request's own rules and the file layout.
void checkClean(const Settings& s, const Outcome& o) {
    const Run& run = o.run;
    int32_t early = requestStatus(s);
    FUZZ_CHECK(o.refused == 0, "refused allocation without a fault");
    if (early) {
        FUZZ_CHECK(o.status == early, "status %d, want %d", o.status, early);
        FUZZ_CHECK(run.prepareCalls == 0, "prepare called on a refused request");
        uint32_t flags = isSupported(s.sourceBits) ? s.flags | FLT_SAVE_FLAG : s.flags;
        FUZZ_CHECK(o.flagsAfter == flags, "flags 0x%x after refusal", o.flagsAfter);
        return;
    }
    FUZZ_CHECK(run.prepareCalls == 1, "prepare not called");
    uint32_t afterPrepare = s.flags | FLT_SAVE_FLAG | kPrepareFlag;
    if (s.prepareResult < 1) {
        FUZZ_CHECK(o.status == s.prepareResult && run.fetchCalls == 0, "prepare failure: status %d", o.status);
        FUZZ_CHECK(o.flagsAfter == afterPrepare, "flags 0x%x after a failed prepare", o.flagsAfter);
        return;
    }
    int32_t h = s.sourceHeight > 0 ? s.sourceHeight : 0;
    bool stops = s.fetchStopResult != 1 && s.fetchStopCall >= 0 && s.fetchStopCall < h;
    int32_t wantStatus = stops && s.fetchStopResult < 1 ? s.fetchStopResult : FLT_SUCCESS;
    FUZZ_CHECK(o.status == wantStatus, "status %d, want %d", o.status, wantStatus);
    FUZZ_CHECK(run.fetchCalls == (stops ? s.fetchStopCall + 1 : h), "%d fetches", run.fetchCalls);
    uint32_t wantFlags = o.status == FLT_SUCCESS ? afterPrepare | kReleaseFlag : afterPrepare;
    FUZZ_CHECK(o.flagsAfter == wantFlags, "flags 0x%x, want 0x%x", o.flagsAfter, wantFlags);

    FileShape f = shapeOf(s, run.fetched.size());
    uint64_t wantSize = f.written > s.priorBytes ? f.written : s.priorBytes;
    FUZZ_CHECK(o.file.size() == wantSize, "file of %zu bytes, want %llu", o.file.size(),
               static_cast<unsigned long long>(wantSize));
    checkHeader(s, o.file);
    checkColormap(s, f, o.file);
    for (size_t r = 0; r < run.fetched.size(); ++r)
        for (uint32_t j = 0; j < f.rowBytes; ++j)
            FUZZ_CHECK(o.file[f.dataOffset + r * f.rowBytes + j] ==
                           (j < static_cast<uint32_t>(s.convStride) ? rowByte(s, run.fetched[r], static_cast<int32_t>(j)) : 0),
                       "row %zu byte %u", r, j);
    for (size_t i = f.written; i < o.file.size(); ++i) FUZZ_CHECK(o.file[i] == 0xEE, "old byte %zu lost", i);
}

// The faulted run: -1 or -5 with a prefix of the clean file, or the clean
// outcome when the fault was never reached.
void checkFaulted(const Settings& s, const Outcome& clean, const Outcome& o) {
    bool wrote = requestStatus(s) == 0 && s.prepareResult >= 1;
    uint64_t written = wrote ? shapeOf(s, clean.run.fetched.size()).written : 0;
    // The first allocation of a save that gets as far as writing (the
    // header's scratch) fails it. A later one (the row writer's block, for
    // some shapes) only gathers writes: without it the save writes row by
    // row, and the outcome is the clean one.
    bool writeHit = s.writeLimit >= 0 && static_cast<uint64_t>(s.writeLimit) < written;
    if (s.failAllocation == 1 && wrote) {
        FUZZ_CHECK(o.status == FLT_ERR_NO_MEMORY && o.refused == 1, "failed allocation gave %d", o.status);
        return;
    }
    if (writeHit) {
        FUZZ_CHECK(o.status == FLT_ERR_FILE_WRITE, "cut after %lld of %llu bytes gave %d",
                   static_cast<long long>(s.writeLimit), static_cast<unsigned long long>(written), o.status);
        size_t cut = static_cast<size_t>(s.writeLimit);
        FUZZ_CHECK(o.file.size() >= cut && clean.file.size() >= cut &&
                       std::equal(o.file.begin(), o.file.begin() + static_cast<std::ptrdiff_t>(cut), clean.file.begin()),
                   "cut file is no prefix of the whole one");
        FUZZ_CHECK(o.run.fetched.size() <= clean.run.fetched.size(), "more rows than the clean save");
        return;
    }
    FUZZ_CHECK(o.status == clean.status && o.file == clean.file && o.run.fetched == clean.run.fetched &&
                   o.flagsAfter == clean.flagsAfter,
               "fault not reached or only the write block refused (%d), yet status %d differs from %d", o.refused,
               o.status, clean.status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Settings s = readSettings(data, size);
    Outcome clean;
    saveOnce(s, false, &clean);
    checkClean(s, clean);
    if (s.writeLimit >= 0 || s.failAllocation) {
        Outcome faulted;
        saveOnce(s, true, &faulted);
        checkFaulted(s, clean, faulted);
    }
    return 0;
}
