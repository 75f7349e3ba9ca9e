// Walking a raw deflate stream's blocks. See deflate_blocks.h.
//
// Only code lengths are decoded: each symbol is looked up in a table of
// its first 10 bits (longer codes, which are rare, are decoded a bit at a
// time), its extra bits skipped, and no byte of the data is made.

#include "deflate_blocks.h"

#include <cstring>

namespace xwdconv {

namespace {

const int kMaxBits = 15;
const int kFastBits = 10;

// 57 or more bits of the stream from bit `pos` on, the first in bit 0.
inline uint64_t peekBits(const uint8_t* data, uint64_t pos) {
    uint64_t word;
    std::memcpy(&word, data + (pos >> 3), sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word >> (pos & 7);
}

// A canonical Huffman code: a table of the first kFastBits bits (symbol
// << 4 | length, 0 for a longer code) and, for the longer codes, the
// counts per length and the symbols in code order.
struct Code {
    uint16_t fast[1 << kFastBits];
    uint16_t count[kMaxBits + 1];
    uint16_t symbols[320];

    // False for lengths no decoder could take (over-subscribed).
    bool build(const uint8_t* lengths, int n) {
        std::memset(fast, 0, sizeof fast);
        std::memset(count, 0, sizeof count);
        for (int s = 0; s < n; ++s) ++count[lengths[s]];
        count[0] = 0;
        int left = 1;
        uint16_t offset[kMaxBits + 2] = {0};
        for (int len = 1; len <= kMaxBits; ++len) {
            left = (left << 1) - count[len];
            if (left < 0) return false;
            offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
        }
        uint32_t code = 0, next[kMaxBits + 1];
        for (int len = 1; len <= kMaxBits; ++len) {  // the first code of each length
            next[len] = code;
            code = (code + count[len]) << 1;
        }
        for (int s = 0; s < n; ++s) {
            int len = lengths[s];
            if (!len) continue;
            symbols[offset[len]++] = static_cast<uint16_t>(s);
            uint32_t c = next[len]++;
            if (len > kFastBits) continue;
            uint32_t reversed = 0;
            for (int i = 0; i < len; ++i) reversed |= ((c >> i) & 1u) << (len - 1 - i);
            for (uint32_t i = reversed; i < (1u << kFastBits); i += 1u << len)
                fast[i] = static_cast<uint16_t>((s << 4) | len);
        }
        return true;
    }

    // The symbol at `bits`, its length in *len; -1 for no code.
    int decode(uint64_t bits, int* len) const {
        uint16_t e = fast[bits & ((1u << kFastBits) - 1)];
        if (e) {
            *len = e & 15;
            return e >> 4;
        }
        int code = 0, first = 0, index = 0;
        for (int l = 1; l <= kMaxBits; ++l) {
            code |= static_cast<int>(bits & 1);
            bits >>= 1;
            int n = count[l];
            if (code - n < first) {
                *len = l;
                return symbols[index + (code - first)];
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }
};

// The extra bits of a length symbol (257-285) and of a distance symbol.
inline int lengthExtra(int symbol) { return symbol < 265 || symbol == 285 ? 0 : (symbol - 261) >> 2; }
inline int distanceExtra(int symbol) { return symbol < 4 ? 0 : (symbol >> 1) - 1; }

struct Walker {
    const uint8_t* data;
    uint64_t pos = 0, limit;
    Code litlen, distance, lengths;

    uint32_t take(int n) {
        uint32_t v = static_cast<uint32_t>(peekBits(data, pos) & ((1u << n) - 1));
        pos += n;
        return v;
    }

    bool fixedCodes() {
        uint8_t l[320];
        std::memset(l, 8, 144);
        std::memset(l + 144, 9, 112);
        std::memset(l + 256, 7, 24);
        std::memset(l + 280, 8, 8);
        std::memset(l + 288, 5, 32);
        return litlen.build(l, 288) && distance.build(l + 288, 32);
    }

    bool dynamicCodes() {
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        int nlit = static_cast<int>(take(5)) + 257, ndist = static_cast<int>(take(5)) + 1;
        int ncode = static_cast<int>(take(4)) + 4;
        if (nlit > 286 || ndist > 30) return false;
        uint8_t l[320] = {0};
        for (int i = 0; i < ncode; ++i) l[order[i]] = static_cast<uint8_t>(take(3));
        if (!lengths.build(l, 19)) return false;
        std::memset(l, 0, sizeof l);
        for (int i = 0; i < nlit + ndist;) {
            if (pos > limit) return false;
            int len, s = lengths.decode(peekBits(data, pos), &len);
            if (s < 0) return false;
            pos += len;
            if (s < 16) {
                l[i++] = static_cast<uint8_t>(s);
                continue;
            }
            int repeat;
            uint8_t value = 0;
            if (s == 16) {
                if (i == 0) return false;
                value = l[i - 1];
                repeat = 3 + static_cast<int>(take(2));
            } else {
                repeat = s == 17 ? 3 + static_cast<int>(take(3)) : 11 + static_cast<int>(take(7));
            }
            if (i + repeat > nlit + ndist) return false;
            while (repeat--) l[i++] = value;
        }
        // The distance lengths move to where build() reads them.
        uint8_t d[32] = {0};
        std::memcpy(d, l + nlit, static_cast<size_t>(ndist));
        return litlen.build(l, nlit) && distance.build(d, ndist);
    }

    // Skips the symbols of one block, up to and with its end code. One
    // look at 57 bits serves a whole match (at most 15 + 5 + 15 + 13 bits)
    // or two literals of short codes, which is most of what a block holds.
    bool symbolsOfBlock() {
        const uint32_t fastMask = (1u << kFastBits) - 1;
        for (;;) {
            if (pos > limit) return false;
            uint64_t bits = peekBits(data, pos);
            int len, s = litlen.decode(bits, &len);
            if (s < 0) return false;
            if (s < 256) {
                bits >>= len;
                pos += len;
                uint16_t next = litlen.fast[bits & fastMask];
                if (next && (next >> 4) < 256) pos += next & 15;
                continue;
            }
            pos += len;
            if (s == 256) return true;
            if (s > 285) return false;
            int extra = lengthExtra(s);
            int d = distance.decode(bits >> (len + extra), &len);
            if (d < 0 || d > 29) return false;
            pos += extra + len + distanceExtra(d);
        }
    }
};

}  // namespace

bool findDeflateEnd(const uint8_t* data, size_t size, DeflateEnd* end) {
    Walker w;
    w.data = data;
    w.limit = uint64_t(size) * 8;
    for (;;) {
        if (w.pos + 3 > w.limit) return false;
        uint64_t header = w.pos;
        bool final = w.take(1) != 0;
        uint32_t type = w.take(2);
        if (type == 0) {
            w.pos = (w.pos + 7) & ~uint64_t(7);
            if (w.pos + 32 > w.limit) return false;
            uint32_t length = w.take(16), complement = w.take(16);
            if ((length ^ 0xFFFFu) != complement) return false;
            w.pos += uint64_t(length) * 8;
        } else if (type == 3 || !(type == 1 ? w.fixedCodes() : w.dynamicCodes()) || !w.symbolsOfBlock()) {
            return false;
        }
        if (w.pos > w.limit) return false;
        if (final) {
            end->lastHeaderBit = header;
            end->endBit = w.pos;
            return true;
        }
    }
}

bool openDeflateEnd(uint8_t* data, size_t* size) {
    DeflateEnd end;
    if (!findDeflateEnd(data, *size, &end)) return false;
    data[end.lastHeaderBit >> 3] &= static_cast<uint8_t>(~(1u << (end.lastHeaderBit & 7)));
    size_t used = static_cast<size_t>((end.endBit + 7) >> 3);
    unsigned spare = static_cast<unsigned>(used * 8 - end.endBit);
    if (spare) data[used - 1] &= static_cast<uint8_t>((1u << (8 - spare)) - 1);  // the padding, zero
    // A stored block's header (three zero bits) in the padding when it has
    // room for one, else in a byte of its own; then the empty block's
    // length and its complement.
    if (spare < 3) data[used++] = 0;
    static const uint8_t emptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(data + used, emptyStored, sizeof emptyStored);
    *size = used + sizeof emptyStored;
    return true;
}

}  // namespace xwdconv
