// The signals of Windows for signals.cpp (see signals_platform.h): the C
// runtime's signal(), which has nothing to hold off.

#include "signals_platform.h"

#include "host.h"

#include <csignal>
#include <cstdlib>

#include <io.h>
#include <wchar.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace xwdconv {
namespace signals_platform {

NameUnit* copyName(const std::string& path) {
    std::u16string wide;
    if (!host::utf16(path, &wide)) return nullptr;
    NameUnit* out = static_cast<NameUnit*>(std::malloc((wide.size() + 1) * sizeof(NameUnit)));
    if (!out) return nullptr;
    for (size_t i = 0; i <= wide.size(); ++i) out[i] = static_cast<wchar_t>(wide.c_str()[i]);
    return out;
}

void removeName(const NameUnit* name) { _wunlink(name); }

void installEndingHandler(void (*handler)(int)) {
    for (int signal : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signal, handler);
}

void holdEndingSignals() {}
void releaseEndingSignals() {}

void waitForever() {
    for (;;) Sleep(INFINITE);
}

void shortPause() { Sleep(1); }

}  // namespace signals_platform
}  // namespace xwdconv
