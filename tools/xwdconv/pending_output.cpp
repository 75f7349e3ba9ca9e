// The temporary-file-and-rename output. See pending_output.h.

#include "pending_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace xwdconv {

PendingOutput::~PendingOutput() {
    if (!temporary_.empty()) unlink(temporary_.c_str());
}

bool PendingOutput::create(const std::string& target, std::string* error) {
    std::string pattern = target + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = std::string("cannot create a file beside it (") + std::strerror(errno) + ")";
        return false;
    }
    // mkstemp makes the file private; the result gets the usual permissions.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    target_ = target;
    temporary_ = name.data();
    return true;
}

bool PendingOutput::commit(std::string* error) {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        *error = std::string("cannot replace the file (") + std::strerror(errno) + ")";
        return false;
    }
    temporary_.clear();
    return true;
}

}  // namespace xwdconv
