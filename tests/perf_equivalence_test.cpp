// The row-normalisation and plane-combining tools against plain reference
// versions written bit by bit, on many random rows: every length from 0
// up past a few vector widths, start addresses off any alignment, and for
// the plane combiner every plane count 0..32 and 255 with packed rows
// shorter than, equal to and longer than what the planes fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel_testing.h"
#include "rowops/rowops.h"
#include "test_support.h"
#include "xwdtools.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t referenceReverseByte(uint8_t v) {
    uint8_t r = 0;
    for (int b = 0; b < 8; ++b)
        if (v & (1u << b)) r |= static_cast<uint8_t>(0x80u >> b);
    return r;
}

void referenceReverseRun(uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i + 1 < n - i; ++i) std::swap(p[i], p[n - 1 - i]);
}

void referenceReverseUnits(uint8_t* bytes, uint32_t length, uint32_t unit) {
    uint32_t whole = length - length % unit;
    for (uint32_t i = 0; i < whole; i += unit) referenceReverseRun(bytes + i, unit);
    if (whole < length) referenceReverseRun(bytes + whole, length - whole);
}

// Pixel k of the packed row is the planeCount-bit number whose bit p is bit
// k of plane p's row (bits taken leftmost first, bit 7 of byte 0 first);
// pixels are packed leftmost first, most significant bit first, until the
// packed row is full or the planes run out; the rest stays zero.
void referenceCombine(uint8_t* packed, uint8_t planeCount, int32_t packedLength, uint8_t** planeRows,
                      int32_t planeRowLength) {
    if (packedLength <= 0) return;
    for (int32_t i = 0; i < packedLength; ++i) packed[i] = 0;
    int64_t outBits = static_cast<int64_t>(packedLength) * 8;
    int64_t pixels = planeRowLength > 0 ? static_cast<int64_t>(planeRowLength) * 8 : 0;
    int64_t bit = 0;
    for (int64_t k = 0; k < pixels && bit < outBits; ++k) {
        for (int p = planeCount - 1; p >= 0 && bit < outBits; --p, ++bit) {
            int v = (planeRows[p][k / 8] >> (7 - k % 8)) & 1;
            if (v) packed[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
        }
    }
}

Bytes randomBytes(std::mt19937& rng, size_t n) {
    Bytes v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Lengths 0..99, then some long rows with odd tails.
std::vector<uint32_t> rowLengths() {
    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n < 100; ++n) lengths.push_back(n);
    for (uint32_t n : {255u, 256u, 1021u, 4096u, 4099u, 12289u}) lengths.push_back(n);
    return lengths;
}

// Runs `fast` and `reference` on the same random bytes at every length and
// at start offsets 0..15 inside a larger buffer, and checks that they agree
// and that no byte outside the row changed.
template <typename Fast, typename Reference>
void expectSameOnRows(const std::string& what, Fast fast, Reference reference) {
    std::mt19937 rng(20240611);
    for (uint32_t length : rowLengths()) {
        for (uint32_t offset = 0; offset < 16; ++offset) {
            Bytes original = randomBytes(rng, length + 32);
            Bytes got = original;
            Bytes want = original;
            fast(got.data() + offset, length);
            reference(want.data() + offset, length);
            ASSERT_EQ(got, want) << what << ", length " << length << ", offset " << offset;
        }
    }
}

TEST(PerfEquivalence, ReverseBitsMatchesBitByBit) {
    expectSameOnRows("reverse bits", xwdReverseBits, [](uint8_t* p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) p[i] = referenceReverseByte(p[i]);
    });
}

TEST(PerfEquivalence, SwapNibblesMatchesByteByByte) {
    expectSameOnRows("swap nibbles", xwdSwapNibbles, [](uint8_t* p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] >> 4) | (p[i] << 4));
    });
}

