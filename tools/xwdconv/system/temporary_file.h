// temporary_file.h - the one place xwdconv makes temporary files: a fresh
// file with a short name of its own, removed when its owner goes away (or a
// signal ends the run, signals.h) unless it was moved into place.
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

}  // namespace xwdconv

#endif  // XWDCONV_TEMPORARY_FILE_H
