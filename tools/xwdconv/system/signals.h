// signals.h - temporary files that must not outlive an interrupted run. A
// file registered here is removed when INT, TERM, HUP or another signal that
// ends a process arrives (QUIT, ALRM, USR1, USR2, XCPU, ...), after which
// the program dies of that signal as it would have anyway, so the caller
// sees the usual status. The handler only unlinks names it already holds
// (an async-signal-safe call) and re-raises the signal.
//
// A write to a pipe whose reader has gone (SIGPIPE) ends the run the same
// way, silently, as it ends other programs (`xwdconv ... - | head -c 10`).
// Writes past RLIMIT_FSIZE (SIGXFSZ) come back as failed writes instead of
// killing the program, so the converter reports them and cleans up itself.
//
// Any thread may register and forget files (a batch converts several at
// once), and the signal may arrive on any of them: whatever was registered
// before the handler ran is removed, and no thread makes a file after it.
#ifndef XWDCONV_SIGNALS_H
#define XWDCONV_SIGNALS_H

#include <string>

namespace xwdconv {

void installSignalHandlers();

// How many threads may hold temporary files at once (a batch's workers).
const int kMaxTemporaryOwners = 256;

// Holds off the ending signals on this thread while a temporary file is
// made and registered, so no signal falls between the two; once the run is
// ending, a thread that starts a change waits there for its end. Nests.
class TemporaryChange {
public:
    TemporaryChange();
    ~TemporaryChange();
    TemporaryChange(const TemporaryChange&) = delete;
    TemporaryChange& operator=(const TemporaryChange&) = delete;
};

// Registers `path` for removal on a signal; returns its slot, or -1 when
// every slot is taken or no memory is left (the file is then only removed
// by its owner).
int registerTemporary(const std::string& path);
// Forgets a slot; its owner has renamed or removed the file.
void forgetTemporary(int slot);

}  // namespace xwdconv

#endif  // XWDCONV_SIGNALS_H
