// kernel_library.h - the imaging kernel's DLL, found before anything needs
// it (Windows).
//
// xwdconv.exe imports xwdkernel.dll delay-loaded: the system's loader does
// not look for it when the program starts (where a missing DLL would end
// the program before main, with the loader's words or none), and
// loadKernelLibrary looks for it before the first call into it (once the
// command line is read; help and usage need none): beside the program, then
// along the system's DLL search path. When neither has it, xwdconv says so
// in its own words, with the places tried.
#ifndef XWDCONV_KERNEL_LIBRARY_H
#define XWDCONV_KERNEL_LIBRARY_H

#include <string>

namespace xwdconv {

#if defined(_WIN32)
// Loads the kernel DLL; false with the message in *error.
bool loadKernelLibrary(std::string* error);
#endif

}  // namespace xwdconv

#endif  // XWDCONV_KERNEL_LIBRARY_H
