// Unit tests of the stream deflated in pieces: it inflates to its input
// whatever its kind of bytes and its length against the pieces, its bytes
// do not depend on the number of threads, a photograph's pieces go without
// matches, and an output that refuses its bytes ends it. And of the walk
// that joins whole deflate streams (deflate_blocks.h).

#include "chunked_deflate.h"
#include "deflate_blocks.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include <random>
#include <vector>

namespace {

using xwdconv::ChunkedDeflate;

const xwdconv::DeflateSettings kSettings = {6};
const size_t kPiece = ChunkedDeflate::kPieceBytes;

std::vector<uint8_t> deflated(const std::vector<uint8_t>& input, int threads, int level = 6) {
    xwdconv::setDeflateThreads(threads);
    std::vector<uint8_t> out;
    ChunkedDeflate stream(xwdconv::DeflateSettings{level}, [&](const uint8_t* data, size_t size) {
        out.insert(out.end(), data, data + size);
        return true;
    });
    // Fed in uneven runs, as rows of a picture come.
    for (size_t at = 0; at < input.size(); at += 7919)
        EXPECT_TRUE(stream.add(input.data() + at, std::min<size_t>(7919, input.size() - at)));
    EXPECT_TRUE(stream.finish());
    return out;
}

std::vector<uint8_t> inflated(const std::vector<uint8_t>& stream, size_t expected) {
    std::vector<uint8_t> out(expected + 1);
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(size);
    return out;
}

// A 16 KiB block of noise, over and over: matches at a long distance.
std::vector<uint8_t> repeatedNoise(size_t size) {
    std::mt19937 random(3);
    std::vector<uint8_t> block(16384);
    for (uint8_t& b : block) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = block[i % block.size()];
    return out;
}

// Noise: libdeflate stores it (stored blocks).
std::vector<uint8_t> noise(size_t size) {
    std::mt19937 random(5);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

// What a filtered photograph looks like to deflate: small differences,
// mostly near zero, never repeating.
std::vector<uint8_t> photographLike(size_t size) {
    std::mt19937 random(7);
    std::geometric_distribution<int> spread(0.25);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) {
        int d = spread(random);
        b = static_cast<uint8_t>(random() & 1 ? d : -d);
    }
    return out;
}

// Lines of text: short blocks, long matches.
std::vector<uint8_t> text(size_t size) {
    std::vector<uint8_t> out(size);
    const char* words = "the quick brown fox jumps over the lazy dog; ";
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(words[(i * 7 / 5 + i / 4093) % 45]);
    return out;
}

TEST(ChunkedDeflate, InflatesToItsInputWithTheSameBytesOnAnyThreads) {
    typedef std::vector<uint8_t> (*Maker)(size_t);
    const Maker makers[] = {repeatedNoise, noise, photographLike, text};
    for (Maker make : makers) {
        for (size_t size : {size_t(0), size_t(1), kPiece - 1, kPiece, 3 * kPiece + 12345}) {
            std::vector<uint8_t> input = make(size);
            std::vector<uint8_t> one = deflated(input, 1);
            EXPECT_EQ(inflated(one, size), input) << size << " bytes";
            EXPECT_EQ(deflated(input, 3), one) << size << " bytes";
        }
    }
    // The fastest and the smallest level parse differently.
    for (int level : {1, 12}) {
        std::vector<uint8_t> input = text(2 * kPiece + 999);
        std::vector<uint8_t> one = deflated(input, 1, level);
        EXPECT_EQ(inflated(one, input.size()), input) << "level " << level;
        EXPECT_EQ(deflated(input, 3, level), one) << "level " << level;
    }
}

// Records given two ways: each piece keeps the smaller way, whole records
// of one way, the same on any threads, smaller than either way alone.
std::vector<uint8_t> deflatedEither(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t record,
                                    int threads) {
    xwdconv::setDeflateThreads(threads);
    std::vector<uint8_t> out;
    ChunkedDeflate stream(kSettings, [&](const uint8_t* data, size_t size) {
        out.insert(out.end(), data, data + size);
        return true;
    });
    for (size_t at = 0; at < a.size(); at += record) EXPECT_TRUE(stream.addEither(&a[at], &b[at], record));
    EXPECT_TRUE(stream.finish());
    return out;
}

TEST(ChunkedDeflate, RecordsGivenTwoWaysKeepTheSmallerOfEachPiece) {
    const size_t record = 300001, records = 12;  // pieces of three records, the last of 3
    std::vector<uint8_t> a, b;
    std::vector<uint8_t> words = text(record), random = noise(record);
    for (size_t i = 0; i < records; ++i) {
        // Text one way and noise the other, which way changing from piece to piece.
        bool textFirst = (i / 3) % 2 == 0;
        a.insert(a.end(), (textFirst ? words : random).begin(), (textFirst ? words : random).end());
        b.insert(b.end(), (textFirst ? random : words).begin(), (textFirst ? random : words).end());
    }
    std::vector<uint8_t> one = deflatedEither(a, b, record, 1);
    EXPECT_EQ(deflatedEither(a, b, record, 3), one);
    std::vector<uint8_t> back = inflated(one, a.size());
    ASSERT_EQ(back.size(), a.size());
    for (size_t i = 0; i < records; ++i)
        EXPECT_TRUE(std::equal(words.begin(), words.end(), back.begin() + static_cast<std::ptrdiff_t>(i * record)))
            << "record " << i;
    EXPECT_LT(one.size(), deflated(a, 1).size() / 10);
}

TEST(ChunkedDeflate, APhotographsPiecesGoWithoutMatchesWhenThatIsSmaller) {
    std::vector<uint8_t> input = photographLike(2 * kPiece);
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, input.size()));
    size_t matched = libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    EXPECT_LT(deflated(input, 1).size(), matched);
}

