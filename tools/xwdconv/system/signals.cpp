// Removing temporary files on a signal. See signals.h.
//
// Several threads may make and drop temporary files while a signal arrives
// on any of them. Every change to the table of names happens inside a
// "change": the thread holds off the ending signals, counts itself in
// `changing`, and gives up (waiting for the end) once `stopping` is set.
// The handler sets `stopping`, waits until no change is under way and only
// then reads the table, so it never reads a half-written or freed name, and
// no file can be made after it looked. Both flags are lock-free atomics,
// which a signal handler may use.

#include "signals.h"

#include "host.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <wchar.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

namespace xwdconv {

namespace {

static_assert(ATOMIC_INT_LOCK_FREE == 2 && ATOMIC_POINTER_LOCK_FREE == 2,
              "the signal handler reads the table through lock-free atomics");

// Each conversion holds at most a spooled input and an output's temporary
// file; a batch runs at most kMaxWorkers of them at once.
const int kSlots = 2 * kMaxTemporaryOwners + 4;

#if defined(_WIN32)
typedef wchar_t NameUnit;
#else
typedef char NameUnit;
#endif

// Each name is a block of its own, made and freed inside a change.
std::atomic<NameUnit*> names[kSlots];
std::atomic<int> changing{0};
std::atomic<int> stopping{0};

// How deep this thread is in nested changes.
thread_local int changeDepth = 0;
#if !defined(_WIN32)
thread_local sigset_t maskBeforeChange;
#endif

// The signals that end the run and have our handler.
#if defined(_WIN32)
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
const int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM, SIGUSR1,
                              SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE};

sigset_t endingSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals) sigaddset(&set, signal);
    return set;
}
#endif

// The run is ending: this thread waits for the handler to finish it.
[[noreturn]] void waitForTheEnd() {
    for (;;) {
#if defined(_WIN32)
        Sleep(INFINITE);
#else
        pause();
#endif
    }
}

void shortPause() {
#if defined(_WIN32)
    Sleep(1);
#else
    struct timespec wait = {0, 100000};
    nanosleep(&wait, nullptr);
#endif
}

void removeRegistered() {
    for (std::atomic<NameUnit*>& slot : names) {
        NameUnit* name = slot.load();
        if (!name) continue;
#if defined(_WIN32)
        _wunlink(name);
#else
        unlink(name);
#endif
    }
}

extern "C" void onSignal(int signal) {
    // A second signal on another thread leaves the ending to the first.
    if (stopping.exchange(1)) waitForTheEnd();
    while (changing.load() != 0) shortPause();
    removeRegistered();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

NameUnit* copyName(const std::string& path) {
#if defined(_WIN32)
    std::u16string wide;
    if (!host::utf16(path, &wide)) return nullptr;
    NameUnit* out = static_cast<NameUnit*>(std::malloc((wide.size() + 1) * sizeof(NameUnit)));
    if (!out) return nullptr;
    for (size_t i = 0; i <= wide.size(); ++i) out[i] = static_cast<wchar_t>(wide.c_str()[i]);
#else
    NameUnit* out = static_cast<NameUnit*>(std::malloc(path.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, path.c_str(), path.size() + 1);
#endif
    return out;
}

}  // namespace

TemporaryChange::TemporaryChange() {
    if (changeDepth++ > 0) return;
#if !defined(_WIN32)
    sigset_t ending = endingSignalSet();
    pthread_sigmask(SIG_BLOCK, &ending, &maskBeforeChange);
#endif
    changing.fetch_add(1);
    if (stopping.load()) {
        changing.fetch_sub(1);
        waitForTheEnd();
    }
}

TemporaryChange::~TemporaryChange() {
    if (--changeDepth > 0) return;
    changing.fetch_sub(1);
#if !defined(_WIN32)
    pthread_sigmask(SIG_SETMASK, &maskBeforeChange, nullptr);
#endif
}

void installSignalHandlers() {
#if defined(_WIN32)
    for (int signal : kEndingSignals) std::signal(signal, onSignal);
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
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
#endif
}

int registerTemporary(const std::string& path) {
    TemporaryChange change;
    NameUnit* name = copyName(path);
    if (!name) return -1;
    // Changes on other threads may run at the same time: a slot is taken
    // by swapping the name into it only while it is still empty.
    for (int i = 0; i < kSlots; ++i) {
        NameUnit* empty = nullptr;
        if (names[i].compare_exchange_strong(empty, name)) return i;
    }
    std::free(name);
    return -1;
}

void forgetTemporary(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    TemporaryChange change;
    std::free(names[slot].exchange(nullptr));
}

}  // namespace xwdconv
