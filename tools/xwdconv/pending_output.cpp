// The temporary-file-and-rename output. See pending_output.h.

#include "pending_output.h"

#include "native_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace xwdconv {

namespace {

std::string systemError() { return std::strerror(errno); }

#if defined(_WIN32)
// Windows has no mkstemp: try names made of the process id and a counter,
// each created only if it does not exist yet.
bool createUnique(const std::string& target, std::string* created) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target + ".tmp-" + std::to_string(_getpid()) + "-" + std::to_string(attempt);
        if (createNewNative(name)) {
            *created = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}
#else
bool createUnique(const std::string& target, std::string* created) {
    std::string pattern = target + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    // mkstemp makes the file private; the result gets the usual permissions.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    *created = name.data();
    return true;
}
#endif

}  // namespace

PendingOutput::~PendingOutput() {
    if (!temporary_.empty()) removeNative(temporary_);
}

bool PendingOutput::create(const std::string& target, std::string* error) {
    if (!createUnique(target, &temporary_)) {
        temporary_.clear();
        *error = "cannot create a file beside it (" + systemError() + ")";
        return false;
    }
    target_ = target;
    return true;
}

bool PendingOutput::commit(std::string* error) {
    if (!replaceNative(temporary_, target_)) {
        *error = "cannot replace the file (" + systemError() + ")";
        return false;
    }
    temporary_.clear();
    return true;
}

}  // namespace xwdconv