TEST(PerfEquivalence, ReverseUnitsMatchesForEveryUnitSize) {
    // 2 and 4 are bitmap units, 3 is a 24-bit pixel; the others take the
    // general path and must keep its partial-unit rule too.
    for (uint32_t unit = 1; unit <= 9; ++unit) {
        expectSameOnRows("reverse units of " + std::to_string(unit),
                         [unit](uint8_t* p, uint32_t n) { xwdReverseUnits(p, n, unit); },
                         [unit](uint8_t* p, uint32_t n) { referenceReverseUnits(p, n, unit); });
    }
}

TEST(PerfEquivalence, ReversePixelsLeavesTrailingBytes) {
    for (uint32_t pixel = 1; pixel <= 8; ++pixel) {
        expectSameOnRows("reverse pixels of " + std::to_string(pixel),
                         [pixel](uint8_t* p, uint32_t n) { xwdReversePixels(p, n, pixel); },
                         [pixel](uint8_t* p, uint32_t n) { referenceReverseUnits(p, n - n % pixel, pixel); });
    }
}

// One plane-combining case: a packed row with guard bytes after it, and
// plane rows of exactly planeRowLength bytes.
void expectCombineMatches(std::mt19937& rng, int planeCount, int32_t planeRowLength, int32_t packedLength) {
    std::vector<Bytes> planes;
    std::vector<uint8_t*> rows;
    for (int p = 0; p < planeCount; ++p) planes.push_back(randomBytes(rng, planeRowLength > 0 ? planeRowLength : 1));
    for (Bytes& plane : planes) rows.push_back(plane.data());
    uint8_t* rowPointers = nullptr;
    uint8_t** planeRows = rows.empty() ? &rowPointers : rows.data();
    size_t room = static_cast<size_t>(packedLength > 0 ? packedLength : 0) + 8;
    Bytes got = randomBytes(rng, room);
    Bytes want = got;
    int32_t status = xwdCombinePlanes(got.data(), static_cast<uint8_t>(planeCount), packedLength, planeRows,
                                      planeRowLength);
    referenceCombine(want.data(), static_cast<uint8_t>(planeCount), packedLength, planeRows, planeRowLength);
    ASSERT_EQ(status, FLT_SUCCESS);
    ASSERT_EQ(got, want) << planeCount << " planes, plane rows of " << planeRowLength << ", packed row of "
                         << packedLength;
}

TEST(PerfEquivalence, CombinePlanesMatchesBitByBitForEveryPlaneCount) {
    std::mt19937 rng(7);
    std::vector<int> counts;
    for (int p = 0; p <= 32; ++p) counts.push_back(p);
    counts.push_back(255);
    for (int planes : counts) {
        for (int32_t planeRowLength : {0, 1, 2, 3, 5, 15, 16, 17, 31, 32, 33, 47, 64, 100}) {
            // What the planes fill exactly, a byte and a column less, and more.
            int32_t fill = planeRowLength * planes;
            for (int32_t packedLength : {fill, fill - 1, fill - planes, fill - planes + 1, fill + 1, fill + 13,
                                         fill / 2 + 1, 1, 0, -4}) {
                expectCombineMatches(rng, planes, planeRowLength, packedLength);
            }
        }
    }
}

TEST(PerfEquivalence, CombinePlanesMatchesOnRandomShapes) {
    std::mt19937 rng(99);
    for (int trial = 0; trial < 400; ++trial) {
        int planes = static_cast<int>(rng() % 33);
        int32_t planeRowLength = static_cast<int32_t>(rng() % 300);
        int32_t packedLength = static_cast<int32_t>(rng() % (planeRowLength * (planes + 1) + 20));
        expectCombineMatches(rng, planes, planeRowLength, packedLength);
    }
}

