// signals_platform.h - what signals.cpp asks of the system, one file per
// platform (signals_posix.cpp, signals_windows.cpp), chosen by the build.
// Every call the handler makes here is safe in a signal handler.
#ifndef XWDCONV_SIGNALS_PLATFORM_H
#define XWDCONV_SIGNALS_PLATFORM_H

#include <string>

namespace xwdconv {
namespace signals_platform {

// A file name as the system's unlink takes it.
#if defined(_WIN32)
typedef wchar_t NameUnit;
#else
typedef char NameUnit;
#endif

// `path` as a block of malloc, for removeName; null when out of memory or
// when the path has no system spelling.
NameUnit* copyName(const std::string& path);
void removeName(const NameUnit* name);

// Sets `handler` for every signal that ends the run (one already ignored
// stays ignored).
void installEndingHandler(void (*handler)(int));
// Holds off the ending signals on this thread, and lets them through again.
void holdEndingSignals();
void releaseEndingSignals();

// This thread waits for the handler to end the process.
[[noreturn]] void waitForever();
void shortPause();

}  // namespace signals_platform
}  // namespace xwdconv

#endif  // XWDCONV_SIGNALS_PLATFORM_H
