// File names as the operating system takes them. xwdconv keeps every path
// in UTF-8; on Windows these turn it into the wide-character calls, so names
// outside the ANSI code page work, and the command line comes as UTF-16.
#ifndef XWDCONV_NATIVE_NAMES_H
#define XWDCONV_NATIVE_NAMES_H

#include <cstdio>
#include <string>
#include <vector>

namespace xwdconv {

std::FILE* openNative(const std::string& path, const char* mode);
int removeNative(const std::string& path);
// Creates `path` only when it does not exist yet; false otherwise (errno set).
bool createNewNative(const std::string& path);
// Renames `from` to `to`, replacing `to`.
bool replaceNative(const std::string& from, const std::string& to);
// The program's arguments in UTF-8.
#if defined(_WIN32)
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
#else
std::vector<std::string> utf8Arguments(int argc, char** argv);
#endif

}  // namespace xwdconv

#endif  // XWDCONV_NATIVE_NAMES_H
