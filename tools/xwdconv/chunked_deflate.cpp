// One zlib stream from pieces deflated apart. See chunked_deflate.h.

#include "chunked_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <system_error>

namespace xwdconv {

namespace {

const size_t kWindowBytes = 32768;
const size_t kOutputStep = 16384;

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

// Deflates one piece as raw deflate (the zlib header and check are the
// stream's), primed with `dictionary`, ending on a byte boundary or, for the
// last piece, with the final block.
ChunkedDeflate::Piece deflatePiece(const DeflateSettings& settings, std::vector<uint8_t> input,
                                   std::vector<uint8_t> dictionary, bool last) {
    ChunkedDeflate::Piece piece;
    piece.inputBytes = input.size();
    piece.adler = static_cast<uint32_t>(adler32(1, input.data(), static_cast<uInt>(input.size())));
    z_stream stream = {};
    if (deflateInit2(&stream, settings.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return piece;
    deflateTune(&stream, settings.goodLength, settings.maxLazy, settings.niceLength, settings.maxChain);
    bool ok = dictionary.empty() ||
              deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size())) == Z_OK;
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(input.size());
    // The output grows as it comes (pictures deflate to a few per cent), so
    // a piece waiting to be written holds little.
    int result = Z_OK;
    while (ok && result == Z_OK) {
        size_t used = piece.bytes.size();
        piece.bytes.resize(used + std::max<size_t>(kOutputStep, input.size() / 16));
        stream.next_out = piece.bytes.data() + used;
        stream.avail_out = static_cast<uInt>(piece.bytes.size() - used);
        result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        piece.bytes.resize(piece.bytes.size() - stream.avail_out);
        // A sync flush is done once it left output room to spare; the
        // last piece once the stream ended.
        if (!last && result == Z_OK && stream.avail_out > 0) break;
    }
    ok = ok && (last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0);
    piece.bytes.shrink_to_fit();
    deflateEnd(&stream);
    piece.ok = ok;
    return piece;
}

}  // namespace

void setDeflateThreads(int threads) {
    deflateThreads.store(std::max(1, std::min(threads, kMaxDeflateThreads)));
}

ChunkedDeflate::ChunkedDeflate(const DeflateSettings& settings, Output output)
    : settings_(settings), output_(std::move(output)), threads_(deflateThreads.load()) {
    input_.reserve(kPieceBytes);
}

// Pieces still running finish before their input goes (each future waits).
ChunkedDeflate::~ChunkedDeflate() = default;

bool ChunkedDeflate::add(const uint8_t* data, size_t size) {
    while (size) {
        size_t taken = std::min(size, kPieceBytes - input_.size());
        input_.insert(input_.end(), data, data + taken);
        data += taken;
        size -= taken;
        if (input_.size() == kPieceBytes && !startPiece(false)) return false;
    }
    return true;
}

bool ChunkedDeflate::finish() {
    if (!startPiece(true)) return false;
    while (!pending_.empty())
        if (!writeOldest()) return false;
    uint8_t check[4] = {static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
                        static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
    return output_(check, sizeof check);
}

bool ChunkedDeflate::startPiece(bool last) {
    std::vector<uint8_t> input;
    input.swap(input_);
    std::vector<uint8_t> dictionary = dictionary_;
    // The next piece's dictionary: the last 32 KiB before it (every piece
    // but the last is longer than that).
    if (!last) dictionary_.assign(input.end() - static_cast<std::ptrdiff_t>(kWindowBytes), input.end());
    input_.reserve(kPieceBytes);

    if (threads_ > 1) {
        try {
            pending_.push_back(std::async(std::launch::async, deflatePiece, settings_, std::move(input),
                                          std::move(dictionary), last));
        } catch (const std::system_error&) {
            // No thread to be had: this one does it.
            pending_.push_back(std::async(std::launch::deferred, deflatePiece, settings_, std::move(input),
                                          std::move(dictionary), last));
        }
    } else {
        pending_.push_back(std::async(std::launch::deferred, deflatePiece, settings_, std::move(input),
                                      std::move(dictionary), last));
    }
    // At most `threads_` pieces in hand (none waits with one thread): the
    // oldest is written first.
    size_t inHand = threads_ > 1 ? static_cast<size_t>(threads_) : 0;
    while (pending_.size() > inHand)
        if (!writeOldest()) return false;
    return true;
}

bool ChunkedDeflate::writeOldest() {
    Piece piece = pending_.front().get();
    pending_.pop_front();
    if (!piece.ok) {
        deflateFailed_ = true;
        return false;
    }
    adler_ = static_cast<uint32_t>(adler32_combine(adler_, piece.adler, static_cast<z_off_t>(piece.inputBytes)));
    if (!headerWritten_) {
        uint8_t header[2];
        zlibHeader(settings_.level, header);
        if (!output_(header, sizeof header)) return false;
        headerWritten_ = true;
    }
    return piece.bytes.empty() || output_(piece.bytes.data(), piece.bytes.size());
}

}  // namespace xwdconv
