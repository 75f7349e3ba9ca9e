// One zlib stream from pieces deflated apart. See chunked_deflate.h.

#include "chunked_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <new>
#include <system_error>

namespace xwdconv {

namespace {

const size_t kWindowBytes = 32768;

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

}  // namespace

// One piece's input, the 32 KiB before it, its output and its deflate state.
struct ChunkedDeflate::Slot {
    std::vector<uint8_t> input, dictionary;
    // Deflate's output: room for the worst case, taken once and left
    // uninitialised, so only what deflate writes occupies memory.
    std::unique_ptr<uint8_t[]> output;
    size_t outputRoom = 0, outputBytes = 0;
    z_stream stream = {};
    bool streamReady = false;
    bool last = false;
    uint32_t adler = 1;
    std::future<bool> running;  // valid while deflated on another thread
    bool deflated = false;      // the result, when deflated here

    ~Slot() {
        if (running.valid()) running.wait();
        if (streamReady) deflateEnd(&stream);
    }

    // Raw deflate (the header and check are the stream's), primed with the
    // dictionary, ending on a byte boundary or, for the last piece, with the
    // final block. Runs on any thread and allocates nothing.
    bool deflatePiece(const DeflateSettings& settings) {
        adler = static_cast<uint32_t>(adler32(1, input.data(), static_cast<uInt>(input.size())));
        if (deflateReset(&stream) != Z_OK) return false;
        // A reset restores the level's own match search.
        deflateTune(&stream, settings.goodLength, settings.maxLazy, settings.niceLength, settings.maxChain);
        if (!dictionary.empty() &&
            deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK)
            return false;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(input.size());
        stream.next_out = output.get();
        stream.avail_out = static_cast<uInt>(outputRoom);
        int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        outputBytes = outputRoom - stream.avail_out;
        return last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
    }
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
    if (!slot.streamReady) {
        if (deflateInit2(&slot.stream, settings_.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();  // zlib's one failure here with these settings
        slot.streamReady = true;
    }
    // deflateBound holds one call's output, a sync flush's 5 bytes too.
    size_t bound = deflateBound(&slot.stream, static_cast<uLong>(kPieceBytes)) + 16;
    if (slot.outputRoom < bound) {
        slot.output.reset(new uint8_t[bound]);
        slot.outputRoom = bound;
    }
    ++underWay_;
    bool onThread = false;
    if (slots_.size() > 1) {
        try {
            slot.running = std::async(std::launch::async, [this, &slot] { return slot.deflatePiece(settings_); });
            onThread = true;
        } catch (const std::system_error&) {
            // No thread to be had: this one does the piece.
        }
    }
    if (!onThread) slot.deflated = slot.deflatePiece(settings_);
    if (last) return true;

    // The next slot takes input once its last piece is out; it starts with
    // the end of this one, which its deflate only reads.
    size_t next = (filling_ + 1) % slots_.size();
    while (underWay_ == slots_.size())
        if (!writeOldest()) return false;
    Slot& following = *slots_[next];
    following.dictionary.assign(slot.input.end() - static_cast<std::ptrdiff_t>(kWindowBytes), slot.input.end());
    following.input.clear();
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
