// replace_guard.h - what a command would destroy, looked at on the disk
// before anything is written: an OUTPUT that is one of the command's INPUTs
// or another of its OUTPUTs under another spelling (a link, a hard link,
// "..", an absolute name), and, in the INPUT OUTPUT form, an OUTPUT that
// already holds a picture of the INPUT's kind (what `convert *.xwd` gives
// when the glob matches two files).
#ifndef XWDCONV_REPLACE_GUARD_H
#define XWDCONV_REPLACE_GUARD_H

#include "cli.h"

#include <string>

namespace xwdconv {

// False, with the words naming both files and the command that works in
// *error, when `line` (parsed and checked) would replace a file it must
// not. Standard input and output, devices and pipes are no files here.
bool checkNothingReplaced(const CommandLine& line, std::string* error);

}  // namespace xwdconv

#endif  // XWDCONV_REPLACE_GUARD_H
