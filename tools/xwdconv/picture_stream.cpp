// Copying a picture stream up to its end. See picture_stream.h.

#include "picture_stream.h"

#include "formats.h"
#include "native_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <vector>

namespace xwdconv {

namespace {

const size_t kX11HeaderBytes = 100;
const size_t kX11ColourBytes = 12;
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A PNG chunk's length field holds at most 2^31 - 1.
const uint32_t kLongestPngChunk = 0x7FFFFFFF;

enum class Step { Done, Ended, Failed };

// Copies bytes from one stream to the other, counting them against a limit.
class Copier {
public:
    Copier(std::FILE* from, std::FILE* to, uint64_t limit, std::string* error)
        : from_(from), to_(to), limit_(limit), error_(error), buffer_(1 << 16) {}

    // Copies `count` bytes (all there are when `count` is UINT64_MAX),
    // keeping the first `keepBytes` of them in `keep`.
    Step copy(uint64_t count, uint8_t* keep = nullptr, size_t keepBytes = 0) {
        uint64_t done = 0;
        while (done < count) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), count - done));
            size_t n = read(want);
            if (n == 0) {
                if (!std::ferror(from_)) return Step::Ended;
                *error_ = "cannot read: " + errorText(errno);
                return Step::Failed;
            }
            if (copied_ + n > limit_) {
                *error_ = "longer than any picture file the filter reads (4 GiB)";
                return Step::Failed;
            }
            if (keep && done < keepBytes)
                std::memcpy(keep + done, buffer_.data(), std::min<uint64_t>(n, keepBytes - done));
            if (std::fwrite(buffer_.data(), 1, n, to_) != n) {
                *error_ = errorText(errno);
                return Step::Failed;
            }
            copied_ += n;
            done += n;
        }
        return Step::Done;
    }

    // Reads up to `count` bytes without copying them: the next copy starts
    // with them.
    size_t peek(uint8_t* out, size_t count) {
        pending_.resize(count);
        size_t n = std::fread(pending_.data(), 1, count, from_);
        pending_.resize(n);
        std::memcpy(out, pending_.data(), n);
        return n;
    }
    bool readFailed() const { return std::ferror(from_) != 0; }

