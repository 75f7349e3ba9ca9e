// The system layer on Windows (see native_names.h): paths in UTF-8 turned
// into the wide-character calls.

#include "native_names.h"

#include "host.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>

namespace xwdconv {

// Carries out the system layer through the C runtime's wide-character calls, and through Win32
// calls where the runtime has no match. Paths arrive in UTF-8 and are widened at the moment of the
// call. Questions that have no counterpart here get fixed answers, which steer PendingOutput away
// from descriptor targets and in-place writing and leave refusals to the file creation or the
// rename. Failures still have to reach callers through errno, so Win32 error codes are translated.
const char kFolderSeparators[] = "\\/";

namespace {

// Names that are not UTF-8 cannot come from the UTF-16 command line, so the
// empty result (which no call opens) only meets names built wrongly.
std::wstring wide(const std::string& utf8) {
    std::u16string units = host::utf16(utf8);
    // wchar_t holds one UTF-16 unit on Windows, so units are copied one for one, surrogate pairs
    // included.
    return std::wstring(units.begin(), units.end());
}

}  // namespace

std::FILE* openNative(const std::string& path, const char* mode) {
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

int removeNative(const std::string& path) { return _wremove(wide(path).c_str()); }

bool replaceNative(const std::string& from, const std::string& to) {
    // Without the flag that allows copying, a move to another volume fails; PendingOutput
    // therefore makes its temporary file in the target's own folder when it means to rename.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DWORD code = GetLastError();
    // MoveFileExW does not set errno, yet callers build their message from it. Codes other than
    // these two become EIO.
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

// Leaves errno untouched, so the ENOENT that fileType set for a new file is still there when
// PendingOutput::create tests it.
bool followLinks(const std::string& path, std::string* target) {
    *target = path;  // a Windows link is replaced, as the system's own copy does
    return true;
}

bool mayWrite(const std::string& path) {
    (void)path;
    return true;
}

void copyOwner(const std::string& model, const std::string& file) {
    (void)model;
    (void)file;
}

bool permissionsOf(const std::string& path, unsigned* mode) {
    (void)path;
    (void)mode;
    return false;  // read-only files refuse the rename; nothing else to keep
}

bool createUniqueFile(const std::string& folder, std::string* created) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + "\\.xwdconv-" + std::to_string(_getpid()) + "-" + std::to_string(attempt);
        // _O_EXCL makes creation fail when the name exists, so two runs cannot share a file. With
        // process 4120, a taken .xwdconv-4120-0 leads to .xwdconv-4120-1.
        int fd = _wopen(wide(name).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            _close(fd);
            *created = name;
            return true;
        }
        // Only a taken name is worth another attempt; a missing or refusing folder would fail the
        // same way a hundred times.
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
    // When the buffer is too small the call returns the size it needs instead of filling it, so a
    // larger result must not be used as a length.
    if (n == 0 || n > MAX_PATH + 1) return ".";
    std::u16string units(buffer, buffer + n);
    std::string folder = host::utf8(units);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

bool descriptorNamed(const std::string&, int*) { return false; }

int openForReading(const std::string& path) { return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY); }

long readSome(int descriptor, void* out, size_t count) {
    // _read takes an unsigned count and refuses values above INT_MAX, so a request is capped at 1
    // GiB; callers must already accept fewer bytes than they asked for.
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

int standardInputDescriptor() {
    // In text mode the runtime would turn CR LF into LF and take a Ctrl-Z byte as the end,
    // damaging picture data.
    _setmode(0, _O_BINARY);
    return 0;
}

bool hasOtherLinks(const std::string&) { return false; }

bool fileIdentity(const std::string& path, FileIdentity* identity) {
    // Backup semantics open folders too; every sharing mode, so a file open
    // elsewhere is still looked at.
    HANDLE handle = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(handle, &info) && GetFileType(handle) == FILE_TYPE_DISK;
    // Closed before the result is judged, so neither outcome leaks the handle.
    CloseHandle(handle);
    if (!known) return false;
    identity->volume = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, which would otherwise overflow 32 bits: high 1
    // and low 5 give 4294967301.
    identity->file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool namesIgnoreCase() { return true; }

bool descriptorOpen(int) { return false; }

std::FILE* descriptorStream(int, const char*) {
    // deliverAndClose words a null stream from errno, so it has to be set here.
    errno = EBADF;
    return nullptr;
}

std::FILE* binaryStdin() {
    _setmode(_fileno(stdin), _O_BINARY);
    return stdin;
}

std::FILE* binaryStdout() {
    // Text mode would write each LF byte as CR LF and so corrupt a picture.
    _setmode(_fileno(stdout), _O_BINARY);
    return stdout;
}

// Stops at the first argument that cannot be converted; *out then holds the ones before it, and
// *refused is set only in that case.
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

}  // namespace xwdconv
