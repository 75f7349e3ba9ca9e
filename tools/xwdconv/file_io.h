// file_io.h - the plain-file side of the PNG and PNM readers and writers:
// opening through native names, how much of a file is left to read, and
// the system's error numbers in words.
#ifndef XWDCONV_FILE_IO_H
#define XWDCONV_FILE_IO_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace xwdconv {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::string& path, const char* mode);

// Bytes from the current position to the end of a regular file; -1 when the
// size is not known.
int64_t bytesLeft(std::FILE* file);

// An errno value in words, lower case: "no space left on device".
std::string systemErrorWords(int error);

// Closes a file that was written, reporting a failed flush; false with the
// reason in *error.
bool closeWritten(File& file, std::string* error);

// The buffer a writer gives its file: large writes, few system calls.
constexpr size_t kWriteBufferBytes = 1 << 16;

}  // namespace xwdconv

#endif  // XWDCONV_FILE_IO_H
