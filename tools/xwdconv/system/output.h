// output.h - an OUTPUT of xwdconv.
//
// PendingOutput writes an OUTPUT through a temporary file beside the
// target, which replaces the target by a rename
// on commit, so a failed conversion leaves the target as it was (or absent).
// A symbolic link is written through to the file it names, and an existing
// file keeps its permissions (and its owner, where this process may give
// it); one this process may not write is refused.
// Standard output, a name of an open descriptor (/dev/stdout, /dev/fd/N:
// written through that descriptor, where it stands), targets that are not
// regular files (a pipe, a device), a writable file in a folder where no
// file can be made and a file with other names (hard links) get the
// finished file copied into them.
#ifndef XWDCONV_OUTPUT_H
#define XWDCONV_OUTPUT_H

#include "temporary_file.h"

#include <string>

namespace xwdconv {

class PendingOutput {
public:
    // Prepares the temporary file for `target` ("-": standard output);
    // false with the reason in *error.
    bool create(const std::string& target, std::string* error);
    // Where the writer puts the picture.
    const std::string& path() const { return file_.path(); }
    // Puts the finished picture in place.
    bool commit(std::string* error);
    // Whether the picture is written to a temporary file away from the
    // target ($TMPDIR) and copied into the target on commit.
    bool copied() const { return stream_; }
    // Whether the target is this process's standard output.
    bool standardOutput() const { return descriptor_ == 1; }

private:
    std::string target_;   // symbolic links followed
    bool stream_ = false;  // copied into the target, not renamed over it
    long mode_ = -1;       // the existing target's permissions, kept
    int descriptor_ = -1;  // an open descriptor the target names, written through
    TemporaryFile file_;
};

}  // namespace xwdconv

#endif  // XWDCONV_OUTPUT_H