TEST(PerfEquivalence, CombinePlanesRefusesNullBuffers) {
    uint8_t packed[4] = {1, 2, 3, 4};
    uint8_t plane[1] = {0xFF};
    uint8_t* rows[1] = {plane};
    EXPECT_EQ(xwdCombinePlanes(nullptr, 1, 4, rows, 1), FLT_ERR_NULL_BUFFER);
    EXPECT_EQ(xwdCombinePlanes(packed, 1, 4, nullptr, 1), FLT_ERR_NULL_BUFFER);
    EXPECT_EQ(packed[0], 1);
}

// ---- Every row-kernel tier --------------------------------------------------
//
// Each tier's table (scalar, SSE2, SSSE3, AVX2, GFNI, as far as this machine has
// them) against the bit-by-bit versions, whichever tier the process chose.

class RowOpsTier : public ::testing::TestWithParam<int> {};

TEST_P(RowOpsTier, ByteKernelsMatchTheReference) {
    const XwdRowOps* ops = xwdRowOpsForTier(GetParam());
    if (!ops) GTEST_SKIP() << "this machine or build has no tier " << GetParam();
    expectSameOnRows(std::string(ops->name) + " reverse bits", ops->reverseBits, [](uint8_t* p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) p[i] = referenceReverseByte(p[i]);
    });
    expectSameOnRows(std::string(ops->name) + " swap nibbles", ops->swapNibbles, [](uint8_t* p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] >> 4) | (p[i] << 4));
    });
    for (uint32_t unit = 1; unit <= 9; ++unit) {
        expectSameOnRows(std::string(ops->name) + " reverse units of " + std::to_string(unit),
                         [ops, unit](uint8_t* p, uint32_t n) { ops->reverseUnits(p, n - n % unit, unit); },
                         [unit](uint8_t* p, uint32_t n) { referenceReverseUnits(p, n - n % unit, unit); });
    }
}

// Columns [first, end) of random plane rows, written from out, against
// the same columns of the bit-by-bit packed row; guard bytes after them
// must stay. LSBFirst plane bytes (leftmost pixel in bit 0) must give what
// their bit-reversed MSBFirst twins give.
TEST_P(RowOpsTier, CombineColumnsMatchesTheReference) {
    const XwdRowOps* ops = xwdRowOpsForTier(GetParam());
    if (!ops) GTEST_SKIP() << "this machine or build has no tier " << GetParam();
    std::mt19937 rng(31);
    std::vector<int> counts;
    for (int p = 1; p <= 33; ++p) counts.push_back(p);
    counts.push_back(255);
    for (int planes : counts) {
        for (uint32_t columns : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 100u}) {
            std::vector<Bytes> rows;
            std::vector<uint8_t*> pointers;
            for (int p = 0; p < planes; ++p) rows.push_back(randomBytes(rng, columns));
            for (Bytes& r : rows) pointers.push_back(r.data());
            int32_t fill = static_cast<int32_t>(columns) * planes;
            Bytes want(static_cast<size_t>(fill));
            referenceCombine(want.data(), static_cast<uint8_t>(planes), fill, pointers.data(),
                             static_cast<int32_t>(columns));
            std::vector<Bytes> lsbRows = rows;
            std::vector<uint8_t*> lsbPointers;
            for (Bytes& r : lsbRows) {
                for (uint8_t& b : r) b = referenceReverseByte(b);
                lsbPointers.push_back(r.data());
            }
            for (bool lsbFirst : {false, true}) {
                for (uint32_t first : {0u, 1u, 3u}) {
                    if (first >= columns) continue;
                    size_t bytes = static_cast<size_t>(columns - first) * static_cast<size_t>(planes);
                    Bytes got = randomBytes(rng, bytes + 8);
                    Bytes guard(got.end() - 8, got.end());
                    ops->combineColumns(got.data(), static_cast<uint32_t>(planes),
                                        lsbFirst ? lsbPointers.data() : pointers.data(), first, columns, lsbFirst);
                    ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(bytes),
                                           want.begin() + static_cast<std::ptrdiff_t>(first) * planes))
                        << ops->name << ": " << planes << " planes, columns " << first << " to " << columns
                        << (lsbFirst ? ", LSBFirst" : ", MSBFirst");
                    ASSERT_TRUE(std::equal(guard.begin(), guard.end(), got.end() - 8))
                        << ops->name << ": past the end";
                }
            }
        }
    }
}

