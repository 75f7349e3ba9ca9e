// Temporary files, outputs and inputs. See temporary_file.h.

#include "temporary_file.h"

#include "file_io.h"
#include "formats.h"
#include "native_names.h"
#include "picture_stream.h"
#include "signals.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace xwdconv {

namespace {

// No input is read past this: the kernel addresses files with 32-bit
// offsets, so nothing longer is a picture the filter could read, and a
// device that never ends (/dev/zero) must not fill the temporary folder.
const uint64_t kLongestInput = (uint64_t(1) << 32) - 1;

// Copies all of `from` into `to`, up to `limit` bytes; false with errno's
// words in *error.
bool copyStream(std::FILE* from, std::FILE* to, uint64_t limit, std::string* error) {
    std::vector<char> buffer(1 << 16);
    uint64_t copied = 0;
    for (;;) {
        size_t n = std::fread(buffer.data(), 1, buffer.size(), from);
        if (n == 0) {
            if (std::ferror(from)) {
                *error = "cannot read: " + errorText(errno);
                return false;
            }
            break;
        }
        copied += n;
        if (copied > limit) {
            *error = "longer than any picture file the filter reads (4 GiB)";
            return false;
        }
        if (std::fwrite(buffer.data(), 1, n, to) != n) {
            *error = errorText(errno);
            return false;
        }
    }
    if (std::fflush(to) != 0) {
        *error = errorText(errno);
        return false;
    }
    return true;
}

// Copies the file at `path` into `to`.
bool copyFileInto(const std::string& path, std::FILE* to, std::string* error) {
    std::FILE* from = openNative(path, "rb");
    if (!from) {
        *error = errorText(errno);
        return false;
    }
    bool copied = copyStream(from, to, UINT64_MAX, error);
    std::fclose(from);
    return copied;
}

// Writes all of `from`, up to `limit` bytes, into the file at `path`.
bool writeStreamTo(std::FILE* from, const std::string& path, uint64_t limit, std::string* error) {
    std::FILE* to = openNative(path, "wb");
    if (!to) {
        *error = errorText(errno);
        return false;
    }
    bool copied = copyStream(from, to, limit, error);
    if (std::fclose(to) != 0 && copied) {
        *error = errorText(errno);
        copied = false;
    }
    return copied;
}

// Copies the picture on `from` into the file at `path` (picture_stream.h).
bool spoolStream(std::FILE* from, const std::string& path, std::string* error) {
    std::FILE* to = openNative(path, "wb");
    if (!to) {
        *error = errorText(errno);
        return false;
    }
    bool copied = copyPictureStream(from, to, kLongestInput, error);
    if (std::fclose(to) != 0 && copied) {
        *error = errorText(errno);
        copied = false;
    }
    return copied;
}

// Writes the file at `source` into the existing file at `target`.
bool copyFileTo(const std::string& source, const std::string& target, std::string* error) {
    std::FILE* from = openNative(source, "rb");
    if (!from) {
        *error = errorText(errno);
        return false;
    }
    bool copied = writeStreamTo(from, target, UINT64_MAX, error);
    std::fclose(from);
    return copied;
}

// Writes the file at `source` into open descriptor `descriptor`.
bool copyFileToDescriptor(const std::string& source, int descriptor, std::string* error) {
    std::FILE* to = descriptorStream(descriptor, "wb");
    if (!to) {
        *error = errorText(errno);
        return false;
    }
    bool copied = copyFileInto(source, to, error);
    if (std::fclose(to) != 0 && copied) {
        *error = errorText(errno);
        copied = false;
    }
    return copied;
}

}  // namespace

// ---- TemporaryFile ----------------------------------------------------------

bool TemporaryFile::create(const std::string& folder, std::string* error) {
    remove();
    // Held until return, so the signal handler cannot read the table between the file being made
    // and its name being registered.
    TemporaryChange change;
    if (!createUniqueFile(folder, &path_)) {
        path_.clear();
        *error = "cannot create a temporary file in " + folder + ": " + errorText(errno);
        return false;
    }
    slot_ = registerTemporary(path_);
    return true;
}

bool TemporaryFile::moveTo(const std::string& target, long mode, std::string* error) {
    // On failure path_ and slot_ stay set, so the file is still removed later.
    if (!setPermissions(path_, mode) || !replaceNative(path_, target)) {
        *error = errorText(errno);
        return false;
    }
    forgetTemporary(slot_);
    slot_ = -1;
    path_.clear();
    return true;
}

void TemporaryFile::remove() {
    if (path_.empty()) return;
    // Unlinked before its slot is forgotten, so a signal in between still finds the name.
    removeNative(path_);
    forgetTemporary(slot_);
    slot_ = -1;
    path_.clear();
}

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
    bool copied = descriptor_ == 1   ? copyFileInto(file_.path(), binaryStdout(), error)
                  : descriptor_ >= 0 ? copyFileToDescriptor(file_.path(), descriptor_, error)
                                     : copyFileTo(file_.path(), target_, error);
    if (!copied) return false;
    file_.remove();
    return true;
}

// ---- InputFile --------------------------------------------------------------

bool InputFile::open(const std::string& operand, std::string* error) {
    if (operand == "-") return spool(binaryStdin(), error);
    // /dev/stdin and /dev/fd/N are read from where the descriptor stands,
    // as "-" is, not opened anew from the start of their file.
    int descriptor = -1;
    if (descriptorNamed(operand, &descriptor) && descriptorOpen(descriptor)) {
        if (descriptor == 0) return spool(binaryStdin(), error);
        std::FILE* stream = descriptorStream(descriptor, "rb");
        if (!stream) {
            *error = errorText(errno);
            return false;
        }
        bool spooled = spool(stream, error);
        std::fclose(stream);
        return spooled;
    }
    switch (fileType(operand)) {
        case FileType::Missing:
            *error = errno == ENOENT ? "no such file" : errorText(errno);
            return false;
        case FileType::Directory:
            *error = "is a directory";
            return false;
        case FileType::Regular:
        case FileType::Other:
            break;
    }
    std::FILE* stream = openNative(operand, "rb");
    if (!stream) {
        *error = errorText(errno);
        return false;
    }
    // A regular file is read in place; anything else is read once, here,
    // into a file of our own.
    bool opened = true;
    if (fileType(operand) == FileType::Regular) path_ = operand;
    else opened = spool(stream, error);
    std::fclose(stream);
    return opened && notEmpty(error);
}

// An empty input is named as such, not as a picture that ends early. A
// byte is read rather than the size asked: files of /proc say 0 and hold
// more.
bool InputFile::notEmpty(std::string* error) const {
    File file = openFile(path_, "rb");
    if (!file || std::fgetc(file.get()) != EOF || std::ferror(file.get())) return true;
    *error = "empty file";
    return false;
}

bool InputFile::spool(std::FILE* stream, std::string* error) {
    if (!spool_.create(temporaryFolder(), error)) return false;
    if (!spoolStream(stream, spool_.path(), error)) {
        // A failed read is the input's own; anything else concerns the copy.
        if (error->compare(0, 11, "cannot read") != 0) *error = "cannot keep a copy to read: " + *error;
        spool_.remove();
        return false;
    }
    path_ = spool_.path();
    return notEmpty(error);
}

}  // namespace xwdconv
