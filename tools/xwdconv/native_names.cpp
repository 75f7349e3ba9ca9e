// See native_names.h.

#include "native_names.h"

#include "host.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace xwdconv {

// Gives the rest of the program one set of file calls over two systems: the Windows branch
// converts each path to UTF-16 for the wide calls, and the POSIX branch passes the bytes through.
// Folder splitting, error wording and closing a written stream are shared by both. The pieces fit
// a write-beside-then-rename scheme: resolve links, create a unique file in the target's folder,
// write and close it, copy owner and permissions, then rename. Failures mostly come back as a
// false, null or negative result with the reason in errno, so read errno before making another
// call.
std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of(
#if defined(_WIN32)
        "\\/"
#else
        "/"
#endif
    );
    // A bare name such as "a.xwd" lies in the current folder. A slash at index 0 is kept, so "/a"
    // gives "/" and not an empty string, while "dir/a" gives "dir".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Copies strerror's text, which a later call may overwrite, and lowers its first letter so that it
// can follow a prefix such as "cannot read: ".
std::string errorText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Buffered bytes may reach the disk no earlier than here, so a full disk can first show up in the
// flush or the close. Both results count. The stream is closed even when the flush failed, and
// release() keeps the File from closing it a second time.
bool closeWritten(File& file, std::string* error) {
    errno = 0;
    bool flushed = std::fflush(file.get()) == 0;
    // Saved at once because fclose may overwrite errno, and the flush failure is the one to
    // report.
    int flushError = errno;
    bool closed = std::fclose(file.release()) == 0;
    if (flushed && closed) return true;
    *error = errorText(flushed ? errno : flushError);
    return false;
}

#if defined(_WIN32)

