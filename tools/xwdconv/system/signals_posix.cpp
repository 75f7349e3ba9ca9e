// The signals of a POSIX system for signals.cpp (see signals_platform.h).

#include "signals_platform.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace xwdconv {
namespace signals_platform {

namespace {

// The signals that end the run and have our handler.
const int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM, SIGUSR1,
                              SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE};

thread_local sigset_t maskBeforeHold;

sigset_t endingSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals) sigaddset(&set, signal);
    return set;
}

}  // namespace

NameUnit* copyName(const std::string& path) {
    NameUnit* out = static_cast<NameUnit*>(std::malloc(path.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return out;
}

void removeName(const NameUnit* name) { unlink(name); }

void installEndingHandler(void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    // No other ending signal interrupts the handler on its own thread: it
    // would wait there for the handler it interrupted.
    action.sa_mask = endingSignalSet();
    // Every signal whose default action ends the process and that a user,
    // a shell or a limit (ulimit -t) sends: the temporary files go first.
    // A reader that goes away (`| head`) ends the run as it ends other
    // programs, by SIGPIPE, once the temporary files are gone.
    for (int signal : kEndingSignals) {
        struct sigaction previous;
        // A signal ignored by whoever started us (nohup, say) stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

void holdEndingSignals() {
    sigset_t ending = endingSignalSet();
    pthread_sigmask(SIG_BLOCK, &ending, &maskBeforeHold);
}

void releaseEndingSignals() { pthread_sigmask(SIG_SETMASK, &maskBeforeHold, nullptr); }

void waitForever() {
    for (;;) pause();
}

void shortPause() {
    struct timespec wait = {0, 100000};
    nanosleep(&wait, nullptr);
}

}  // namespace signals_platform
}  // namespace xwdconv
