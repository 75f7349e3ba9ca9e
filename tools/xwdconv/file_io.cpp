// Plain files for the PNG and PNM readers and writers. See file_io.h.

#include "file_io.h"

#include "native_names.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace xwdconv {

// Opens files through their native names, measures how much of one is left to read, and closes a
// written one so that a late write error still reaches the caller.
File openFile(const std::string& path, const char* mode) { return File(openNative(path, mode)); }

int64_t bytesLeft(std::FILE* file) {
#if defined(_WIN32)
    struct _stati64 st;
    if (_fstati64(_fileno(file), &st) != 0) return -1;
    int64_t position = _ftelli64(file);
#else
    struct stat st;
    // A pipe or a terminal has no length to measure, so all but regular files count as unknown.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    int64_t position = ftello(file);
#endif
    if (position < 0 || position > static_cast<int64_t>(st.st_size)) return -1;
    return static_cast<int64_t>(st.st_size) - position;
}

std::string systemErrorWords(int error) {
    std::string words = std::strerror(error);
    if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

bool closeWritten(File& file, std::string* error) {
    errno = 0;
    bool flushed = std::fflush(file.get()) == 0;
    // The fclose below runs even after a failed flush and may change errno, so the flush's own
    // error is saved first.
    int flushError = errno;
    bool closed = std::fclose(file.release()) == 0;
    if (flushed && closed) return true;
    *error = systemErrorWords(flushed ? errno : flushError);
    return false;
}

}  // namespace xwdconv
