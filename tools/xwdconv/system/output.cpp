// Outputs. See output.h.

#include "output.h"

#include "input.h"
#include "native_names.h"

#include <cerrno>
#include <cstdio>

namespace xwdconv {

namespace {

// Copies the finished file at `source` into `to`.
bool deliver(const std::string& source, std::FILE* to, std::string* error) {
    Input from;
    if (!from.openFile(source, error)) return false;
    CopyResult copied = copyInput(from, to, UINT64_MAX);
    if (copied.ok()) return true;
    *error = copyFailureWords(copied);
    return false;
}

// Copies the finished file at `source` into a stream this function opened,
// and closes it; a stream that cannot be opened fails with errno's words.
bool deliverAndClose(const std::string& source, std::FILE* to, std::string* error) {
    if (!to) {
        *error = errorText(errno);
        return false;
    }
    File owned(to);
    bool copied = deliver(source, to, error);
    std::string closeError;
    if (!closeWritten(owned, &closeError) && copied) {
        *error = closeError;
        copied = false;
    }
    return copied;
}

}  // namespace

// ---- PendingOutput ----------------------------------------------------------

bool PendingOutput::create(const std::string& target, std::string* error) {
    std::string folder;
    int descriptor = -1;
    if (target == "-" || descriptorNamed(target, &descriptor)) {
        if (target != "-" && !descriptorOpen(descriptor)) {
            *error = "no such open descriptor";
            return false;
        }
        stream_ = true;
        target_ = target;
        descriptor_ = target == "-" ? 1 : descriptor;
        return file_.create(temporaryFolder(), error);
    }
    // A pipe or a device, or a link to one (/dev/stdout), is written by its
    // own name; only links to files are followed by hand, so the rename
    // lands on the file they name.
    FileType named = fileType(target);
    if (named == FileType::Directory) {
        *error = "is a directory";
        return false;
    }
    if (named == FileType::Other) {
        stream_ = true;
        target_ = target;
        return file_.create(temporaryFolder(), error);
    }
    if (!followLinks(target, &target_)) {
        *error = errorText(errno);
        return false;
    }
    folder = folderOf(target_);
    if (named == FileType::Missing) {
        // A new file needs a folder that takes it; say so in the words a
        // failed open would use.
        if (errno != ENOENT || !mayWrite(folder)) {
            *error = errorText(errno);
            return false;
        }
        return file_.create(folder, error);
    }
    // An existing file this process may not write stays as it is, though
    // a rename could replace it.
    if (!mayWrite(target_)) {
        *error = errorText(errno);
        return false;
    }
    unsigned kept = 0;
    if (permissionsOf(target_, &kept)) mode_ = static_cast<long>(kept);
    // A writable file in a folder that takes no new files, or one with other
    // names (hard links) that must see the new picture too, is written in
    // place, once the picture is complete.
    if (!mayWrite(folder) || hasOtherLinks(target_)) {
        stream_ = true;
        folder = temporaryFolder();
    }
    return file_.create(folder, error);
}

bool PendingOutput::commit(std::string* error) {
    if (!stream_) {
        if (mode_ >= 0) copyOwner(target_, file_.path());
        if (file_.moveTo(target_, mode_, error)) return true;
        // A folder may let this process make files but not replace another
        // user's (the sticky bit of /tmp): an existing file it may write is
        // then written in place.
        bool refused = errno == EPERM || errno == EACCES;
        if (mode_ < 0 || !refused) {
            *error = "cannot replace the file: " + *error;
            return false;
        }
    }
    bool copied = descriptor_ == 1   ? deliver(file_.path(), binaryStdout(), error)
                  : descriptor_ >= 0 ? deliverAndClose(file_.path(), descriptorStream(descriptor_, "wb"), error)
                                     : deliverAndClose(file_.path(), openNative(target_, "wb"), error);
    if (!copied) return false;
    file_.remove();
    return true;
}

}  // namespace xwdconv
