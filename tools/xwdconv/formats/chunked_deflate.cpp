// One zlib stream from pieces deflated apart. See chunked_deflate.h.

#include "chunked_deflate.h"

#include "deflate_blocks.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <new>
#include <system_error>

namespace xwdconv {

namespace {

std::atomic<int> deflateThreads{1};

// The two bytes zlib starts a stream with: deflate with a 32 KiB window,
// the level's band, and the check that makes them a multiple of 31.
void zlibHeader(int level, uint8_t* out) {
    unsigned band = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (band << 6);
    header += (31 - header % 31) % 31;
    out[0] = static_cast<uint8_t>(header >> 8);
    out[1] = static_cast<uint8_t>(header);
}

// The bytes a Huffman code of `input` alone (no matches) would take, from
// the entropy of its byte counts: a lower bound close to what a real code
// gives, plus its tables.
size_t huffmanOnlyEstimate(const uint8_t* input, size_t size) {
    uint32_t counts[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++counts[0][input[i]];
        ++counts[1][input[i + 1]];
        ++counts[2][input[i + 2]];
        ++counts[3][input[i + 3]];
    }
    for (; i < size; ++i) ++counts[0][input[i]];
    double bits = 0;
    for (int b = 0; b < 256; ++b) {
        uint32_t n = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
        if (n) bits -= n * std::log2(static_cast<double>(n) / static_cast<double>(size));
    }
    return static_cast<size_t>(bits / 8) + 128;
}

}  // namespace

// One piece's input, its output and its compressors.
struct ChunkedDeflate::Slot {
    std::vector<uint8_t> input;
    std::vector<uint8_t> other;  // the same records the other way (addEither), or empty
    // Retellable records: the sources, the one before the piece first;
    // the size of a record and of a source.
    std::vector<uint8_t> sources;
    size_t recordBytes = 0, sourceBytes = 0;
    const DeflateSettings* settings = nullptr;
    libdeflate_compressor* retryCompressor = nullptr;
    libdeflate_compressor* sampler = nullptr;  // the fastest level, for repeats()
    // The compressors' outputs: room for the worst case and the empty
    // stored block, taken once and left uninitialised, so only what is
    // written occupies memory. `output` is the one the piece keeps.
    std::unique_ptr<uint8_t[]> output, spare;
    size_t outputRoom = 0, outputBytes = 0;
    libdeflate_compressor* compressor = nullptr;
    z_stream huffman = {};
    bool huffmanReady = false;
    bool last = false;
    bool opened = false;  // the output made the front of a longer stream (or the last piece's, left as it is)
    uint32_t adler = 1;
    std::future<bool> running;  // valid while deflated on another thread
    bool deflated = false;      // the result, when deflated here

    ~Slot() {
        if (running.valid()) running.wait();
        libdeflate_free_compressor(compressor);
        libdeflate_free_compressor(retryCompressor);
        libdeflate_free_compressor(sampler);
        if (huffmanReady) deflateEnd(&huffman);
    }

    // Raw deflate (the header and check are the stream's); every piece but
    // the last made the front of a longer stream. Runs on any thread and
    // allocates nothing.
    bool deflatePiece() {
        if (repeats()) return deflateRetold();
        const bool either = !other.empty();
        // A piece of one input is opened only once it is known to keep
        // libdeflate's stream (opening walks it: a photograph's pieces,
        // which keep the Huffman code, are never walked).
        if (!deflateInput(input, &outputBytes, output.get(), either)) return false;
        opened = last || either;
        if (either) {
            size_t otherBytes = 0;
            if (!deflateInput(other, &otherBytes, spare.get(), true)) return false;
            if (otherBytes < outputBytes) {
                input.swap(other);
                output.swap(spare);
                outputBytes = otherBytes;
            }
        }
        adler = libdeflate_adler32(1, input.data(), input.size());
        // A Huffman code spends a bit at least on every byte: a piece that
        // matched into less than that (screens, tiles) is left as it is.
        bool less = false;
        if (!lessThanOpened(input.size() / 8, &less)) return false;
        if (!less) return open();
        if (!lessThanOpened(huffmanOnlyEstimate(input.data(), input.size()), &less)) return false;
        if (!less) return open();
        return tryHuffmanOnly();
    }

    // Whether a piece of retellable records is one of repeating rows: a
    // few rows from its middle, deflated at the fastest level, come to less
    // than a 32nd of their size. Such pieces (tiles, blank screen) are
    // told again and deflated at the retry level instead.
    bool repeats() {
        if (sources.empty() || !settings->retell || settings->retryLevel <= 0 || input.empty()) return false;
        const size_t records = input.size() / recordBytes;
        const size_t sampleRecords = std::min<size_t>(kSampleRecords, records);
        const uint8_t* sample = input.data() + (records - sampleRecords) / 2 * recordBytes;
        size_t sampleBytes = sampleRecords * recordBytes;
        size_t bytes = libdeflate_deflate_compress(sampler, sample, sampleBytes, spare.get(), outputRoom - kSlackBytes);
        return bytes != 0 && bytes * 32 < sampleBytes;
    }

