// micro_bench - Google Benchmark timings of the filter's inner loops: row
// normalisation, plane combining, pixel byte reversal and the conversion of
// pixels stored otherwise than delivered, called directly through the
// filter's internal library. Throughput is in bytes of row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "xwdtools.h"
#include "xwdtools_private.h"

namespace {

// A power of two, so a row holds whole 2-byte and 4-byte units. It is no multiple of 3, which
// leaves the 3-byte pixel cases an odd byte at the end.
constexpr uint32_t kRowBytes = 16384;

// A linear congruential generator modulo 2^32, so the same seed gives the same bytes in every run
// and timings stay comparable. Seed 1 steps to 0x41C67EA6, which makes the first byte 0x41.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) {
        seed = seed * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps; the lowest one merely alternates.
        b = static_cast<uint8_t>(seed >> 24);
    }
    return v;
}

void BM_ReverseBits(benchmark::State& state) {
    // Filled once, outside the timed loop. The function gets the row in place, so each iteration
    // starts from what the last one left there; a refill inside the loop would be timed too.
    std::vector<uint8_t> row = randomBytes(kRowBytes, 1);
    for (auto _ : state) {
        xwdReverseBits(row.data(), kRowBytes);
        // Makes the compiler treat the row's memory as read here, so it cannot drop or postpone
        // the stores being timed.
        benchmark::ClobberMemory();
    }
    // The product has to be 64-bit: at 16384 bytes a row, 131072 iterations already reach 2^31.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRowBytes);
}
BENCHMARK(BM_ReverseBits);

void BM_SwapNibbles(benchmark::State& state) {
    std::vector<uint8_t> row = randomBytes(kRowBytes, 2);
    for (auto _ : state) {
        xwdSwapNibbles(row.data(), kRowBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRowBytes);
}
BENCHMARK(BM_SwapNibbles);

// Arg: unit bytes (2 or 4).
void BM_ReverseUnits(benchmark::State& state) {
    std::vector<uint8_t> row = randomBytes(kRowBytes, 3);
    uint32_t unit = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        xwdReverseUnits(row.data(), kRowBytes, unit);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRowBytes);
}
BENCHMARK(BM_ReverseUnits)->Arg(2)->Arg(4);

// Arg: pixel bytes (2, 3 or 4).
void BM_ReversePixels(benchmark::State& state) {
    std::vector<uint8_t> row = randomBytes(kRowBytes, 4);
    uint32_t pixel = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        xwdReversePixels(row.data(), kRowBytes, pixel);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRowBytes);
}
// With 3-byte pixels the row is 5461 pixels (16383 bytes) and one byte over; 2 and 4 divide it
// evenly.
BENCHMARK(BM_ReversePixels)->Arg(2)->Arg(3)->Arg(4);

X11Header rowHeader(uint32_t bitsPerPixel, uint32_t byteOrder, uint32_t bitOrder) {
    X11Header h;
    // Every field not assigned below stays zero instead of indeterminate.
    std::memset(&h, 0, sizeof h);
    h.pixmap_format = XWD_Z_PIXMAP;
    // 32-bit pixels carry 24 significant bits; at the other sizes the depth equals the pixel size,
    // so 4 gives 4 and 24 gives 24.
    h.pixmap_depth = bitsPerPixel == 32 ? 24 : bitsPerPixel;
    h.bits_per_pixel = bitsPerPixel;
    h.byte_order = byteOrder;
    h.bitmap_bit_order = bitOrder;
    h.bitmap_unit = 32;
    h.bitmap_pad = 32;
    return h;
}

// Args: bits per pixel, byte_order, bitmap_bit_order.
void BM_FixX11Row(benchmark::State& state) {
    std::vector<uint8_t> row = randomBytes(kRowBytes, 5);
    X11Header h = rowHeader(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)),
                            static_cast<uint32_t>(state.range(2)));
    for (auto _ : state) {
        // Keeps the returned value in use, so the call cannot be discarded for an ignored result.
        benchmark::DoNotOptimize(xwdFixX11Row(row.data(), kRowBytes, &h));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRowBytes);
}
BENCHMARK(BM_FixX11Row)
    ->Args({1, XWD_LSB_FIRST, XWD_LSB_FIRST})
    ->Args({1, XWD_MSB_FIRST, XWD_LSB_FIRST})
    ->Args({4, XWD_LSB_FIRST, XWD_LSB_FIRST})
    ->Args({24, XWD_MSB_FIRST, XWD_MSB_FIRST})
    ->Args({32, XWD_MSB_FIRST, XWD_MSB_FIRST});

