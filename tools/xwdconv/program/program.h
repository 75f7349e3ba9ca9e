// program.h - xwdconv as a function: what main() runs, and what the unit
// tests run in-process, argv in, exit status out (0 done, 1 a file failed,
// 2 the command line is wrong), words on stderr and output on stdout.
#ifndef XWDCONV_PROGRAM_H
#define XWDCONV_PROGRAM_H

#include <string>
#include <vector>

namespace xwdconv {

// Runs xwdconv on `arguments` (argv in UTF-8, the program name first).
int runProgram(const std::vector<std::string>& arguments);

}  // namespace xwdconv

#endif  // XWDCONV_PROGRAM_H