    // The piece's records told again and deflated at the retry level.
    bool deflateRetold() {
        other.resize(input.size());
        settings->retell(sources.data(), input.size() / recordBytes, other.data());
        input.swap(other);
        other.clear();
        adler = libdeflate_adler32(1, input.data(), input.size());
        opened = true;
        outputBytes = libdeflate_deflate_compress(retryCompressor, input.data(), input.size(), output.get(),
                                                  outputRoom - kSlackBytes);
        if (outputBytes == 0) return false;
        std::memset(output.get() + outputBytes, 0, kSlackBytes);
        return last || openDeflateEnd(output.get(), &outputBytes);
    }
    static constexpr size_t kSampleRecords = 4;

    // One input deflated by libdeflate into `out`, made the front of a
    // longer stream when `open` and it is not the last piece.
    bool deflateInput(const std::vector<uint8_t>& in, size_t* bytes, uint8_t* out, bool open) {
        *bytes = libdeflate_deflate_compress(compressor, in.data(), in.size(), out, outputRoom - kSlackBytes);
        if (*bytes == 0) return false;
        // The walk reads whole words: what follows the stream is defined.
        std::memset(out + *bytes, 0, kSlackBytes);
        return last || !open || openDeflateEnd(out, bytes);
    }

    // The piece's libdeflate stream made the front of a longer one, when it
    // is not yet.
    bool open() {
        if (opened) return true;
        opened = true;
        return openDeflateEnd(output.get(), &outputBytes);
    }

    // *less: whether `bytes` is less than the opened stream's size. Opening
    // adds 4 or 5 bytes to the stream libdeflate wrote (an empty stored
    // block, with or without a byte for its header), so the stream is
    // walked only when that is the difference. False when the walk fails.
    bool lessThanOpened(size_t bytes, bool* less) {
        if (!opened && (bytes < outputBytes + 4 || bytes >= outputBytes + 5)) {
            *less = bytes < outputBytes + 4;
            return true;
        }
        if (!open()) return false;
        *less = bytes < outputBytes;
        return true;
    }

