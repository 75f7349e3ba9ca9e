// Bytes with a name. See byte_name.h.

#include "byte_name.h"

#include "text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#endif

namespace host {

// The old contents are released before `other` is taken over, so a temporary file held here is
// removed and not forgotten. The self check matters because close() would otherwise wipe the very
// state that take() is about to move.
NamedBytes& NamedBytes::operator=(NamedBytes&& other) noexcept {
    if (this != &other) {
        close();
        take(other);
    }
    return *this;
}

// Afterwards `other` holds no descriptor, stream or name, so its destructor's close() neither
// closes nor removes what now belongs here.
void NamedBytes::take(NamedBytes& other) {
    descriptor_ = other.descriptor_;
    ownsDescriptor_ = other.ownsDescriptor_;
    file_ = other.file_;
    name_ = std::move(other.name_);
    removeOnClose_ = other.removeOnClose_;
    size_ = other.size_;
    error_ = other.error_;
    readFailed_ = other.readFailed_;
    other.descriptor_ = -1;
    other.ownsDescriptor_ = false;
    other.file_ = nullptr;
    other.name_.clear();
    other.removeOnClose_ = false;
    other.size_ = 0;
}

bool NamedBytes::outOfRoom() const {
    return error_ == ENOMEM || error_ == ENOSPC || error_ == EFBIG || error_ == EMFILE || error_ == ENFILE;
}

// error_ is 0 after a sendTo() whose writer stopped it, and the plain word covers that case.
std::string NamedBytes::errorWords() const { return error_ ? std::strerror(error_) : "failed"; }

#if defined(_WIN32)

namespace {

std::FILE* openWide(const std::string& path, const wchar_t* mode) {
    std::u16string wide;
    if (!utf16(path, &wide)) {
        // inFile() reads errno when this returns null, so a path that does not convert must set it
        // too.
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), mode);
}

}  // namespace

// No memory file here: a temporary file of its own in the temporary folder.
bool NamedBytes::inMemory() {
    close();
    wchar_t folder[MAX_PATH + 1], file[MAX_PATH + 1];
    // With 0 as its number GetTempFileNameW picks an unused name and creates the file, so from
    // here on each failure has to remove it.
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"xwd", 0, file) == 0) {
        error_ = EACCES;
        return false;
    }
    std::string name;
    if (!utf8(std::u16string(reinterpret_cast<const char16_t*>(file)), &name) || !inFile(name)) {
        _wremove(file);
        // A name that fails to convert never reaches inFile(), which leaves error_ at the 0 that
        // close() set.
        if (error_ == 0) error_ = ENOENT;
        return false;
    }
    // Set only after inFile(), whose own close() clears the flag.
    removeOnClose_ = true;
    return true;
}

bool NamedBytes::inFile(const std::string& path) {
    close();
    file_ = openWide(path, L"w+b");
    if (!file_) {
        error_ = errno ? errno : EACCES;
        return false;
    }
    // Unbuffered: what was appended is there for whoever opens the name,
    // as it is in a memory file.
    setvbuf(file_, nullptr, _IONBF, 0);
    name_ = path;
    return true;
}

bool NamedBytes::ofDescriptor(int, uint64_t) {
    close();
    error_ = ENOSYS;
    return false;
}

bool NamedBytes::append(const void* data, size_t size) {
    if (!file_) return false;
    // A read (readAt) may have moved the stream: bytes go at the end.
    if (size > 0 && (_fseeki64(file_, 0, SEEK_END) != 0 || std::fwrite(data, 1, size, file_) != size)) {
        error_ = errno ? errno : EIO;
        return false;
    }
    size_ += size;
    return true;
}

bool NamedBytes::finish() {
    if (file_ && std::fflush(file_) != 0) {
        error_ = errno ? errno : EIO;
        return false;
    }
    return isOpen();
}

long NamedBytes::readAt(uint64_t offset, void* out, size_t count) const {
    if (!file_ || _fseeki64(file_, static_cast<long long>(offset), SEEK_SET) != 0) return -1;
    size_t got = std::fread(out, 1, count, file_);
    if (got == 0 && std::ferror(file_)) {
        error_ = errno ? errno : EIO;
        return -1;
    }
    return static_cast<long>(got);
}

