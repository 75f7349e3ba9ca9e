// The one open input, and the one copy routine. See input.h.

#include "input.h"

#include "byte_name.h"
#include "native_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace xwdconv {

namespace {

const size_t kReadBytes = 1 << 16;

}  // namespace

Input::~Input() {
    if (owned_ && descriptor_ >= 0) closeDescriptor(descriptor_);
}

bool Input::open(const std::string& operand, std::string* error) {
    if (operand == "-") return openDescriptor(standardInputDescriptor(), false, error);
    // /dev/stdin and /dev/fd/N are read from where the descriptor stands,
    // as "-" is, not opened anew from the start of their file.
    int descriptor = -1;
    if (descriptorNamed(operand, &descriptor) && descriptorOpen(descriptor))
        return openDescriptor(descriptor == 0 ? standardInputDescriptor() : descriptor, false, error);
    return openFile(operand, error);
}

bool Input::openFile(const std::string& path, std::string* error) {
    switch (fileType(path)) {
        case FileType::Missing:
            *error = errno == ENOENT ? "no such file" : errorText(errno);
            return false;
        case FileType::Directory:
            *error = "is a directory";
            return false;
        case FileType::Regular:
        case FileType::Other:
            break;
    }
    int descriptor = openForReading(path);
    if (descriptor < 0) {
        *error = errorText(errno);
        return false;
    }
    path_ = path;
    return openDescriptor(descriptor, true, error);
}

bool Input::openDescriptor(int descriptor, bool owned, std::string* error) {
    descriptor_ = descriptor;
    owned_ = owned;
    uint64_t position = 0;
    regular_ = regularFileSize(descriptor, &size_, &position);
    // What stands before the descriptor's position is no part of the input.
    if (regular_) size_ = position > size_ ? 0 : size_ - position;
    buffer_.resize(kReadBytes);
    return notEmpty(error);
}

// An empty input is named as such, not as a picture that ends early. A
// byte is read rather than the size asked: files of /proc say 0 and hold
// more.
bool Input::notEmpty(std::string* error) {
    if (peek(1) == 1) return true;
    *error = failed() ? failureWords() : "empty file";
    return false;
}

bool Input::fill() {
    if (ended_ || errorCode_) return false;
    if (start_ > 0 && start_ == end_) start_ = end_ = 0;
    if (end_ == buffer_.size()) {
        // Room at the back: move what is left to the front, or grow for a
        // peek longer than the buffer.
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        } else {
            buffer_.resize(buffer_.size() * 2);
        }
    }
    long n = readSome(descriptor_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0) {
        errorCode_ = errno ? errno : EIO;
        return false;
    }
    if (n == 0) {
        ended_ = true;
        return false;
    }
    taken_ += static_cast<uint64_t>(n);
    end_ += static_cast<size_t>(n);
    if (taken_ > kLongestInput) {
        tooLong_ = true;
        errorCode_ = EFBIG;
    }
    return true;
}

int Input::slowGet() {
    while (start_ == end_)
        if (!fill()) return EOF;
    return buffer_[start_++];
}

size_t Input::peek(size_t count) {
    if (count > buffer_.size()) buffer_.reserve(count);
    while (end_ - start_ < count && fill()) {
    }
    return std::min(count, end_ - start_);
}

size_t Input::read(void* out, size_t count) {
    uint8_t* to = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < count) {
        if (start_ == end_ && !fill()) break;
        size_t n = std::min(count - done, end_ - start_);
        std::memcpy(to + done, buffer_.data() + start_, n);
        start_ += n;
        done += n;
    }
    return done;
}

std::string Input::failureWords() const {
    if (tooLong_) return "longer than any picture file the filter reads (4 GiB)";
    return "cannot read: " + errorText(errorCode_);
}

int64_t Input::bytesLeft() const {
    if (!regular_ || taken_ > size_) return -1;
    return static_cast<int64_t>(size_ - taken_ + (end_ - start_));
}

bool Input::nameForReaders(uint64_t length, std::string* name, std::string* error) {
    // A file of our own opened from its start reaches the same bytes.
    if (regular_ && owned_) {
        *name = nameOfDescriptor(descriptor_);
        if (name->empty()) *name = path_;
        readersBytes_ = static_cast<int64_t>(size_);
        return true;
    }
    if (!spool_.create(temporaryFolder(), error)) return false;
    // The spool is the temporary file's (removed with it, or on a signal);
    // the bytes go in through the host's bytes with a name.
    host::NamedBytes spool;
    auto readInput = [this](char* out, size_t count) {
        size_t n = read(out, count);
        return n == 0 && failed() ? -1L : static_cast<long>(n);
    };
    bool kept = spool.inFile(spool_.path()) && spool.copyFrom(readInput, length) && spool.finish();
    if (tooLong()) {
        *error = "cannot keep a copy to read: " + failureWords();
        return false;
    }
    if (failed()) {
        *error = failureWords();  // the input's own
        return false;
    }
    if (!kept) {
        *error = "cannot keep a copy to read: " + errorText(spool.error());
        return false;
    }
    *name = spool_.path();
    readersBytes_ = static_cast<int64_t>(spool.size());
    return true;
}

CopyResult copyInput(Input& from, std::FILE* to, uint64_t count) {
    std::vector<uint8_t> buffer(kReadBytes);
    uint64_t done = 0;
    while (done < count) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), count - done));
        size_t n = from.read(buffer.data(), want);
        if (n == 0) break;
        if (std::fwrite(buffer.data(), 1, n, to) != n) return CopyResult{CopyResult::WriteFailed, errno, done};
        done += n;
    }
    if (from.tooLong()) return CopyResult{CopyResult::TooLong, 0, done};
    if (from.failed()) return CopyResult{CopyResult::ReadFailed, from.errorCode(), done};
    if (std::fflush(to) != 0) return CopyResult{CopyResult::WriteFailed, errno, done};
    return CopyResult{CopyResult::Done, 0, done};
}

std::string copyFailureWords(const CopyResult& result) {
    switch (result.end) {
        case CopyResult::Done: return std::string();
        case CopyResult::TooLong: return "longer than any picture file the filter reads (4 GiB)";
        case CopyResult::ReadFailed: return "cannot read: " + errorText(result.error);
        case CopyResult::WriteFailed: break;
    }
    return errorText(result.error);
}

}  // namespace xwdconv
