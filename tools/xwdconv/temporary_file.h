// temporary_file.h - the one place xwdconv makes temporary files: a fresh
// file with a short name of its own, removed when its owner goes away (or a
// signal ends the run, signals.h) unless it was moved into place.
//
// PendingOutput writes an OUTPUT through one: the picture goes to a
// temporary file beside the target, which replaces the target by a rename
// on commit, so a failed conversion leaves the target as it was (or absent).
// A symbolic link is written through to the file it names, and an existing
// file keeps its permissions (and its owner, where this process may give
// it); one this process may not write is refused.
// Standard output, a name of an open descriptor (/dev/stdout, /dev/fd/N:
// written through that descriptor, where it stands), targets that are not
// regular files (a pipe, a device), a writable file in a folder where no
// file can be made and a file with other names (hard links) get the
// finished file copied into them.
//
// InputFile hands the converter an INPUT it can open by name and read as
// often as it likes: a regular file as it is; standard input, a pipe or a
// FIFO read once into a temporary file.
#ifndef XWDCONV_TEMPORARY_FILE_H
#define XWDCONV_TEMPORARY_FILE_H

#include <cstdio>
#include <string>

namespace xwdconv {

class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { remove(); }

    // Creates the empty file in `folder`, private to its owner while it is
    // written; false with the reason in *error.
    bool create(const std::string& folder, std::string* error);
    const std::string& path() const { return path_; }
    // Gives the file `mode` (negative: the usual permissions) and renames it
    // to `target`; false with the reason in *error.
    bool moveTo(const std::string& target, long mode, std::string* error);
    void remove();

private:
    std::string path_;
    int slot_ = -1;
};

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

class InputFile {
public:
    // Makes `operand` ("-": standard input) readable by name; false with the
    // reason in *error.
    bool open(const std::string& operand, std::string* error);
    const std::string& path() const { return path_; }

private:
    // Reads all of `stream` into a temporary file, which becomes path().
    bool spool(std::FILE* stream, std::string* error);
    // False, with the words in *error, when path() holds nothing.
    bool notEmpty(std::string* error) const;

    std::string path_;
    TemporaryFile spool_;
};

}  // namespace xwdconv

#endif  // XWDCONV_TEMPORARY_FILE_H