// A whole stream from libdeflate, its end opened.
std::vector<uint8_t> openedStream(const std::vector<uint8_t>& input, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, input.size()) + 16);
    size_t size = libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size() - 16);
    libdeflate_free_compressor(c);
    EXPECT_GT(size, 0u);
    std::memset(out.data() + size, 0, 16);
    EXPECT_TRUE(xwdconv::openDeflateEnd(out.data(), &size));
    out.resize(size);
    return out;
}

TEST(DeflateBlocks, OpenedStreamsJoinIntoOne) {
    // Every kind of block libdeflate makes (stored, fixed, dynamic; one
    // and several), each end falling anywhere in its last byte.
    std::vector<std::vector<uint8_t>> inputs = {{}, {42}, noise(100000), text(5000), text(700000),
                                                photographLike(300000), repeatedNoise(200000)};
    for (size_t n = 1; n < 24; ++n) inputs.push_back(text(n * 37));
    std::vector<uint8_t> joined, expected;
    for (int level : {1, 6, 12}) {
        for (const std::vector<uint8_t>& input : inputs) {
            std::vector<uint8_t> piece = openedStream(input, level);
            joined.insert(joined.end(), piece.begin(), piece.end());
            expected.insert(expected.end(), input.begin(), input.end());
        }
    }
    joined.push_back(0x03);  // a final fixed block holding nothing
    joined.push_back(0x00);
    z_stream z = {};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<uint8_t> out(expected.size() + 1);
    z.next_in = joined.data();
    z.avail_in = static_cast<uInt>(joined.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    EXPECT_EQ(z.avail_in, 0u);
    EXPECT_TRUE(out == expected);
}

TEST(DeflateBlocks, AStreamCutShortOrDamagedIsNoStream) {
    std::vector<uint8_t> whole = openedStream(text(50000), 6);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    cut.resize(cut.size() + 16, 0);
    xwdconv::DeflateEnd end;
    EXPECT_FALSE(xwdconv::findDeflateEnd(cut.data(), cut.size() - 16, &end));
    uint8_t reserved[16] = {0x07};  // block type 3
    EXPECT_FALSE(xwdconv::findDeflateEnd(reserved, 1, &end));
    uint8_t badStored[16] = {0x01, 0x05, 0x00, 0x00, 0x00};  // LEN and NLEN disagree
    EXPECT_FALSE(xwdconv::findDeflateEnd(badStored, 5, &end));
}

TEST(ChunkedDeflate, AnOutputThatRefusesEndsTheStream) {
    std::vector<uint8_t> input = repeatedNoise(3 * kPiece);
    for (int threads : {1, 4}) {
        xwdconv::setDeflateThreads(threads);
        int calls = 0;
        ChunkedDeflate stream(kSettings, [&](const uint8_t*, size_t) { return ++calls < 2; });
        bool ok = stream.add(input.data(), input.size()) && stream.finish();
        EXPECT_FALSE(ok);
        EXPECT_FALSE(stream.deflateFailed());
        EXPECT_EQ(calls, 2);
    }
}

}  // namespace