namespace {

// Names that are not UTF-8 cannot come from the UTF-16 command line, so the
// empty result (which no call opens) only meets names built wrongly.
std::wstring wide(const std::string& utf8) {
    std::u16string units = host::utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

}  // namespace

std::FILE* openNative(const std::string& path, const char* mode) {
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

int removeNative(const std::string& path) { return _wremove(wide(path).c_str()); }

// Without MOVEFILE_COPY_ALLOWED the move fails across volumes, so both names must be on the same
// one. The Windows error code is mapped to errno because callers turn errno into words; codes
// other than the two named here become EIO.
bool replaceNative(const std::string& from, const std::string& to) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DWORD code = GetLastError();
    errno = code == ERROR_ACCESS_DENIED ? EACCES : code == ERROR_DISK_FULL ? ENOSPC : EIO;
    return false;
}

FileType fileType(const std::string& path) {
    struct _stat64 info;
    if (_wstat64(wide(path).c_str(), &info) != 0) return FileType::Missing;
    if (info.st_mode & _S_IFDIR) return FileType::Directory;
    return (info.st_mode & _S_IFREG) ? FileType::Regular : FileType::Other;
}

bool makeFolder(const std::string& path) { return _wmkdir(wide(path).c_str()) == 0; }

bool followLinks(const std::string& path, std::string* target) {
    *target = path;  // a Windows link is replaced, as the system's own copy does
    return true;
}

bool mayWrite(const std::string& path) {
    (void)path;
    return true;
}

// Two paths name the same file when volume and index both match, however they are spelled. The
// file must exist. The two 32-bit index halves are joined into one number: high 1 and low 2 give
// 0x100000002.
bool fileIdentity(const std::string& path, FileIdentity* identity) {
    // Backup semantics open folders too; every sharing mode, so a file open
    // elsewhere is still looked at.
    HANDLE handle = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    // Consoles, pipes and other devices have no usable index, so they count as unknown.
    bool known = GetFileInformationByHandle(handle, &info) && GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    if (!known) return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool namesIgnoreCase() { return true; }

void copyOwner(const std::string& model, const std::string& file) {
    (void)model;
    (void)file;
}

bool permissionsOf(const std::string& path, unsigned* mode) {
    (void)path;
    (void)mode;
    return false;  // read-only files refuse the rename; nothing else to keep
}

// _O_EXCL makes the check and the creation one step, so two processes can't both get the same
// name. EEXIST moves on to the next number; another error would repeat for each name and ends the
// search. The file is left empty and closed, and the caller has to remove it.
bool createUniqueFile(const std::string& folder, std::string* created) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + "\\.xwdconv-" + std::to_string(_getpid()) + "-" + std::to_string(attempt);
        int fd = _wopen(wide(name).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            _close(fd);
            *created = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool setPermissions(const std::string& path, long mode) {
    (void)path;
    (void)mode;
    return true;
}

std::string temporaryFolder() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    // On success n excludes the final null; when the buffer is too small it is the size needed.
    // Values above MAX_PATH + 1 therefore mean the buffer holds no path.
    if (n == 0 || n > MAX_PATH + 1) return ".";
    std::u16string units(buffer, buffer + n);
    std::string folder = host::utf8(units);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

bool descriptorNamed(const std::string&, int*) { return false; }

int openForReading(const std::string& path) { return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY); }

// _read takes an unsigned count and returns an int, so a request is capped at 1 GiB. Callers must
// expect fewer bytes than they asked for and call again.
long readSome(int descriptor, void* out, size_t count) {
    return _read(descriptor, out, static_cast<unsigned>(count > (1u << 30) ? (1u << 30) : count));
}

void closeDescriptor(int descriptor) { _close(descriptor); }

bool regularFileSize(int descriptor, uint64_t* size, uint64_t* position) {
    struct _stati64 info;
    if (_fstati64(descriptor, &info) != 0 || !(info.st_mode & _S_IFREG)) return false;
    __int64 at = _lseeki64(descriptor, 0, SEEK_CUR);
    if (at < 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    *position = static_cast<uint64_t>(at);
    return true;
}

// Windows has no name for an open file: readers open the file by its own.
std::string nameOfDescriptor(int) { return std::string(); }

// Text mode would turn CR LF into LF and stop at a Ctrl-Z byte, which damages binary pictures. The
// switch has to come before the first read.
int standardInputDescriptor() {
    _setmode(0, _O_BINARY);
    return 0;
}

bool hasOtherLinks(const std::string&) { return false; }

bool descriptorOpen(int) { return false; }

std::FILE* descriptorStream(int, const char*) {
    errno = EBADF;
    return nullptr;
}

std::FILE* binaryStdin() {
    _setmode(_fileno(stdin), _O_BINARY);
    return stdin;
}

std::FILE* binaryStdout() {
    _setmode(_fileno(stdout), _O_BINARY);
    return stdout;
}

// Stops at the first argument that has no UTF-8 form and puts its index in *refused; *out then
// holds just the arguments before it.
bool utf8Arguments(int argc, wchar_t** argv, std::vector<std::string>* out, int* refused) {
    out->clear();
    for (int i = 0; i < argc; ++i) {
        std::string argument;
        std::u16string units(reinterpret_cast<const char16_t*>(argv[i]));
        if (!host::utf8(units, &argument)) {
            *refused = i;
            return false;
        }
        out->push_back(argument);
    }
    return true;
}

#else

std::FILE* openNative(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int removeNative(const std::string& path) { return std::remove(path.c_str()); }

// rename swaps the name in one step, so others see either the old file or the new one. It fails
// with EXDEV across file systems, hence the need for a temporary file in the target's own folder.
bool replaceNative(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// stat follows links, so a dangling link is Missing, as is a path that can't be examined for
// another reason.
FileType fileType(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return FileType::Missing;
    if (S_ISDIR(info.st_mode)) return FileType::Directory;
    return S_ISREG(info.st_mode) ? FileType::Regular : FileType::Other;
}

bool makeFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

// Finds the file a rename should replace, so that the link itself survives. A name that does not
// exist counts as resolved, which lets a new file or a dangling link's target be created.
bool followLinks(const std::string& path, std::string* target) {
    std::string current = path;
    // The bound ends circular links: a chain of 39 links resolves, and a longer one fails with
    // ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            *target = current;
            return true;
        }
        // Some file systems, /proc among them, report size 0 for a link, so PATH_MAX stands in.
        std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(current.c_str(), link.data(), link.size());
        if (n < 0) return false;
        // readlink writes no final null; n is the sole mark of the end.
        std::string next(link.data(), static_cast<size_t>(n));
        // A relative target counts from the link's own folder: "/a/b" pointing to "c" becomes
        // "/a/c".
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

// Best effort, with no result to check. chown can clear the set-ID bits, so permissions need to be
// set after it.
void copyOwner(const std::string& model, const std::string& file) {
    struct stat info;
    if (stat(model.c_str(), &info) != 0) return;
    // Either half may be refused to a user who is not root; what is left is
    // what a new file gets anyway.
    if (chown(file.c_str(), info.st_uid, info.st_gid) == 0) return;
    if (chown(file.c_str(), static_cast<uid_t>(-1), info.st_gid) != 0) errno = 0;
}

bool fileIdentity(const std::string& path, FileIdentity* identity) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return false;
    identity->volume = static_cast<uint64_t>(info.st_dev);
    identity->file = static_cast<uint64_t>(info.st_ino);
    return true;
}

bool namesIgnoreCase() { return false; }

// A rename over a file with several hard links would change just this name and leave the others
// with the old content.
bool hasOtherLinks(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1;
}

// The mask keeps the set-ID and sticky bits along with the nine rwx bits.
bool permissionsOf(const std::string& path, unsigned* mode) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *mode = static_cast<unsigned>(info.st_mode & 07777);
    return true;
}

// mkstemp replaces the six X characters in place, so it needs a writable, null-ended copy of the
// pattern. The file starts out readable and writable by its owner alone; setPermissions widens
// that.
bool createUniqueFile(const std::string& folder, std::string* created) {
    std::string pattern = folder + "/.xwdconv-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    close(fd);
    *created = name.data();
    return true;
}

// A negative mode asks for what a newly created file would get: with umask 022, 0666 becomes 0644.
bool setPermissions(const std::string& path, long mode) {
    if (mode < 0) {
        // umask can only be read by setting it: done once, so threads
        // converting at once never see (or leave) the 0 set in between.
        static const mode_t mask = [] {
            mode_t current = umask(0);
            umask(current);
            return current;
        }();
        mode = 0666 & ~mask;
    }
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

std::string temporaryFolder() {
    const char* configured = std::getenv("TMPDIR");
    return configured && *configured ? std::string(configured) : std::string("/tmp");
}

// Recognises names that stand for an already open descriptor, without checking that it is open;
// descriptorOpen does that.
bool descriptorNamed(const std::string& path, int* descriptor) {
    long number = -1;
    if (path == "/dev/stdin") number = 0;
    else if (path == "/dev/stdout") number = 1;
    else if (path == "/dev/stderr") number = 2;
    else {
        for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
            size_t length = std::strlen(prefix);
            // At least one and at most six characters may follow the prefix, which keeps the
            // number well within an int.
            if (path.compare(0, length, prefix) != 0 || path.size() == length || path.size() > length + 6) continue;
            char* end = nullptr;
            number = std::strtol(path.c_str() + length, &end, 10);
            // strtol would accept a sign or leading blanks, so the first character must be a
            // digit, and nothing may follow the number: "/dev/fd/3" gives 3, "/dev/fd/+3" and
            // "/dev/fd/3x" are refused.
            if (*end || !std::isdigit(static_cast<unsigned char>(path[length]))) number = -1;
        }
    }
    if (number < 0) return false;
    *descriptor = static_cast<int>(number);
    return true;
}

bool descriptorOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

// Closing the stream closes the duplicate and leaves the caller's descriptor open. Both share one
// file position, so reads through the stream move the original too.
std::FILE* descriptorStream(int descriptor, const char* mode) {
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
        // A signal that arrives before any data is no failure, so the read is repeated. 0 means
        // the end of the input.
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

void closeDescriptor(int descriptor) { close(descriptor); }

// The position matters for a descriptor handed over partly read. It may lie past the size, so
// compare the two before subtracting.
bool regularFileSize(int descriptor, uint64_t* size, uint64_t* position) {
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    off_t at = lseek(descriptor, 0, SEEK_CUR);
    if (at < 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    *position = static_cast<uint64_t>(at);
    return true;
}

std::string nameOfDescriptor(int descriptor) {
#if defined(__linux__)
    std::string name = "/proc/self/fd/" + std::to_string(descriptor);
#else
    std::string name = "/dev/fd/" + std::to_string(descriptor);
#endif
    // Without /proc (a bare chroot) the name leads nowhere.
    struct stat info;
    return stat(name.c_str(), &info) == 0 ? name : std::string();
}

int standardInputDescriptor() { return 0; }

std::vector<std::string> utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

#endif

}  // namespace xwdconv
