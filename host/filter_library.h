// filter_library.h - finding and loading the filter library at run time, as
// an imaging host does: the library is opened by path and its three exports
// looked up by name.
#ifndef XWD_HOST_FILTER_LIBRARY_H
#define XWD_HOST_FILTER_LIBRARY_H

#include "xwd_filter.h"

#include <string>

namespace host {

// The three exports of a loaded filter library, and the optional extension
// fltLoadDeep (null when the filter has none: deep_channels.h).
struct Filter {
    void* handle = nullptr;
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;
    FltLoadDeepFn loadDeep = nullptr;
};

// Loads the filter library at `path` (UTF-8); on failure returns false and
// puts the reason in *error.
bool loadFilter(const std::string& path, Filter* filter, std::string* error);
void unloadFilter(Filter* filter);

#if defined(_WIN32)
// What a DLL of the other architecture is (ERROR_BAD_EXE_FORMAT), in the
// words of this build ("not a 64-bit DLL, as this program is ...").
std::string notOurArchitecture();
#endif

// The default place of the filter library: beside the running program,
// unless XWD_FILTER_LIBRARY names it.
std::string defaultFilterPath();

// The filter at defaultFilterPath(), loaded once per process and kept; a
// program that cannot do without it (tests, fuzzers) gets the reason on
// stderr and an abort when it cannot be loaded.
const Filter& sharedFilter();

// The folder of the running program (UTF-8), and the file name of the
// filter library on this platform (libxwdfilter.so, xwdfilter.dll).
std::string programFolder();
const char* filterFileName();

}  // namespace host

#endif  // XWD_HOST_FILTER_LIBRARY_H