void NamedBytes::close() {
    // The stream is closed before the removal, since Windows does not delete a file that the C
    // runtime still holds open.
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (removeOnClose_) {
        std::u16string wide;
        if (utf16(name_, &wide)) _wremove(reinterpret_cast<const wchar_t*>(wide.c_str()));
    }
    removeOnClose_ = false;
    name_.clear();
    size_ = 0;
    error_ = 0;
    readFailed_ = false;
}

#else  // POSIX

namespace {

// The name works only inside this process and only while the descriptor stays open.
std::string descriptorName(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

}  // namespace

bool NamedBytes::inMemory() {
    close();
#if defined(__linux__)
    // Sealing lets finish() freeze the bytes for whoever reads them.
    int memory = memfd_create("xwd-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory >= 0) {
        descriptor_ = memory;
        ownsDescriptor_ = true;
        name_ = descriptorName(memory);
        return true;
    }
    // Only a kernel without memfd_create falls through to a temporary file. Other failures, such
    // as EMFILE, are reported, and outOfRoom() can then recognise them.
    if (errno != ENOSYS) {
        error_ = errno;
        return false;
    }
#endif
    // No memory file: a temporary file of its own, removed with it.
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/.xwd-bytes-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer ending in a zero
    // byte.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int descriptor = mkstemp(path.data());
    if (descriptor < 0) {
        error_ = errno;
        return false;
    }
    descriptor_ = descriptor;
    ownsDescriptor_ = true;
    name_ = path.data();
    removeOnClose_ = true;
    return true;
}

bool NamedBytes::inFile(const std::string& path) {
    close();
    // There is no O_CREAT here: a path that does not exist fails with ENOENT.
    int descriptor = open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (descriptor < 0) {
        error_ = errno;
        return false;
    }
    descriptor_ = descriptor;
    ownsDescriptor_ = true;
    name_ = path;
    return true;
}

bool NamedBytes::ofDescriptor(int descriptor, uint64_t size) {
    close();
#if defined(__linux__)
    // ownsDescriptor_ stays false, and that alone makes append() refuse, finish() skip the sealing
    // and close() leave the descriptor open. `size` is taken on the caller's word.
    descriptor_ = descriptor;
    name_ = descriptorName(descriptor);
    size_ = size;
    return true;
#else
    (void)descriptor;
    (void)size;
    error_ = ENOSYS;
    return false;
#endif
}

// write() may take less than it is given, so the loop goes on with the rest: of 65536 bytes, a
// first write of 40000 leaves 25536 for the next. size_ grows with each piece, so after a failure
// it still counts what was written.
bool NamedBytes::append(const void* data, size_t size) {
    if (!ownsDescriptor_) return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(descriptor_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
        size_ += static_cast<uint64_t>(written);
    }
    return true;
}

bool NamedBytes::finish() {
    if (!isOpen()) return false;
#if defined(__linux__)
    // Only a memory file can be sealed. removeOnClose_ rules out the mkstemp file, and the 14
    // characters of the prefix rule out an ordinary path from inFile().
    if (ownsDescriptor_ && !removeOnClose_ && name_.compare(0, 14, "/proc/self/fd/") == 0) {
        // F_SEAL_SEAL also forbids further seals, so a memory file is finished once: a second call
        // would fail with EPERM.
        const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
        if (fcntl(descriptor_, F_ADD_SEALS, seals) != 0) {
            error_ = errno;
            return false;
        }
    }
#endif
    return true;
}

long NamedBytes::readAt(uint64_t offset, void* out, size_t count) const {
    for (;;) {
        // pread leaves the file offset alone, so reading between two append() calls does not move
        // where the next bytes go.
        ssize_t got = pread(descriptor_, out, count, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        error_ = errno;
        return -1;
    }
}

// Since this resets error_, the methods that open something call it first and record their own
// failure afterwards.
void NamedBytes::close() {
    // The :: is needed, because a plain close would name this member function.
    if (ownsDescriptor_ && descriptor_ >= 0) ::close(descriptor_);
    // The name is still needed here, so it is cleared only further down.
    if (removeOnClose_) unlink(name_.c_str());
    descriptor_ = -1;
    ownsDescriptor_ = false;
    removeOnClose_ = false;
    name_.clear();
    size_ = 0;
    error_ = 0;
    readFailed_ = false;
}

#endif

}  // namespace host