// Arg: plane count. Each plane row is 256 bytes (2048 pixels); the packed
// row holds 2048 pixels of that many bits.
void BM_CombinePlanes(benchmark::State& state) {
    const int32_t planeRowLength = 256;
    int32_t planes = static_cast<int32_t>(state.range(0));
    // Rounds up to whole 32-bit words: 15 planes need 30720 bits, 960 words, 3840 bytes. As 2048
    // is a multiple of 32, no plane count adds padding.
    int32_t packedLength = static_cast<int32_t>(((2048 * planes + 31) / 32) * 4);
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t*> pointers;
    for (int32_t p = 0; p < planes; ++p) rows.push_back(randomBytes(planeRowLength, 10 + static_cast<uint32_t>(p)));
    // These pointers borrow the buffers owned by rows, which must stay alive and unresized until
    // the loop ends.
    for (auto& r : rows) pointers.push_back(r.data());
    std::vector<uint8_t> packed(static_cast<size_t>(packedLength));
    for (auto _ : state) {
        benchmark::DoNotOptimize(xwdCombinePlanes(packed.data(), static_cast<uint8_t>(planes), packedLength,
                                                  pointers.data(), planeRowLength));
        benchmark::ClobberMemory();
    }
    // The packed length equals planes * 256, so the bytes read from the planes and the bytes
    // packed give the same throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * packedLength);
}
BENCHMARK(BM_CombinePlanes)->Arg(1)->Arg(4)->Arg(8)->Arg(15)->Arg(24)->Arg(32);

// Args: stored bits per pixel, depth, masks (0: BGR 8-8-8, 1: 4-4-4,
// 2: DirectColor 8-8-8 through an identity colormap). 4096 pixels a row.
void BM_ConvertPixels(benchmark::State& state) {
    const uint32_t width = 4096;
    XwdPixelFormat format;
    std::memset(&format, 0, sizeof format);
    format.storedBits = static_cast<uint32_t>(state.range(0));
    format.storedLittleEndian = format.storedBits >= 16;
    format.width = width;
    format.depth = static_cast<uint32_t>(state.range(1));
    format.deliveredBits = xwdDeliveredBits(format.depth, format.storedBits == 32);
    int64_t masks = state.range(2);
    if (masks == 1) {
        xwdChoosePixelKind(&format, 0xF00, 0xF0, 0xF);
    } else {
        xwdChoosePixelKind(&format, masks == 0 ? 0xFF : 0xFF0000, 0xFF00, masks == 0 ? 0xFF0000 : 0xFF);
    }
    if (masks == 2) {
        std::vector<uint16_t> identity(256 * 3);
        // Three consecutive entries share one index, held in the high byte of the 16-bit level:
        // entries 15, 16 and 17 are all 0x0500.
        for (uint32_t i = 0; i < 256 * 3; ++i) identity[i] = static_cast<uint16_t>((i / 3) << 8);
        xwdLookChannelsUp(&format, identity.data(), 3, 256);
    }
    // 4096 pixels take 16384 bytes at 32 bits, 12288 at 24 and 8192 at 16, each a multiple of four
    // without padding.
    std::vector<uint8_t> row = randomBytes(width * format.storedBits / 8, 20);
    std::vector<uint8_t> out(width * 4);
    for (auto _ : state) {
        xwdConvertPixels(&format, row.data(), out.data());
        benchmark::ClobberMemory();
    }
    // Counts stored bytes, not delivered ones, so at equal throughput the 16-bit case converts
    // twice as many pixels as a 32-bit one.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(row.size()));
}
BENCHMARK(BM_ConvertPixels)->Args({32, 24, 0})->Args({24, 24, 0})->Args({16, 12, 1})->Args({32, 24, 2});

}  // namespace

BENCHMARK_MAIN();
