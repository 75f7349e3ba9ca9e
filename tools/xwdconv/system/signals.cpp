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

#include "signals_platform.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace xwdconv {

namespace {

using signals_platform::NameUnit;

static_assert(ATOMIC_INT_LOCK_FREE == 2 && ATOMIC_POINTER_LOCK_FREE == 2,
              "the signal handler reads the table through lock-free atomics");

// Each conversion holds at most a spooled input and an output's temporary
// file; a batch runs at most kMaxWorkers of them at once.
const int kSlots = 2 * kMaxTemporaryOwners + 4;

// Each name is a block of its own, made and freed inside a change.
std::atomic<NameUnit*> names[kSlots];
std::atomic<int> changing{0};
std::atomic<int> stopping{0};

// How deep this thread is in nested changes.
thread_local int changeDepth = 0;

void removeRegistered() {
    for (std::atomic<NameUnit*>& slot : names) {
        NameUnit* name = slot.load();
        if (name) signals_platform::removeName(name);
    }
}

extern "C" void onSignal(int signal) {
    // A second signal on another thread leaves the ending to the first.
    if (stopping.exchange(1)) signals_platform::waitForever();
    while (changing.load() != 0) signals_platform::shortPause();
    removeRegistered();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

TemporaryChange::TemporaryChange() {
    if (changeDepth++ > 0) return;
    signals_platform::holdEndingSignals();
    changing.fetch_add(1);
    if (stopping.load()) {
        changing.fetch_sub(1);
        signals_platform::waitForever();
    }
}

TemporaryChange::~TemporaryChange() {
    if (--changeDepth > 0) return;
    changing.fetch_sub(1);
    signals_platform::releaseEndingSignals();
}

void installSignalHandlers() { signals_platform::installEndingHandler(onSignal); }

int registerTemporary(const std::string& path) {
    TemporaryChange change;
    NameUnit* name = signals_platform::copyName(path);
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