    // Photographs deflate smaller without matches: the short ones a match
    // search finds by chance cost more than the literals they replace and
    // blur the literals' code. The piece coded by Huffman alone (zlib's
    // Z_HUFFMAN_ONLY, which ends on a byte boundary by itself) replaces
    // the matched one when it is smaller.
    bool tryHuffmanOnly() {
        if (deflateReset(&huffman) != Z_OK) return false;
        huffman.next_in = input.data();
        huffman.avail_in = static_cast<uInt>(input.size());
        huffman.next_out = spare.get();
        huffman.avail_out = static_cast<uInt>(outputRoom);
        int result = deflate(&huffman, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (!(last ? result == Z_STREAM_END : result == Z_OK && huffman.avail_in == 0)) return false;
        size_t bytes = outputRoom - huffman.avail_out;
        bool less = false;
        if (!lessThanOpened(bytes, &less)) return false;
        if (!less) return open();
        output.swap(spare);
        outputBytes = bytes;
        return true;
    }
    // The empty stored block (5 bytes) and the walk's 8 bytes past it.
    static constexpr size_t kSlackBytes = 16;
};

void setDeflateThreads(int threads) {
    deflateThreads.store(std::max(1, std::min(threads, kMaxDeflateThreads)));
}

ChunkedDeflate::ChunkedDeflate(const DeflateSettings& settings, Output output)
    : settings_(settings), output_(std::move(output)) {
    // One slot per thread and one being filled; one thread needs just one.
    int threads = deflateThreads.load();
    size_t count = threads > 1 ? static_cast<size_t>(threads) + 1 : 1;
    for (size_t i = 0; i < count; ++i) slots_.emplace_back(new Slot);
}

ChunkedDeflate::~ChunkedDeflate() = default;

bool ChunkedDeflate::add(const uint8_t* data, size_t size) {
    while (size) {
        std::vector<uint8_t>& input = slots_[filling_]->input;
        if (input.capacity() < kPieceBytes) input.reserve(kPieceBytes);
        size_t taken = std::min(size, kPieceBytes - input.size());
        input.insert(input.end(), data, data + taken);
        data += taken;
        size -= taken;
        if (input.size() == kPieceBytes && !closePiece(false)) return false;
    }
    return true;
}

bool ChunkedDeflate::addEither(const uint8_t* data, const uint8_t* other, size_t size) {
    Slot* slot = slots_[filling_].get();
    if (!slot->input.empty() && slot->input.size() + size > kPieceBytes) {
        if (!closePiece(false)) return false;
        slot = slots_[filling_].get();
    }
    if (slot->input.capacity() < kPieceBytes) {
        slot->input.reserve(kPieceBytes);
        slot->other.reserve(kPieceBytes);
    }
    slot->input.insert(slot->input.end(), data, data + size);
    slot->other.insert(slot->other.end(), other, other + size);
    return true;
}

bool ChunkedDeflate::addRetellable(const uint8_t* data, size_t size, const uint8_t* source, size_t sourceSize) {
    Slot* slot = slots_[filling_].get();
    if (!slot->input.empty() && slot->input.size() + size > kPieceBytes) {
        if (!closePiece(false)) return false;
        slot = slots_[filling_].get();
    }
    if (slot->input.capacity() < kPieceBytes) slot->input.reserve(kPieceBytes);
    if (slot->sources.empty()) slot->sources.assign(sourceSize, 0);  // the stream's first piece: zeros before it
    slot->recordBytes = size;
    slot->sourceBytes = sourceSize;
    slot->input.insert(slot->input.end(), data, data + size);
    slot->sources.insert(slot->sources.end(), source, source + sourceSize);
    return true;
}

bool ChunkedDeflate::finish() {
    if (!closePiece(true)) return false;
    while (underWay_)
        if (!writeOldest()) return false;
    uint8_t check[4] = {static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
                        static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
    return output_(check, sizeof check);
}

bool ChunkedDeflate::closePiece(bool last) {
    Slot& slot = *slots_[filling_];
    slot.last = last;
    if (!slot.compressor) {
        slot.compressor = libdeflate_alloc_compressor(settings_.level);
        if (!slot.compressor) throw std::bad_alloc();  // its one failure with a valid level
    }
    slot.settings = &settings_;
    if (!slot.retryCompressor && !slot.sources.empty() && settings_.retryLevel > 0 && settings_.retell) {
        slot.retryCompressor = libdeflate_alloc_compressor(settings_.retryLevel);
        slot.sampler = libdeflate_alloc_compressor(1);
        if (!slot.retryCompressor || !slot.sampler) throw std::bad_alloc();
    }
    if (!slot.huffmanReady) {
        if (deflateInit2(&slot.huffman, 1, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY) != Z_OK) throw std::bad_alloc();
        slot.huffmanReady = true;
    }
    // Either compressor's worst case, a sync flush's 5 bytes too (a piece
    // of records may be one record longer than kPieceBytes).
    size_t pieceBytes = std::max(kPieceBytes, slot.input.size());
    size_t bound = std::max<size_t>(libdeflate_deflate_compress_bound(slot.compressor, pieceBytes),
                                    deflateBound(&slot.huffman, static_cast<uLong>(pieceBytes))) +
                   Slot::kSlackBytes;
    if (slot.outputRoom < bound) {
        slot.output.reset(new uint8_t[bound]);
        slot.spare.reset(new uint8_t[bound]);
        slot.outputRoom = bound;
    }
    ++underWay_;
    bool onThread = false;
    if (slots_.size() > 1) {
        try {
            slot.running = std::async(std::launch::async, [&slot] { return slot.deflatePiece(); });
            onThread = true;
        } catch (const std::system_error&) {
            // No thread to be had: this one does the piece.
        }
    }
    if (!onThread) slot.deflated = slot.deflatePiece();
    if (last) return true;

    // The next slot takes input once its last piece is out.
    size_t next = (filling_ + 1) % slots_.size();
    while (underWay_ == slots_.size())
        if (!writeOldest()) return false;
    slots_[next]->input.clear();
    slots_[next]->other.clear();
    if (!slot.sources.empty()) {
        // The next piece's sources start with this one's last.
        // (With one slot, the next is this one: its piece is done.)
        carry_.assign(slot.sources.end() - static_cast<std::ptrdiff_t>(slot.sourceBytes), slot.sources.end());
        slots_[next]->sources.assign(carry_.begin(), carry_.end());
    }
    filling_ = next;
    return true;
}

bool ChunkedDeflate::writeOldest() {
    Slot& slot = *slots_[oldest_];
    oldest_ = (oldest_ + 1) % slots_.size();
    --underWay_;
    bool deflated = slot.running.valid() ? slot.running.get() : slot.deflated;
    if (!deflated) {
        deflateFailed_ = true;
        return false;
    }
    adler_ = static_cast<uint32_t>(adler32_combine(adler_, slot.adler, static_cast<z_off_t>(slot.input.size())));
    if (!headerWritten_) {
        uint8_t header[2];
        zlibHeader(settings_.level, header);
        if (!output_(header, sizeof header)) return false;
        headerWritten_ = true;
    }
    return slot.outputBytes == 0 || output_(slot.output.get(), slot.outputBytes);
}

}  // namespace xwdconv
