// xwdconv's entry point: the arguments in UTF-8, then the program (program.h).
#include "native_names.h"
#include "program.h"

#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
// Windows hands the wide-character command line to wmain, so file names
// outside the ANSI code page arrive intact.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    int refused = 0;
    if (!xwdconv::utf8Arguments(argc, argv, &arguments, &refused)) {
        std::fprintf(stderr, "xwdconv: argument %d is a name no file can have (a lone UTF-16 surrogate)\n", refused);
        return 2;
    }
    return xwdconv::runProgram(arguments);
}
#else
int main(int argc, char** argv) { return xwdconv::runProgram(xwdconv::utf8Arguments(argc, argv)); }
#endif
