// Removing temporary files on a signal. See signals.h.

#include "signals.h"

#include "host.h"

#include <csignal>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <wchar.h>
#else
#include <unistd.h>
#endif

namespace xwdconv {

namespace {

// A run holds at most a spooled input and an output's temporary file.
const int kSlots = 4;

#if defined(_WIN32)
typedef wchar_t NameUnit;
const size_t kNameUnits = 32768;
#else
typedef char NameUnit;
const size_t kNameUnits = 4096;
#endif

// The names are written before their slot is marked in use and the mark is
// cleared before a slot is reused, so the handler never reads a half-written
// name.
NameUnit names[kSlots][kNameUnits];
volatile std::sig_atomic_t inUse[kSlots];

void removeRegistered() {
    for (int i = 0; i < kSlots; ++i)
        if (inUse[i]) {
#if defined(_WIN32)
            _wunlink(names[i]);
#else
            unlink(names[i]);
#endif
        }
}

extern "C" void onSignal(int signal) {
    removeRegistered();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool copyName(const std::string& path, NameUnit* out) {
#if defined(_WIN32)
    std::u16string wide;
    if (!host::utf16(path, &wide) || wide.size() >= kNameUnits) return false;
    for (size_t i = 0; i <= wide.size(); ++i) out[i] = static_cast<wchar_t>(wide.c_str()[i]);
#else
    if (path.size() >= kNameUnits) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
#endif
    return true;
}

}  // namespace

void installSignalHandlers() {
#if defined(_WIN32)
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGBREAK, onSignal);
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Every signal whose default action ends the process and that a user,
    // a shell or a limit (ulimit -t) sends: the temporary files go first.
    // A reader that goes away (`| head`) ends the run as it ends other
    // programs, by SIGPIPE, once the temporary files are gone.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
                       SIGPIPE}) {
        struct sigaction previous;
        // A signal ignored by whoever started us (nohup, say) stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

int registerTemporary(const std::string& path) {
    for (int i = 0; i < kSlots; ++i) {
        if (inUse[i]) continue;
        if (!copyName(path, names[i])) return -1;
        inUse[i] = 1;
        return i;
    }
    return -1;
}

void forgetTemporary(int slot) {
    if (slot >= 0 && slot < kSlots) inUse[slot] = 0;
}

}  // namespace xwdconv