private:
    size_t read(size_t want) {
        if (pending_.empty()) return std::fread(buffer_.data(), 1, want, from_);
        size_t n = std::min(want, pending_.size());
        std::memcpy(buffer_.data(), pending_.data(), n);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }

    std::vector<uint8_t> pending_;
    std::FILE* from_;
    std::FILE* to_;
    uint64_t limit_;
    std::string* error_;
    std::vector<uint8_t> buffer_;
    uint64_t copied_ = 0;
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t le32(const uint8_t* p) {
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// A chunk type is four ASCII letters.
bool isChunkType(const uint8_t* type) {
    for (int i = 0; i < 4; ++i)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return false;
    return true;
}

// The signature is copied; then chunk after chunk up to IEND's CRC.
Step copyPngChunks(Copier& copier) {
    for (;;) {
        uint8_t head[8];
        Step step = copier.copy(sizeof head, head, sizeof head);
        if (step != Step::Done) return step;
        uint32_t length = be32(head);
        // A length or a type no chunk has (zeros after a cut stream): the
        // reader refuses the file there, whatever follows.
        if (length > kLongestPngChunk || !isChunkType(head + 4)) return Step::Done;
        step = copier.copy(uint64_t(length) + 4);
        if (step != Step::Done || std::memcmp(head + 4, "IEND", 4) == 0) return step;
    }
}

bool ok(Step step) { return step != Step::Failed; }

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The longest PNM header followed byte by byte: a PAM header holds a few
// short lines. A longer one (comments may run to any length) is copied
// whole, as input of no known end is.
const uint64_t kLongestPnmHeader = 1 << 16;
const size_t kLongestPnmToken = 64;

// Copies the tokens of a PNM header as the PNM reader reads them: blanks
// and '#' comments between tokens; a token ends at a blank (copied) or at
// '#', which starts a comment.
class PnmHeaderCopier {
public:
    explicit PnmHeaderCopier(Copier& copier) : copier_(copier) {}

    Step token(std::string* out) {
        out->clear();
        for (;;) {
            uint8_t byte;
            Step step = nextByte(&byte);
            if (step != Step::Done) return step;
            int c = byte;
            endedByHash_ = false;
            if (inComment_) {
                inComment_ = c != '\n';
                continue;
            }
            if (c == '#') {
                inComment_ = true;
                if (out->empty()) continue;
                endedByHash_ = true;
                return Step::Done;
            }
            if (isSpace(c)) {
                if (out->empty()) continue;
                return Step::Done;
            }
            // No header token is this long (a number has up to 10 digits):
            // bytes without a blank (zeros after a cut stream) end the copy.
            if (out->size() == kLongestPnmToken) return Step::Ended;
            out->push_back(static_cast<char>(c));
        }
    }
    // A header number of the PNM reader's kind, up to 10 digits.
    bool number(uint64_t* value) {
        std::string text;
        if (token(&text) != Step::Done || text.empty() || text.size() > 10 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *value = std::strtoull(text.c_str(), nullptr, 10);
        return true;
    }
    // Ends the header as the reader does: a comment that ended the last
    // token runs to the end of its line.
    Step endHeader() {
        while (endedByHash_) {
            uint8_t byte;
            Step step = nextByte(&byte);
            if (step != Step::Done) return step;
            endedByHash_ = byte != '\n';
        }
        return Step::Done;
    }
    // Whether a read or a write failed (the words are in the copier's error).
    bool failed() const { return failed_; }
    // Whether the header ran past kLongestPnmHeader bytes unfinished.
    bool overlong() const { return overlong_; }

private:
    // Copies the header's next byte; Ended past kLongestPnmHeader bytes.
    Step nextByte(uint8_t* byte) {
        overlong_ = ++copied_ > kLongestPnmHeader;
        if (overlong_) return Step::Ended;
        Step step = copier_.copy(1, byte, 1);
        failed_ = step == Step::Failed;
        return step;
    }

    Copier& copier_;
    uint64_t copied_ = 0;
    bool inComment_ = false;
    bool endedByHash_ = false;
    bool failed_ = false;
    bool overlong_ = false;
};

// Reads the fields of a PAM header up to ENDHDR; false when it has none.
bool copyPamHeader(PnmHeaderCopier& header, uint64_t* width, uint64_t* height, uint64_t* depth, uint64_t* maxval) {
    std::string key, value;
    for (;;) {
        if (header.token(&key) != Step::Done) return false;
        if (key == "ENDHDR") return true;
        uint64_t* field = key == "WIDTH" ? width : key == "HEIGHT" ? height : key == "DEPTH" ? depth
                        : key == "MAXVAL" ? maxval : nullptr;
        if (field ? !header.number(field) : header.token(&value) != Step::Done) return false;
    }
}

// Copies a binary PNM file (P4 to P7): its header, then the samples it
// counts. A header the reader refuses is copied no further: the reader
// refuses it whatever follows. An ASCII one (P1 to P3) is copied whole.
Step copyPnm(Copier& copier, char kind) {
    if (kind < '4') return copier.copy(UINT64_MAX);
    PnmHeaderCopier header(copier);
    std::string magic;
    uint64_t width = 0, height = 0, depth = kind == '6' ? 3 : 1, maxval = 1;
    bool read = header.token(&magic) == Step::Done &&
                (kind == '7' ? copyPamHeader(header, &width, &height, &depth, &maxval)
                             : header.number(&width) && header.number(&height) &&
                                   (kind == '4' || header.number(&maxval)));
    if (header.failed()) return Step::Failed;
    if (header.overlong()) return copier.copy(UINT64_MAX);
    if (!read || width > INT32_MAX || height > INT32_MAX || depth > 4 || width * height > (uint64_t(1) << 40))
        return Step::Done;
    uint64_t samples = kind == '4' ? (width + 7) / 8 * height : width * height * depth * (maxval > 255 ? 2 : 1);
    Step step = header.endHeader();
    if (header.overlong()) return copier.copy(UINT64_MAX);
    return step == Step::Done ? copier.copy(samples) : step;
}

}  // namespace

uint64_t x11FileBytes(const uint8_t* header, size_t size) {
    if (size < kX11HeaderBytes) return 0;
    bool big = be32(header + 4) == 7;
    if (!big && le32(header + 4) != 7) return 0;
    auto field = [&](size_t index) { return big ? be32(header + 4 * index) : le32(header + 4 * index); };
    uint64_t headerBytes = field(0), pixmapFormat = field(2), depth = field(3), height = field(5);
    uint64_t bytesPerLine = field(12), colours = field(19);
    // XYPixmap stores one plane of rows per bit of depth.
    uint64_t planes = pixmapFormat == 1 ? depth : 1;
    if (headerBytes < kX11HeaderBytes) return 0;
    uint64_t plane = bytesPerLine * height;  // below 2^64: both factors are below 2^32
    if (planes > 1 && plane > (UINT64_MAX >> 1) / planes) return UINT64_MAX;
    return headerBytes + colours * kX11ColourBytes + plane * planes;
}

bool copyPictureStream(std::FILE* from, std::FILE* to, uint64_t limit, std::string* error) {
    Copier copier(from, to, limit, error);
    uint8_t head[kX11HeaderBytes];
    size_t got = copier.peek(head, kPictureHeadBytes);
    if (got < kPictureHeadBytes && copier.readFailed()) {
        *error = "cannot read: " + errorText(errno);
        return false;
    }
    // Bytes that start no picture are kept alone: the readers refuse them
    // as they would the whole (/dev/zero, a stray text), at once.
    if (!mayBePicture(head, got)) return ok(copier.copy(got));
    if (got >= sizeof kPngSignature && std::memcmp(head, kPngSignature, sizeof kPngSignature) == 0) {
        if (!ok(copier.copy(sizeof kPngSignature))) return false;
        return ok(copyPngChunks(copier));
    }
    if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return ok(copyPnm(copier, char(head[1])));
    Step step = copier.copy(kX11HeaderBytes, head, kX11HeaderBytes);
    if (step != Step::Done) return ok(step);
    uint64_t whole = x11FileBytes(head, sizeof head);
    if (whole == 0 || whole > limit) return ok(copier.copy(UINT64_MAX));
    return ok(copier.copy(whole - kX11HeaderBytes));
}

}  // namespace xwdconv