const char* const kTierNames[] = {"scalar", "sse2", "ssse3", "avx2", "gfni"};

std::string tierName(const ::testing::TestParamInfo<int>& info) { return kTierNames[info.param]; }

INSTANTIATE_TEST_SUITE_P(Tiers, RowOpsTier,
                         ::testing::Values(XWD_ROWOPS_SCALAR, XWD_ROWOPS_SSE2, XWD_ROWOPS_SSSE3, XWD_ROWOPS_AVX2,
                                           XWD_ROWOPS_GFNI),
                         tierName);

// XWD_ROWOPS picks the tier; one the processor lacks, or none, gives the
// best there is.
TEST(RowOpsDispatch, TheProcessRunsTheTierAskedForOrTheBestThereIs) {
    const char* asked = std::getenv("XWD_ROWOPS");
    int best = XWD_ROWOPS_SCALAR;
    for (int tier = 0; tier < XWD_ROWOPS_TIERS; ++tier)
        if (xwdRowOpsForTier(tier)) best = tier;
    int want = best;
    for (int tier = 0; asked && tier < XWD_ROWOPS_TIERS; ++tier)
        if (std::strcmp(asked, kTierNames[tier]) == 0 && tier < best) want = tier;
    while (!xwdRowOpsForTier(want)) --want;
    ASSERT_NE(xwdRowOps(), nullptr);
    EXPECT_STREQ(xwdRowOps()->name, kTierNames[want]);
    EXPECT_NE(xwdRowOpsForTier(XWD_ROWOPS_SCALAR), nullptr);
    EXPECT_EQ(xwdRowOpsForTier(-1), nullptr);
    EXPECT_EQ(xwdRowOpsForTier(XWD_ROWOPS_TIERS), nullptr);
}

// The kernel keeps read windows for files on disk, which a write must not
// leave stale; what a caller sees must be what a plain file gives. A random run of seeks,
// reads and writes of every size (within a window, across windows, larger
// than one, past the end) on one handle is mirrored on a byte vector.
TEST(PerfEquivalence, KernelFileReadsAndWritesLikeAPlainFile) {
    std::string path = xwdtest::tempPath("kernel-buffers.bin");
    std::remove(path.c_str());
    std::u16string name = xwdtest::wide(path);
    KernelFile file = kernelOpen(reinterpret_cast<const uint16_t*>(name.c_str()), KERNEL_OPEN_SAVE_FLAGS,
                                 KERNEL_OPEN_SAVE_MODE);
    ASSERT_NE(file, -1);
    std::mt19937 rng(5);
    Bytes model;
    size_t position = 0;
    for (int step = 0; step < 3000; ++step) {
        uint32_t kind = rng() % 8;
        uint32_t size = rng() % 4 == 0 ? rng() % 80000 : rng() % 600;
        if (kind < 2) {
            position = rng() % (model.size() + 2000);
            ASSERT_EQ(kernelSeek(file, static_cast<uint32_t>(position), 0), 0);
        } else if (kind < 5) {
            Bytes data = randomBytes(rng, size + 1);  // never an empty (null) buffer
            ASSERT_EQ(kernelWrite(file, data.data(), size), static_cast<int32_t>(size)) << "step " << step;
            if (model.size() < position + size) model.resize(position + size, 0);
            std::copy(data.begin(), data.end() - 1, model.begin() + static_cast<std::ptrdiff_t>(position));
            position += size;
        } else {
            Bytes got(size + 1, 0xEE);
            size_t available = position < model.size() ? model.size() - position : 0;
            size_t want = size < available ? size : available;
            ASSERT_EQ(kernelRead(file, got.data(), size), static_cast<int32_t>(want)) << "step " << step;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want),
                                   model.begin() + static_cast<std::ptrdiff_t>(position)))
                << "step " << step;
            position += want;
        }
    }
    kernelClose(file);
    EXPECT_EQ(xwdtest::readFile(path), model);
}

