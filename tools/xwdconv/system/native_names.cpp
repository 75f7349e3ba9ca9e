// See native_names.h. What both systems share; the rest is in
// native_names_posix.cpp or native_names_windows.cpp, as the build chooses.

#include "native_names.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace xwdconv {

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of(kFolderSeparators);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string errorText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

bool closeWritten(File& file, std::string* error) {
    errno = 0;
    bool flushed = std::fflush(file.get()) == 0;
    int flushError = errno;
    bool closed = std::fclose(file.release()) == 0;
    if (flushed && closed) return true;
    *error = errorText(flushed ? errno : flushError);
    return false;
}

}  // namespace xwdconv
