// The system layer: every call xwdconv makes on files, descriptors and
// errors goes through here. xwdconv keeps every path in UTF-8 (on Linux: the
// bytes as given); on Windows these turn it into the wide-character calls,
// so names outside the ANSI code page work, and the command line comes as
// UTF-16.
#ifndef XWDCONV_NATIVE_NAMES_H
#define XWDCONV_NATIVE_NAMES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace xwdconv {

std::FILE* openNative(const std::string& path, const char* mode);

// A stream closed when it goes out of scope.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
inline File openFile(const std::string& path, const char* mode) { return File(openNative(path, mode)); }

// Closes a file that was written, reporting a failed flush; false with the
// reason in *error.
bool closeWritten(File& file, std::string* error);

// The buffer a writer gives its file: large writes, few system calls.
constexpr size_t kWriteBufferBytes = 1 << 16;

// ---- Descriptors read as they come (the one open input, input.h) ----

// Opens `path` for reading; -1 with errno set.
int openForReading(const std::string& path);
// Reads what is there, up to `count` bytes (a pipe gives what has arrived):
// 0 at the end, -1 with errno set.
long readSome(int descriptor, void* out, size_t count);
void closeDescriptor(int descriptor);
// The size of the regular file open as `descriptor` and where it stands in
// it; false for anything else.
bool regularFileSize(int descriptor, uint64_t* size, uint64_t* position);
// A name that opens the very file open as `descriptor` (/proc/self/fd/N),
// or empty where the system has none.
std::string nameOfDescriptor(int descriptor);
// Standard input as a descriptor, switched to binary.
int standardInputDescriptor();
int removeNative(const std::string& path);
// Renames `from` to `to`, replacing `to`; false with errno set.
bool replaceNative(const std::string& from, const std::string& to);

// What a name refers to, symbolic links followed; Missing and the others
// leave the reason in errno.
enum class FileType { Missing, Regular, Directory, Other };
FileType fileType(const std::string& path);
// Makes the folder `path` (its parent must exist, as with mkdir); false
// with errno set.
bool makeFolder(const std::string& path);

// The file a chain of symbolic links ends at (the name itself when it is
// none); false with errno set (ELOOP) for a loop.
bool followLinks(const std::string& path, std::string* target);

// Which file a name reaches, symbolic links followed: the device and inode
// on Linux, the volume serial number and file index on Windows. Two names
// with one identity are one file, however they are spelt (a hard link, a
// link, "..", another folder's name for it).
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && file == other.file; }
};
// The identity of the existing regular file or folder at `path`; false for
// a missing name and for anything else (a device, a pipe).
bool fileIdentity(const std::string& path, FileIdentity* identity);
// Whether names in folders on this system compare without regard to case
// (Windows).
bool namesIgnoreCase();

// Whether this process may write the existing file at `path`, or create
// files in the folder at `path`; false with errno set. Windows answers true
// and lets the write or the rename refuse.
bool mayWrite(const std::string& path);

// Gives `file` the owner and group of the existing file `model`, as far as
// this process may (root, or a group it is in); nothing on Windows.
void copyOwner(const std::string& model, const std::string& file);

// Whether the existing file at `path` has other names (hard links) that a
// rename over it would leave holding the old contents; false on Windows.
bool hasOtherLinks(const std::string& path);

// The permission bits of an existing file; false when there is none.
bool permissionsOf(const std::string& path, unsigned* mode);

// Creates a new, empty file with a name of its own in `folder` (a short
// name, so it fits beside long ones), readable and writable by its owner
// only; false with errno set.
bool createUniqueFile(const std::string& folder, std::string* created);

// Gives a file `mode`, or the usual permissions under the umask when mode is
// negative; false with errno set.
bool setPermissions(const std::string& path, long mode);

// The folder for temporary files ($TMPDIR, else /tmp; %TEMP% on Windows).
std::string temporaryFolder();

// The folder part of a path ("." for a bare name).
std::string folderOf(const std::string& path);
// The characters that end a folder's name in a path: "/", on Windows "\\/".
extern const char kFolderSeparators[];

// The system's words for an errno value, lower case ("no space left on device").
std::string errorText(int error);

// Whether `path` names one of this process's open descriptors
// (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N): *descriptor is
// N, open or not. Opening such a name opens its file anew, from the start
// and cut to nothing, so `{ echo; xwdconv ... /dev/stdout; } >> log` would
// lose what went before; such a target is written through the descriptor
// instead (and such an input read from where it stands). Always false on
// Windows.
bool descriptorNamed(const std::string& path, int* descriptor);
// Whether `descriptor` is open in this process.
bool descriptorOpen(int descriptor);

// A stream on a copy of open descriptor `descriptor` ("rb" or "wb"), from
// where it stands; null with errno set.
std::FILE* descriptorStream(int descriptor, const char* mode);

// Standard input and output switched to binary.
std::FILE* binaryStdin();
std::FILE* binaryStdout();

// The program's arguments in UTF-8. On Windows an argument holding UTF-16
// that stands for no byte string (a lone surrogate) is refused: false, with
// its index in *refused.
#if defined(_WIN32)
bool utf8Arguments(int argc, wchar_t** argv, std::vector<std::string>* out, int* refused);
#else
std::vector<std::string> utf8Arguments(int argc, char** argv);
#endif

}  // namespace xwdconv

#endif  // XWDCONV_NATIVE_NAMES_H