// ---- The kernel's file table ------------------------------------------------
//
// Handles index a table that grows in chunks of slots and is read without a
// lock. Each worker opens more in-memory files than one chunk holds, so the
// table grows while other workers read through their own handles; every
// handle must read its own file, a closed one must read nothing, and the
// table must hand closed slots out again.

std::u16string memoryFileName(int worker, int file) {
    return xwdtest::wide("table-" + std::to_string(worker) + "-" + std::to_string(file) + ".bin");
}

const uint16_t* rawName(const std::u16string& name) { return reinterpret_cast<const uint16_t*>(name.c_str()); }

// Opens `files` memory files, checks each reads back its own bytes (also
// after the others opened) and closes them in an interleaved order.
// Returns the number of failed checks.
int exerciseHandles(int worker, int files) {
    int failures = 0;
    std::vector<KernelFile> handles;
    for (int i = 0; i < files; ++i) {
        std::u16string name = memoryFileName(worker, i);
        uint8_t bytes[3] = {static_cast<uint8_t>(worker), static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        kernelTestRegisterMemoryFile(rawName(name), bytes, sizeof bytes);
        handles.push_back(kernelOpen(rawName(name), KERNEL_OPEN_READ_FLAGS, KERNEL_OPEN_READ_MODE));
        if (handles.back() < 0) ++failures;
    }
    for (int i = 0; i < files; ++i) {
        uint8_t got[4] = {0, 0, 0, 0};
        if (kernelSeek(handles[i], 0, 0) != 0 || kernelRead(handles[i], got, sizeof got) != 3 ||
            got[0] != static_cast<uint8_t>(worker) || got[1] != static_cast<uint8_t>(i) ||
            got[2] != static_cast<uint8_t>(i >> 8))
            ++failures;
    }
    for (int pass = 0; pass < 2; ++pass)
        for (int i = pass; i < files; i += 2) kernelClose(handles[i]);
    for (int i = 0; i < files; ++i) kernelTestRegisterMemoryFile(rawName(memoryFileName(worker, i)), nullptr, 0);
    return failures;
}

KernelFile openMemoryFile(const std::u16string& name) {
    return kernelOpen(rawName(name), KERNEL_OPEN_READ_FLAGS, KERNEL_OPEN_READ_MODE);
}

TEST(KernelTable, HandlesStayTheirOwnWhileTheTableGrowsAcrossThreads) {
    std::u16string name = memoryFileName(99, 0);
    uint8_t byte = 7;
    kernelTestRegisterMemoryFile(rawName(name), &byte, 1);
    KernelFile lowest = openMemoryFile(name);  // the lowest free slot now
    kernelClose(lowest);

    const int kWorkers = 6;
    const int kFiles = 300;  // more than one chunk of slots each
    std::vector<int> failures(kWorkers, 0);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([w, &failures] { failures[w] = exerciseHandles(w, kFiles); });
    for (std::thread& t : workers) t.join();
    for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(failures[w], 0) << "worker " << w;

    // Every slot the workers took is free again, and a closed handle reads
    // and seeks nothing.
    KernelFile again = openMemoryFile(name);
    EXPECT_EQ(again, lowest);
    kernelClose(again);
    EXPECT_EQ(kernelRead(again, &byte, 1), -1);
    EXPECT_EQ(kernelSeek(again, 0, 0), -1);
    EXPECT_EQ(kernelRead(1000 * 256 + 3, &byte, 1), -1);  // in a chunk no file reached
    kernelTestRegisterMemoryFile(rawName(name), nullptr, 0);
}

}  // namespace
