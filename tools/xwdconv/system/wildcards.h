// wildcards.h - operands holding * or ? expanded by xwdconv itself, as
// Windows programs do: cmd.exe and PowerShell pass `*.xwd` on as it
// stands, where a POSIX shell would have expanded it.
//
// On Windows a pattern in the last part of an operand (`shots\*.xwd`,
// `a?.xwd`) becomes the names of the folder's entries it matches, case
// folded as the file system compares them, in ascending order of their
// UTF-8 bytes, each with the folder part as given; "." and ".." never
// match. An operand that matches nothing, or that has a wildcard in a
// folder part, stays as given (so the error names it). Elsewhere the shell
// has expanded them already and nothing changes.
#ifndef XWDCONV_WILDCARDS_H
#define XWDCONV_WILDCARDS_H

#include <string>
#include <vector>

namespace xwdconv {

#if defined(_WIN32)
void expandWildcards(std::vector<std::string>* operands);
// Whether `name` matches `pattern` (* any run, ? one character; a final
// ".*" also takes a name with no dot), both case folded already; exposed
// for the tests.
bool wildcardMatch(const std::u16string& pattern, const std::u16string& name);
#else
inline void expandWildcards(std::vector<std::string>*) {}
#endif

}  // namespace xwdconv

#endif  // XWDCONV_WILDCARDS_H
