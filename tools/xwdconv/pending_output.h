// pending_output.h - an output file that appears only once it is complete.
// The picture is written to a fresh temporary file beside the target, which
// replaces the target by a rename on commit; a PendingOutput that is never
// committed removes its temporary file, so a failed conversion leaves the
// target as it was (or absent).
#ifndef XWDCONV_PENDING_OUTPUT_H
#define XWDCONV_PENDING_OUTPUT_H

#include <string>

namespace xwdconv {

class PendingOutput {
public:
    PendingOutput() = default;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput();

    // Creates the empty temporary file; false with the reason in *error.
    bool create(const std::string& target, std::string* error);
    // Where the writer puts the picture.
    const std::string& path() const { return temporary_; }
    // Moves the temporary file over the target.
    bool commit(std::string* error);

private:
    std::string target_;
    std::string temporary_;
};

}  // namespace xwdconv

#endif  // XWDCONV_PENDING_OUTPUT_H
