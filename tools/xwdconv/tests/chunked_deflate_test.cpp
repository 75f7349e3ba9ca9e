// Unit tests of the stream deflated in pieces: it inflates to its input
// whatever its length against the pieces, its bytes do not depend on the
// number of threads, each piece reaches back into the one before it, and an
// output that refuses its bytes ends it.

#include "chunked_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

using xwdconv::ChunkedDeflate;

const xwdconv::DeflateSettings kSettings = {6, 8, 16, 258, 192};
const size_t kPiece = ChunkedDeflate::kPieceBytes;

std::vector<uint8_t> deflated(const std::vector<uint8_t>& input, int threads) {
    xwdconv::setDeflateThreads(threads);
    std::vector<uint8_t> out;
    ChunkedDeflate stream(kSettings, [&](const uint8_t* data, size_t size) {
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

// A 16 KiB block of noise, over and over: only a piece that sees the 32 KiB
// before it finds the block again past a cut.
std::vector<uint8_t> repeatedNoise(size_t size) {
    std::mt19937 random(3);
    std::vector<uint8_t> block(16384);
    for (uint8_t& b : block) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = block[i % block.size()];
    return out;
}

TEST(ChunkedDeflate, InflatesToItsInputWithTheSameBytesOnAnyThreads) {
    for (size_t size : {size_t(1), kPiece - 1, kPiece, 3 * kPiece + 12345}) {
        std::vector<uint8_t> input = repeatedNoise(size);
        std::vector<uint8_t> one = deflated(input, 1);
        EXPECT_EQ(inflated(one, size), input) << size << " bytes";
        EXPECT_EQ(deflated(input, 4), one) << size << " bytes";
        EXPECT_EQ(deflated(input, 3), one) << size << " bytes";
    }
}

// The same input as one deflate stream, as zlib alone makes it.
size_t oneStreamSize(const std::vector<uint8_t>& input) {
    z_stream z = {};
    deflateInit(&z, kSettings.level);
    deflateTune(&z, kSettings.goodLength, kSettings.maxLazy, kSettings.niceLength, kSettings.maxChain);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(input.size())));
    z.next_in = const_cast<uint8_t*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    deflateEnd(&z);
    return out.size() - z.avail_out;
}

TEST(ChunkedDeflate, PiecesReachBackAcrossTheCut) {
    std::vector<uint8_t> input = repeatedNoise(4 * kPiece);
    // Pieces that forgot what came before would store the 16 KiB block
    // again after each of the three cuts.
    EXPECT_LT(deflated(input, 4).size(), oneStreamSize(input) + 1000);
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
