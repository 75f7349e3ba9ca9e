// Loading the filter library. See filter_library.h.

#include "filter_library.h"

#include "text.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <climits>
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace host {

#if defined(_WIN32)
// Opens the filter library with the platform's loader and gathers its exports into a Filter
// record. defaultFilterPath supplies the path, from the environment or from the program's folder,
// and sharedFilter joins the two steps for callers that need one filter for the whole process.
// loadFilter empties the record first and undoes a partial load through unloadFilter, so a failure
// leaves an empty record and no open library.
static const char kFilterFileName[] = "xwdfilter.dll";
#else
static const char kFilterFileName[] = "libxwdfilter.so";
#endif

#if defined(_WIN32)
std::string notOurArchitecture() {
    return sizeof(void*) == 8 ? "not a 64-bit DLL, as this program is (the 32 and 64-bit builds do not mix)"
                              : "not a 32-bit DLL, as this program is (the 32 and 64-bit builds do not mix)";
}
#endif

bool loadFilter(const std::string& path, Filter* filter, std::string* error) {
    *filter = Filter();
#if defined(_WIN32)
    std::u16string wide;
    if (!utf16(path, &wide)) {
        if (error) *error = "cannot load " + path + " (the name is not UTF-8)";
        return false;
    }
    HMODULE module = LoadLibraryW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    if (!module) {
        // Read at once, because later system calls, even those made while building the message,
        // may change it.
        const DWORD code = GetLastError();
        if (error)
            *error = "cannot load " + path + (code == ERROR_BAD_EXE_FORMAT ? ": " + notOurArchitecture() : "") +
                     " (error " + std::to_string(code) + ")";
        return false;
    }
    filter->handle = module;
    filter->info = reinterpret_cast<FltInfoFn>(reinterpret_cast<void*>(GetProcAddress(module, "fltInfo")));
    filter->load = reinterpret_cast<FltLoadFn>(reinterpret_cast<void*>(GetProcAddress(module, "fltLoad")));
    filter->save = reinterpret_cast<FltSaveFn>(reinterpret_cast<void*>(GetProcAddress(module, "fltSave")));
    // Optional: a null here is left out of the check below, and callers test for it.
    filter->loadDeep =
        reinterpret_cast<FltLoadDeepFn>(reinterpret_cast<void*>(GetProcAddress(module, "fltLoadDeep")));
#else
    // RTLD_NOW resolves every undefined function at load time, so a library that lacks one fails
    // here and not in the middle of a call. RTLD_LOCAL keeps its symbols from libraries loaded
    // later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) *error = dlerror();
        return false;
    }
    filter->handle = handle;
    filter->info = reinterpret_cast<FltInfoFn>(dlsym(handle, "fltInfo"));
    filter->load = reinterpret_cast<FltLoadFn>(dlsym(handle, "fltLoad"));
    filter->save = reinterpret_cast<FltSaveFn>(dlsym(handle, "fltSave"));
    filter->loadDeep = reinterpret_cast<FltLoadDeepFn>(dlsym(handle, "fltLoadDeep"));
#endif
    if (!filter->info || !filter->load || !filter->save) {
        if (error) *error = path + " does not export fltInfo, fltLoad and fltSave";
        unloadFilter(filter);
        return false;
    }
    return true;
}

void unloadFilter(Filter* filter) {
    // The record is emptied after unloading, so a second call on it ends here. Function pointers
    // copied from it earlier no longer work once the library is gone.
    if (!filter->handle) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(filter->handle));
#else
    dlclose(filter->handle);
#endif
    *filter = Filter();
}

std::string programFolder() {
#if defined(_WIN32)
    // The UTF-16 name, as UTF-8 like every path here: the ANSI name would
    // lose each character outside the code page.
    std::u16string wide(32768, u'\0');
    // A failure returns 0, which leaves an empty path and so "." as the folder.
    DWORD n = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(&wide[0]), static_cast<DWORD>(wide.size()));
    wide.resize(n);
    std::string path = utf8(wide);
    size_t slash = path.find_last_of("\\/");
#else
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length; -1 gives
    // an empty path.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    size_t slash = path.find_last_of('/');
#endif
    // "/opt/bin/tool" gives "/opt/bin". A program in the root gives an empty string, and the slash
    // defaultFilterPath adds still makes a valid path.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

const char* filterFileName() { return kFilterFileName; }

std::string defaultFilterPath() {
    const char* configured = std::getenv("XWD_FILTER_LIBRARY");
    // A variable that is set but empty counts as unset.
    if (configured && *configured) return configured;
    return programFolder() + "/" + kFilterFileName;
}

const Filter& sharedFilter() {
    // A local static is initialised once, even when several threads arrive together; the others
    // wait for the first.
    static Filter loaded = [] {
        Filter f;
        std::string error;
        if (!loadFilter(defaultFilterPath(), &f, &error)) {
            std::fprintf(stderr, "cannot load the filter: %s\n", error.c_str());
            std::abort();
        }
        return f;
    }();
    return loaded;
}

}  // namespace host
