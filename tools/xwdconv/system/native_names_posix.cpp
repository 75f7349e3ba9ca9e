// The system layer on Linux and other POSIX systems (see native_names.h).

#include "native_names.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xwdconv {

// Answers the system layer's questions with plain POSIX calls, passing paths through as the bytes
// given. Most calls report failure through their result and leave the reason in errno, which
// PendingOutput::create and commit read straight afterwards, so a call slipped in between can
// change the message or the branch taken. The output path uses the type, link, access and
// permission checks to choose between a rename and writing in place; the input path works on bare
// descriptors.
const char kFolderSeparators[] = "/";

namespace {

// Where an open descriptor has a name a reader can open.
#if defined(__linux__)
const char kDescriptorFolder[] = "/proc/self/fd/";
#else
const char kDescriptorFolder[] = "/dev/fd/";
#endif

}  // namespace

std::FILE* openNative(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int removeNative(const std::string& path) { return std::remove(path.c_str()); }

bool replaceNative(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

FileType fileType(const std::string& path) {
    struct stat info;
    // stat follows links, so a dangling link counts as Missing, as does a path that cannot be
    // reached; errno tells these apart.
    if (stat(path.c_str(), &info) != 0) return FileType::Missing;
    if (S_ISDIR(info.st_mode)) return FileType::Directory;
    return S_ISREG(info.st_mode) ? FileType::Regular : FileType::Other;
}

bool makeFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

// Walks the chain one link at a time, so a rename can replace the final file and leave the links
// standing. A name that does not exist ends the walk successfully, with lstat's errno left for the
// caller, because the target may be a new file.
bool followLinks(const std::string& path, std::string* target) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            *target = current;
            return true;
        }
        // Some file systems report size 0 for a link, hence the PATH_MAX fallback. readlink adds
        // no terminating NUL, so the string is built from the returned length.
        std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(current.c_str(), link.data(), link.size());
        if (n < 0) return false;
        std::string next(link.data(), static_cast<size_t>(n));
        // A relative link counts from the folder holding it: /a/b pointing to c/d gives /a/c/d.
        current = next[0] == '/' ? next : folderOf(current) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

bool mayWrite(const std::string& path) {
    // A folder must be searchable too for a file to be made in it.
    int wanted = fileType(path) == FileType::Directory ? (W_OK | X_OK) : W_OK;
    return access(path.c_str(), wanted) == 0;
}

void copyOwner(const std::string& model, const std::string& file) {
    struct stat info;
    if (stat(model.c_str(), &info) != 0) return;
    // Either half may be refused to a user who is not root; what is left is
    // what a new file gets anyway.
    if (chown(file.c_str(), info.st_uid, info.st_gid) == 0) return;
    // An owner of -1 leaves the owner alone, so the group can still be kept when changing both was
    // refused. Clearing errno marks a second refusal as harmless.
    if (chown(file.c_str(), static_cast<uid_t>(-1), info.st_gid) != 0) errno = 0;
}

// Inode numbers repeat across file systems, so the device has to be part of the identity.
bool fileIdentity(const std::string& path, FileIdentity* identity) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return false;
    identity->volume = static_cast<uint64_t>(info.st_dev);
    identity->file = static_cast<uint64_t>(info.st_ino);
    return true;
}

bool namesIgnoreCase() { return false; }

bool hasOtherLinks(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1;
}

// The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits along with the nine access
// bits.
bool permissionsOf(const std::string& path, unsigned* mode) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *mode = static_cast<unsigned>(info.st_mode & 07777);
    return true;
}

bool createUniqueFile(const std::string& folder, std::string* created) {
    std::string pattern = folder + "/.xwdconv-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp overwrites the X's in place, so it needs a writable, NUL-terminated buffer. It
    // creates the file as it picks the name, so closing the descriptor still leaves the name
    // taken.
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    close(fd);
    *created = name.data();
    return true;
}

bool setPermissions(const std::string& path, long mode) {
    if (mode < 0) {
        // umask can only be read by setting it: done once, so threads
        // converting at once never see (or leave) the 0 set in between.
        static const mode_t mask = [] {
            mode_t current = umask(0);
            umask(current);
            return current;
        }();
        // With a umask of 022 this gives 0666 & ~022 = 0644.
        mode = 0666 & ~mask;
    }
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

std::string temporaryFolder() {
    const char* configured = std::getenv("TMPDIR");
    return configured && *configured ? std::string(configured) : std::string("/tmp");
}

bool descriptorNamed(const std::string& path, int* descriptor) {
    long number = -1;
    if (path == "/dev/stdin") number = 0;
    else if (path == "/dev/stdout") number = 1;
    else if (path == "/dev/stderr") number = 2;
    else {
        for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
            size_t length = std::strlen(prefix);
            // At most six characters may follow the prefix, so the number fits an int. For
            // /dev/fd/12 the length is 8 and the path size 10, within the limit of 14.
            if (path.compare(0, length, prefix) != 0 || path.size() == length || path.size() > length + 6) continue;
            char* end = nullptr;
            number = std::strtol(path.c_str() + length, &end, 10);
            // Trailing characters, as in /dev/fd/3x, are refused; the digit test also refuses the
            // sign or leading space that strtol would accept.
            if (*end || !std::isdigit(static_cast<unsigned char>(path[length]))) number = -1;
        }
    }
    if (number < 0) return false;
    *descriptor = static_cast<int>(number);
    return true;
}

bool descriptorOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

std::FILE* descriptorStream(int descriptor, const char* mode) {
    // The stream gets a duplicate, so closing it leaves the caller's descriptor open. Both share
    // one file offset, so writing goes on from where the descriptor stands.
    int copy = dup(descriptor);
    if (copy < 0) return nullptr;
    std::FILE* stream = fdopen(copy, mode);
    if (!stream) close(copy);
    return stream;
}

std::FILE* binaryStdin() { return stdin; }
std::FILE* binaryStdout() { return stdout; }

int openForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

long readSome(int descriptor, void* out, size_t count) {
    for (;;) {
        ssize_t n = read(descriptor, out, count);
        // A signal arriving before any data gives EINTR, which is neither an end nor a failure, so
        // the read is repeated.
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

void closeDescriptor(int descriptor) { close(descriptor); }

bool regularFileSize(int descriptor, uint64_t* size, uint64_t* position) {
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Seeking by 0 from the current place reports the position without moving it.
    off_t at = lseek(descriptor, 0, SEEK_CUR);
    if (at < 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    *position = static_cast<uint64_t>(at);
    return true;
}

std::string nameOfDescriptor(int descriptor) {
    std::string name = kDescriptorFolder + std::to_string(descriptor);
    // Without /proc (a bare chroot) the name leads nowhere.
    struct stat info;
    return stat(name.c_str(), &info) == 0 ? name : std::string();
}

int standardInputDescriptor() { return 0; }

std::vector<std::string> utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace xwdconv
